// The listing of the current directory that the DOS utility menu and the
// name entry show behind their questions.
#include <algorithm>

#include "platform/error_trap.h"
#include "platform/dos/file_helpers.h"
#include "platform/platform_services.h"
#include "veziv1/dos_utilities.h"
#include "veziv1/screen.h"

namespace pv {

void ShowDirectoryListing(const std::string& extension) {
    ClearTextWindow();
    // The callers draw their own key bar or prompt over row 25 afterwards;
    // nothing waits here.
    std::string message = "Hit any Key";
    PromptBar(message, 0);

    const std::string mask = extension.empty() ? "*.*" : "*" + extension;
    // ". " asks for the names without an extension, which above all are the
    // sub-directories; FileExists counts no directories, so they are listed
    // whether or not a file matches.
    if (FileExists(mask) == -1 || extension == ". ") {
        SetCursor(2, 1);
        // A listing longer than the work area scrolls within it, under the
        // title bar and above the key bars.
        TextWindowScope workArea(2, 22);
        KitStep([&] { ListFiles(mask); });
    }
    const int endRow = CursorRow();

    std::string prefix = "DIRECTORY OF: ";
    ShowDirectoryTitle(prefix, mask);
    SetCursor(std::max(1, endRow - 1), 1, Visibility::Hidden);
}

void ShowDirectoryTitle(std::string& prefix, const std::string& mask) {
    if (prefix.empty()) prefix = " Directory of :- ";
    std::string directoryText;
    const bool ownPath = mask.find(':') != std::string::npos || (!mask.empty() && mask.front() == '\\');
    if (!ownPath) {
        directoryText = CurrentDirectory("");
        // At the root the directory already ends with its backslash.
        if (!mask.empty() && (directoryText.empty() || directoryText.back() != '\\')) directoryText += "\\";
    }
    TitleBar(prefix + directoryText + mask);
}

}  // namespace pv
