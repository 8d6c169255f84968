// ListFiles: the DOS-style listing of the entries matching a pattern,
// written at the cursor with the line rules of the screen.
#include <string>

#include "platform/dos/dos_text.h"
#include "platform/platform_services.h"

namespace pv {

namespace {

constexpr int NameColumns = 8;
constexpr int ExtensionColumns = 4;  // the dot and up to three characters

std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

// One entry, 18 columns: name, extension with its dot, "<DIR> " or blanks.
std::string ListEntry(const DirEntry& entry) {
    const auto [base, extension] = SplitName(entry.dosName);
    return Padded(base, NameColumns) + Padded(extension.empty() ? "" : "." + extension, ExtensionColumns) +
           (entry.directory ? "<DIR> " : "      ");
}

bool EndsWithFolder(const std::string& text) {
    return text.empty() || IsPathSeparator(text.back()) || IsDriveOnly(text);
}

}  // namespace

void ListFiles(const std::string& pattern) {
    std::string mask = TrimTrailingBlanks(pattern);
    if (EndsWithFolder(mask)) mask += "*.*";

    DosDrive& drive = Drive();
    const char letter = drive.DriveOf(mask);
    const SearchResult found = drive.Search(mask, SearchDetail::Kinds);
    // A drive without a disc or a missing folder fails before anything is written.
    if (found.error != 0) RaiseError(found.error);

    PutLine(std::string(1, letter) + ":" + drive.CurrentDirectory(std::string(1, letter) + ":"));
    int shown = 0;
    for (const auto& entry : found.entries) {
        // Hidden entries stay out of the listing, as DIR leaves them out.
        if (entry.hidden) continue;
        // The line rules start a new row when an entry no longer fits: four a row.
        PutText(ListEntry(entry));
        ++shown;
    }
    if (shown == 0) RaiseError(Failure::FileNotFound);
    PutLine("");
    PutLine(" " + std::to_string(drive.FreeBytes(std::string(1, letter) + ":")) + " Bytes free");
}

}  // namespace pv
