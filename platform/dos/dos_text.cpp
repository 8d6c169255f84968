/*
 * Cases, compares, trims, splits and wildcard-matches DOS names and paths held as plain byte
 * strings, with no shared state and no file access. Case-blind work folds one byte at a time
 * through the single-character UpperAscii. Taking a path apart rests on one cut, found after any
 * drive prefix, so the folder and the last part agree on where they divide. Pattern matching
 * splits name and pattern at their last dots and compares the halves separately.
 */
#include "platform/dos/dos_text.h"

namespace pv {

char UpperAscii(char character) {
    return (character >= 'a' && character <= 'z') ? static_cast<char>(character - 'a' + 'A') : character;
}

std::string UpperAscii(std::string text) {
    for (char& character : text) character = UpperAscii(character);
    return text;
}

std::string LowerAscii(std::string text) {
    for (char& character : text)
        if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
    return text;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

std::string TrimTrailingBlanks(std::string text) {
    // For an all-blank or empty text the search gives npos, and npos + 1 wraps to 0, so everything
    // is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string TrimBlanks(const std::string& text) {
    // The explicit length 2 keeps the NUL in the set; a plain literal would end before it.
    constexpr std::string_view blanks(" \0", 2);
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool HasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

bool IsPathSeparator(char character) { return character == '\\' || character == '/'; }

bool HasDrivePrefix(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' && UpperAscii(path[0]) >= 'A' && UpperAscii(path[0]) <= 'Z';
}

bool IsDriveOnly(std::string_view path) { return path.size() == 2 && HasDrivePrefix(path); }

namespace {

// Where the part after the drive begins, and the last separator after it.
struct PathCut {
    std::size_t start;      // 2 after a drive prefix, else 0
    std::size_t separator;  // npos when the path has no folder
};

PathCut CutOf(const std::string& path) {
    const std::size_t start = HasDrivePrefix(path) ? 2 : 0;
    const auto separator = path.find_last_of("\\/");
    return {start, separator == std::string::npos || separator < start ? std::string::npos : separator};
}

}  // namespace

std::string LastPart(const std::string& path) {
    const PathCut cut = CutOf(path);
    // Without a separator the cut must fall back to the start: "B:NAME" gives "NAME", while npos +
    // 1 would wrap to 0 and keep the drive.
    return path.substr(cut.separator == std::string::npos ? cut.start : cut.separator + 1);
}

std::string FolderPart(const std::string& path) {
    const PathCut cut = CutOf(path);
    // "B:NAME" gives "B:." and "NAME" gives ".".
    if (cut.separator == std::string::npos) return path.substr(0, cut.start) + ".";
    // The separator stays when it is the root itself ("\*.*", "B:\*.*").
    return path.substr(0, cut.separator == cut.start ? cut.separator + 1 : cut.separator);
}

std::pair<std::string, std::string> SplitName(const std::string& name) {
    // Splitting at the last dot would turn ".." into base "." and lose a dot.
    if (name == "." || name == "..") return {name, ""};
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {name, ""};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

bool MatchesPattern(const std::string& name, const std::string& pattern) {
    // One part (base or extension): '*' any run, '?' exactly one character.
    auto matchPart = [](const std::string& text, const std::string& mask) {
        std::size_t t = 0, m = 0, starMask = std::string::npos, starText = 0;
        while (t < text.size()) {
            if (m < mask.size() && (mask[m] == '?' || UpperAscii(mask[m]) == UpperAscii(text[t]))) {
                ++t;
                ++m;
            } else if (m < mask.size() && mask[m] == '*') {
                // Remember the star and let it take nothing at first; a later mismatch widens it.
                starMask = m++;
                starText = t;
            } else if (starMask != std::string::npos) {
                // Let the last star take one more character and retry the mask after it. "ABAC"
                // against "*AC" fails at B, then succeeds once the star covers "AB".
                m = starMask + 1;
                t = ++starText;
            } else {
                return false;
            }
        }
        while (m < mask.size() && mask[m] == '*') ++m;
        // Leftover stars match an empty run, but a leftover "?" or letter fails: "A" does not
        // match "A?".
        return m == mask.size();
    };
    const auto [base, extension] = SplitName(name);
    const auto [maskBase, maskExtension] = SplitName(pattern);
    // "*.*" also matches a name without extension, as "*" accepts the empty half; "*." matches
    // only an empty extension.
    return matchPart(base, maskBase) && matchPart(extension, maskExtension);
}

}  // namespace pv
