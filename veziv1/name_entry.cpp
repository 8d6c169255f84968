#include "veziv1/name_entry.h"

#include "platform/error_trap.h"
#include "platform/dos/file_helpers.h"
#include "platform/platform_services.h"
#include "veziv1/dos_utilities.h"
#include "veziv1/screen.h"

namespace pv {

namespace {

constexpr int NameFieldWidth = 24;
// A new name of more than this many characters is confirmed first: it is
// longer than a plain DOS name and may well be a typing slip.
constexpr std::size_t UnconfirmedLength = 8;

bool Confirmed(const std::string& text, EditStatus& status) {
    std::string question = text;
    std::string defaultAnswer = "Y";
    std::int16_t answer = -1;
    AskYesNo(question, defaultAnswer, answer, status);
    return answer == 0;
}

}  // namespace

void EnterFileName(std::string& fileName, std::string& prompt, const std::string& extension,
                   std::int16_t keepScreen, EditStatus& status) {
    const int cursorRow = CursorRow();
    const int cursorColumn = CursorColumn();
    ScreenSnapshot snapshot;
    if (keepScreen != 0) SaveScreen(snapshot);

    // The names already in use stand behind the question.
    ShowDirectoryListing(extension);

    if (prompt.empty()) prompt = "Enter File Name:-";
    std::string working = fileName;
    for (;;) {
        InputField(prompt, working, NameFieldWidth, status);
        if (status == -1) break;
        if (IsValidPathName(working) != -1) {
            prompt = "Bad Name Redo:-";
            continue;
        }
        bool accepted = FileExists(working) == -1;
        if (!accepted) {
            if (working.find('.') == std::string::npos) working += extension;
            accepted = FileExists(working) == -1 || working.size() <= UnconfirmedLength;
        }
        // A status of 2 left from an empty entry is no yes: the operator
        // is asked for the name again.
        if (!accepted) accepted = Confirmed("Is this ok: " + working, status) && status == 0;
        if (accepted) {
            if (!working.empty()) fileName = working;
            break;
        }
    }

    if (keepScreen != 0) RestoreScreen(snapshot);
    SetCursor(cursorRow, cursorColumn);
}

void EnterDirectoryName(std::string& directoryName, std::int16_t& ask, EditStatus& status) {
    std::string working = directoryName;
    status = 0;
    std::string prompt = "Enter Directory Name:";
    for (;;) {
        working = TrimBlanks(working);
        if (ask != 0) {
            InputField(prompt, working, NameFieldWidth, status);
            if (status != 0) return;
            ask = 0;
        }
        if (working.size() > 1 && working.back() == '\\') working.pop_back();
        if (TrimBlanks(working).empty()) {
            status = -1;
            return;
        }
        if (IsValidPathName(working) != -1) {
            ask = -1;
            prompt = "Bad Name Redo";
            continue;
        }
        ChangeDirectoryQuiet(working);
        if (HelperFailed() == 0) {
            directoryName = working;
            status = 0;
            return;
        }
        const bool yes = Confirmed("Make new directory", status);
        if (!yes || status == -1) {
            // Refused: nothing is made, and the choice that led here counts
            // as cancelled.
            status = -1;
            return;
        }
        const bool entered = KitStep([&] {
            MakeDirectory(working);
            ChangeDirectory(working);
        });
        if (!entered) {
            // The message has been shown; the directory is not current, so
            // this is no success.
            status = -1;
            return;
        }
        directoryName = working;
        status = 0;
        return;
    }
}

}  // namespace pv
