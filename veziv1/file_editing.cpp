// File deletion and the external editor, shared by the command loop's edit
// keys and the DOS utility menu. Both belong to the kit group: a failing
// step is reported by the kit trap once the DOS utility menu has armed it,
// and walks out to the caller's guard before that.
#include <string>

#include "platform/error_trap.h"
#include "platform/process/external_programs.h"
#include "platform/dos/file_helpers.h"
#include "platform/platform_services.h"
#include "veziv1/dialogs.h"
#include "veziv1/dos_utilities.h"
#include "veziv1/pick_lists.h"
#include "veziv1/screen.h"

namespace pv {

void DeleteChosenFile(const std::string& extension) {
    std::string directory;  // empty: the current directory
    std::string title = "Select File to delete";
    std::string chosen;
    CancelFlag cancel = 0;
    // A pick that failed chose nothing, so nothing may be deleted after it.
    const bool picked =
        KitStep([&] { SelectFileName(directory, title, chosen, extension, NoNewEntry, -1, cancel); });
    if (!picked || cancel == -1) return;
    // Picking the file is the confirmation: there is no further question.
    if (FileExists(chosen) == -1) KitStep([&] { DeleteFiles(chosen); });
}

void EditWithExternalEditor(std::string& fileName, std::string& directory, const std::string& pattern) {
    ScreenSnapshot snapshot;
    SaveScreen(snapshot);
    if (FileExists(ExternalPrograms::EditorTestFile) == -1) {
        std::string title;  // empty: the pick list's own "Select file name"
        CancelFlag cancel = 0;
        // The pick list puts "*" in front of what it is given; the callers name
        // whole patterns ("*.edl", "*.*"), so hand it the part after the star.
        const std::string extension = !pattern.empty() && pattern.front() == '*' ? pattern.substr(1) : pattern;
        const bool picked =
            KitStep([&] { SelectFileName(directory, title, fileName, extension, NewFileEntry, 0, cancel); });
        if (picked && cancel != -1) KitStep([&] { RunShellCommand(ExternalPrograms::EditWithEd(fileName)); });
    } else {
        CancelFlag ignored = 0;
        KitStep([&] { MessageBox("\\VEDOZE\\ED.BAT not found", ignored); });
    }
    RestoreScreen(snapshot);
}

}  // namespace pv
