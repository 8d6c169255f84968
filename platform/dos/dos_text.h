// Text and path helpers of the DOS side, in one place: names are bytes of
// code page 437, letters are compared and cased as ASCII only (never by the
// host's locale: the bytes from 128 on are CP437 letters, not Latin-1), and
// "\" or "/" separates the parts of a path.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace pv {

// a to z as A to Z (and back); every other byte stays as it is.
char UpperAscii(char character);
std::string UpperAscii(std::string text);
std::string LowerAscii(std::string text);
// Equal when the letters a to z are taken as A to Z.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// Names handed over padded to 12 columns name the file without the blanks.
std::string TrimTrailingBlanks(std::string text);
// The kit's trimmer: without leading and trailing blanks and NULs.
std::string TrimBlanks(const std::string& text);

bool HasWildcard(std::string_view text);
bool IsPathSeparator(char character);

// "X:" at the start of a path, X a letter A to Z in either case.
bool HasDrivePrefix(std::string_view path);
// The path is a drive and nothing more: "A:".
bool IsDriveOnly(std::string_view path);

// The last part of a DOS path: the file name or pattern ("" after a final "\").
std::string LastPart(const std::string& path);
// The DOS path of the folder the last part lives in, always one that names a
// folder: "X:." (or ".") for the current directory when the path has no
// folder, "X:\" (or "\") for the root.
std::string FolderPart(const std::string& path);

// Base and extension of a name, split at its last dot; "." and ".." are
// names without extension.
std::pair<std::string, std::string> SplitName(const std::string& name);

// DOS wildcard match of one name against one pattern part, without regard to
// case: base and extension are matched apart, "*" any run, "?" one character.
bool MatchesPattern(const std::string& name, const std::string& pattern);

}  // namespace pv
