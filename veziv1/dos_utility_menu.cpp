// The DOS utility menu: housekeeping on the PC's discs from one full-screen
// sub-menu. It leaves the screen and the current directory as it found them;
// what it changes on purpose (the floppy drive, files and directories) stays.
#include <array>
#include <string>

#include "platform/error_trap.h"
#include "platform/process/external_programs.h"
#include "platform/dos/file_helpers.h"
#include "platform/platform_services.h"
#include "veziv1/dialogs.h"
#include "veziv1/dos_utilities.h"
#include "veziv1/name_entry.h"
#include "veziv1/pick_lists.h"
#include "veziv1/screen.h"

namespace pv {

namespace {

// What one visit of the menu keeps; it starts empty at every opening, so the
// names do not carry over from one visit to the next.
struct MenuVisit {
    std::string& floppyDrive;
    std::string listName;  // last file chosen under LIST or EDIT
    std::string copyName;  // last file chosen under COPY-TO-A or RENAME
};

using ItemAction = void (*)(MenuVisit&);

void HelpItem(MenuVisit&) {
    KitStep([] { RunShellCommand(ExternalPrograms::DosHelpInViewer()); });
}

void HelpEditorItem(MenuVisit&) {
    KitStep([] { RunShellCommand(ExternalPrograms::DosHelpInEditor()); });
}

void ChangeDirItem(MenuVisit&) {
    // Each choice makes its directory current at once, so the operator walks
    // the tree until the list is left with a non-zero cancel flag.
    CancelFlag cancel = 0;
    do {
        std::string title;
        std::string directoryName;
        std::int16_t offerParent = -1;
        cancel = 0;
        // A list that fails outright would fail again the same way: stop
        // rather than show its message over and over.
        if (!KitStep([&] { SelectDirectory(title, directoryName, offerParent, -1, cancel); })) break;
    } while (cancel == 0);
}

void ListItem(MenuVisit& visit) {
    std::string directory;
    std::string title;
    CancelFlag cancel = 0;
    const bool picked =
        KitStep([&] { SelectFileName(directory, title, visit.listName, "", NoNewEntry, -1, cancel); });
    if (picked && cancel != -1) KitStep([&] { RunShellCommand(ExternalPrograms::ViewFile(visit.listName)); });
}

void EditItem(MenuVisit& visit) {
    std::string directory;
    KitStep([&] { EditWithExternalEditor(visit.listName, directory, ""); });
}

void FormatItem(MenuVisit& visit) {
    EditStatus status = -1;
    KitStep([&] { InputField("Enter drive Letter", visit.floppyDrive, 3, status); });
    if (status == -1) return;
    std::string question = "FORMAT A 720K DISC";
    std::string defaultAnswer = "N";
    std::int16_t answer = -1;
    CancelFlag cancel = 0;
    const bool asked = KitStep([&] { AskYesNo(question, defaultAnswer, answer, cancel); });
    ClearScreen();
    // A question that failed gave no answer, and formatting needs one.
    if (!asked || cancel == -1) return;
    KitStep([&] { RunShellCommand(ExternalPrograms::Format(answer == 0, visit.floppyDrive)); });
}

void FormatBatchItem(MenuVisit&) {
    std::string question = "720K Format";
    std::string defaultAnswer = "N";
    std::int16_t answer = -1;  // Esc and F10 count as no
    CancelFlag cancel = 0;
    KitStep([&] { AskYesNo(question, defaultAnswer, answer, cancel); });
    KitStep([&] { RunShellCommand(ExternalPrograms::EditFormatBatch(answer == 0)); });
}

void MkDirItem(MenuVisit&) {
    // The names without an extension are, above all, the sub-directories
    // already there.
    KitStep([] { ShowDirectoryListing(". "); });
    std::string name;
    EditStatus status = -1;
    KitStep([&] { InputField("Enter new Directory: ", name, 12, status); });
    if (status == 0) KitStep([&] { MakeDirectory(name); });
}

void DeleteItem(MenuVisit&) {
    KitStep([] { DeleteChosenFile(".*"); });
}

void RenameItem(MenuVisit& visit) {
    std::string directory;
    std::string title = "Select file to rename";
    CancelFlag cancel = 0;
    const bool picked =
        KitStep([&] { SelectFileName(directory, title, visit.copyName, "", NoNewEntry, -1, cancel); });
    if (!picked || cancel == -1) return;
    const std::string oldName = visit.copyName;
    // The name as the pick list pads it would push the field over the legend.
    std::string prompt = "Enter new name for " + TrimBlanks(oldName);
    EditStatus status = -1;
    KitStep([&] { EnterFileName(visit.copyName, prompt, "", 0, status); });
    // Status 2 (an empty last entry) renames nothing either.
    if (status != 0) return;
    KitStep([&] { RunShellCommand(ExternalPrograms::Rename(oldName, visit.copyName)); });
}

void CopyToAItem(MenuVisit& visit) {
    std::string directory;
    std::string title;
    CancelFlag cancel = 0;
    const bool picked =
        KitStep([&] { SelectFileName(directory, title, visit.copyName, "", NoNewEntry, -1, cancel); });
    if (!picked || cancel == -1) return;
    if (FileExists(visit.copyName) == -1) {
        // Always drive A:, whatever floppy drive is set.
        KitStep([&] { RunShellCommand(ExternalPrograms::CopyToA(visit.copyName)); });
    } else {
        CancelFlag ignored = 0;
        KitStep([&] { MessageBox("File Not found", ignored); });
    }
}

void ShellItem(MenuVisit&) {
    ClearScreen();
    PutLine("Use DOS command EXIT to return to program");
    KitStep([] { RunShellCommand(ExternalPrograms::InteractiveShell()); });
}

void Nothing(MenuVisit&) {}

// Whether the menu shows its next pass after an item or is left. An item
// that leaves does so whether it was completed or cancelled part way.
enum class Then { NextPass, Leave };

struct MenuItem {
    KeyCode key;
    ItemAction action;
    Then then;
};

// Letter keys have no meaning here; a key not in the table only redraws.
constexpr auto MenuItems = std::to_array<MenuItem>({
    {Keys::F1, HelpItem, Then::NextPass},
    {Keys::ShiftF1, HelpEditorItem, Then::NextPass},
    {Keys::F2, ChangeDirItem, Then::NextPass},
    {Keys::F3, ListItem, Then::NextPass},
    {Keys::F4, EditItem, Then::NextPass},
    {Keys::F5, FormatItem, Then::Leave},
    {Keys::ShiftF5, FormatBatchItem, Then::NextPass},
    {Keys::F6, MkDirItem, Then::Leave},
    {Keys::Del, DeleteItem, Then::NextPass},
    {Keys::F7, RenameItem, Then::Leave},
    {Keys::F8, CopyToAItem, Then::NextPass},
    {Keys::F9, ShellItem, Then::Leave},
    {Keys::F10, Nothing, Then::Leave},
    {Keys::Esc, Nothing, Then::Leave},
});

constexpr MenuItem OtherKey{0, Nothing, Then::NextPass};

const MenuItem& ItemFor(KeyCode key) {
    for (const MenuItem& item : MenuItems)
        if (item.key == key) return item;
    return OtherKey;
}

}  // namespace

void DosUtilityMenu(std::string& floppyDrive) {
    const std::string startDirectory = CurrentDirectory("");
    ScreenSnapshot savedScreen;
    SaveScreen(savedScreen);
    // From here on a failure inside the menu shows its message and the menu
    // goes on; the kit trap stays armed after the menu is left.
    Trap().ArmKitTrap();

    MenuVisit visit{floppyDrive, {}, {}};
    for (;;) {
        KitStep([] { ShowDirectoryListing(".*"); });
        KeyBar(DosMenuLegend, -1);
        KeyCode key = 0;
        std::string keyText;
        WaitKey(key, keyText);
        const MenuItem& item = ItemFor(key);
        item.action(visit);
        if (item.then == Then::Leave) break;
    }

    // The start directory is taken on the drive current now: a drive changed
    // inside the shell stays changed.
    KitStep([&] { ChangeDirectory(startDirectory); });
    RestoreScreen(savedScreen);
}

}  // namespace pv
