#include "platform/dos_drive.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/cp437.h"
#include "platform/platform_error.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

char UpperAscii(char character) {
    return (character >= 'a' && character <= 'z') ? static_cast<char>(character - 'a' + 'A') : character;
}

std::string UpperAscii(std::string text) {
    for (char& character : text) character = UpperAscii(character);
    return text;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

// Byte order: std::string compares its characters as unsigned bytes.
bool ByteLess(const std::string& a, const std::string& b) { return a < b; }

std::string TrimTrailingBlanks(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

bool IsSeparator(char character) { return character == '\\' || character == '/'; }

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// Characters a DOS name may hold besides letters and digits; the bytes from
// 128 on are the accented letters and signs of code page 437.
bool IsDosNameCharacter(char character) {
    const auto code = static_cast<unsigned char>(character);
    if (code >= 128) return true;
    if (code >= 'A' && code <= 'Z') return true;
    if (code >= 'a' && code <= 'z') return true;
    if (code >= '0' && code <= '9') return true;
    return std::string_view("$%'-_@~`!(){}^#&").find(character) != std::string_view::npos;
}

bool IsValid83(const std::string& name) {
    const auto dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8) return false;
    if (dot != std::string::npos && (extension.empty() || extension.size() > 3)) return false;
    if (extension.find('.') != std::string::npos) return false;
    return std::all_of(base.begin(), base.end(), IsDosNameCharacter) &&
           std::all_of(extension.begin(), extension.end(), IsDosNameCharacter);
}

// A host name as the CP437 text the DOS side shows and types: host names are
// UTF-8, so a name of codes 128 and up is its characters' CP437 bytes. None
// when the name is not valid UTF-8 or holds a character CP437 lacks.
std::optional<std::string> Cp437Name(const std::string& hostName) {
    if (std::all_of(hostName.begin(), hostName.end(), [](char c) { return static_cast<unsigned char>(c) < 128; }))
        return hostName;
    return Utf8ToCp437(hostName);
}

// The host name a DOS name is made under: its CP437 characters in UTF-8.
std::string HostNameFor(const std::string& dosName) { return Cp437ToUtf8(dosName); }

// The characters of a long name that survive into its alias.
std::string AliasPart(const std::string& part) {
    std::string cleaned;
    for (char character : part) {
        if (character == ' ' || character == '.') continue;
        cleaned += IsDosNameCharacter(character) ? UpperAscii(character) : '_';
    }
    return cleaned;
}

// Base and extension of a name as DOS splits it: at the last dot; "." and ".."
// are names without extension.
std::pair<std::string, std::string> SplitName(const std::string& name) {
    if (name == "." || name == "..") return {name, ""};
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {name, ""};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// The DOS names of all entries of one folder, in the order given: a name
// whose CP437 form is a valid 8.3 name shows as that form upper-cased (the
// first of several that differ only in case keeps it), every other one gets
// "PREFIX~N.EXT", N counting among the names with the same prefix and
// extension in byte order, skipping names already taken. A name without a
// CP437 form has "_" in its alias for each byte from 128 on.
std::vector<std::string> DosNames(const std::vector<std::string>& names) {
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto byName = [&](std::size_t a, std::size_t b) { return ByteLess(names[a], names[b]); };
    if (!std::is_sorted(order.begin(), order.end(), byName)) std::sort(order.begin(), order.end(), byName);

    std::vector<std::string> result(names.size());
    std::unordered_set<std::string> taken;
    taken.reserve(names.size());
    std::vector<std::pair<std::size_t, std::string>> needAlias;  // index, the text its alias is made of
    for (std::size_t index : order) {
        const std::string& name = names[index];
        if (name == "." || name == "..") {
            result[index] = name;
            continue;
        }
        std::optional<std::string> form = Cp437Name(name);
        if (form && IsValid83(*form) && taken.insert(UpperAscii(*form)).second) {
            result[index] = UpperAscii(std::move(*form));
            continue;
        }
        if (!form) {
            form = name;
            for (char& c : *form)
                if (static_cast<unsigned char>(c) >= 128) c = '_';
        }
        needAlias.emplace_back(index, std::move(*form));
    }
    std::unordered_map<std::string, int> counters;  // per prefix + extension
    for (auto& [index, source] : needAlias) {
        std::string stripped = std::move(source);
        stripped.erase(0, stripped.find_first_not_of('.'));
        auto [base, extension] = SplitName(stripped);
        if (stripped.find('.') == std::string::npos) extension.clear();
        std::string aliasBase = AliasPart(base);
        if (aliasBase.empty()) aliasBase = "_";
        const std::string aliasExtension = AliasPart(extension).substr(0, 3);
        const std::string key = aliasBase.substr(0, 6) + "." + aliasExtension;
        int& counter = counters[key];
        for (;;) {
            ++counter;
            const std::string number = "~" + std::to_string(counter);
            std::string alias = aliasBase.substr(0, number.size() < 8 ? 8 - number.size() : 0) + number;
            if (!aliasExtension.empty()) alias += "." + aliasExtension;
            if (taken.insert(alias).second) {
                result[index] = alias;
                break;
            }
        }
    }
    return result;
}

// All names in a host folder, in byte order, and with types the kind of each
// as the directory read tells it (DT_REG, DT_DIR, ..., DT_UNKNOWN where the
// file system does not say). Fails with the host's errno.
std::vector<std::string> FolderNames(const fs::path& folder, std::error_code& error,
                                     std::vector<unsigned char>* types = nullptr) {
    // readdir rather than a directory_iterator: a folder of thousands of
    // names is read without building a path object for each.
    std::vector<std::pair<std::string, unsigned char>> read;
    std::vector<std::string> names;
    error.clear();
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) {
        error.assign(errno, std::generic_category());
        return names;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        read.emplace_back(name, entry->d_type);
    }
    if (errno != 0) error.assign(errno, std::generic_category());
    ::closedir(directory);
    std::sort(read.begin(), read.end(), [](const auto& a, const auto& b) { return ByteLess(a.first, b.first); });
    names.reserve(read.size());
    if (types) {
        types->clear();
        types->reserve(read.size());
    }
    for (auto& [name, type] : read) {
        names.push_back(std::move(name));
        if (types) types->push_back(type);
    }
    return names;
}

int FailureForFolderError(const std::error_code& error) {
    switch (error.value()) {
    case EACCES:
    case EPERM:
        return Failure::PathFileAccessError;
    case EIO:
        return Failure::DeviceIoError;
    default:
        return Failure::PathNotFound;
    }
}

bool Present(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// The host name behind one DOS name in a folder: the exact name, else its
// UTF-8 form, else the first whose CP437 form differs only in case, else the
// one whose 8.3 alias it is.
std::optional<std::string> FindName(const fs::path& folder, const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (Present(folder / name)) return name;
    const std::string host = HostNameFor(name);
    if (host != name && Present(folder / host)) return host;
    std::error_code error;
    const auto names = FolderNames(folder, error);
    if (error) return std::nullopt;
    for (const auto& candidate : names) {
        const auto form = Cp437Name(candidate);
        if (form && EqualIgnoringCase(*form, name)) return candidate;
    }
    const auto aliases = DosNames(names);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (EqualIgnoringCase(aliases[i], name)) return names[i];
    return std::nullopt;
}

// The CP437 form of a host name when it can stand in a DOS path text as it
// is; any other name is kept as its alias, so that the current-directory
// text always resolves again.
std::optional<std::string> PlainPathName(const std::string& name) {
    auto form = Cp437Name(name);
    if (!form || form->empty()) return std::nullopt;
    const bool plain = std::all_of(form->begin(), form->end(), [](char character) {
        const auto code = static_cast<unsigned char>(character);
        return code > 32 && code != 127 && std::string_view("\\/:*?").find(character) == std::string_view::npos;
    });
    if (!plain) return std::nullopt;
    return form;
}

// Whether this user may write the entry, from its stat alone (no access()
// call per entry: a folder of thousands of files is listed quickly).
bool ReadOnlyEntry(const struct stat& info, bool readOnlyFolder) {
    // The write bits are the read-only attribute: a file nobody may write is
    // read-only even for a user (root) whom the system would let write it.
    if (readOnlyFolder || (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    const uid_t user = ::geteuid();
    if (user == 0) return false;
    if (info.st_uid == user) return (info.st_mode & S_IWUSR) == 0;
    if (info.st_gid == ::getegid() || ::group_member(info.st_gid)) return (info.st_mode & S_IWGRP) == 0;
    return (info.st_mode & S_IWOTH) == 0;
}

struct SplitPath {
    char drive;
    bool rooted;
    std::vector<std::string> tokens;
};

}  // namespace

bool MatchesPattern(const std::string& name, const std::string& pattern) {
    // One part (base or extension): '*' any run, '?' exactly one character.
    auto matchPart = [](const std::string& text, const std::string& mask) {
        std::size_t t = 0, m = 0, starMask = std::string::npos, starText = 0;
        while (t < text.size()) {
            if (m < mask.size() && (mask[m] == '?' || UpperAscii(mask[m]) == UpperAscii(text[t]))) {
                ++t;
                ++m;
            } else if (m < mask.size() && mask[m] == '*') {
                starMask = m++;
                starText = t;
            } else if (starMask != std::string::npos) {
                m = starMask + 1;
                t = ++starText;
            } else {
                return false;
            }
        }
        while (m < mask.size() && mask[m] == '*') ++m;
        return m == mask.size();
    };
    const auto [base, extension] = SplitName(name);
    const auto [maskBase, maskExtension] = SplitName(pattern);
    return matchPart(base, maskBase) && matchPart(extension, maskExtension);
}

std::string DosNameFor(const std::string& hostName, const std::vector<std::string>& siblings) {
    std::vector<std::string> names = siblings;
    if (std::find(names.begin(), names.end(), hostName) == names.end()) names.push_back(hostName);
    const auto dosNames = DosNames(names);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == hostName) return dosNames[i];
    return hostName;
}

// ---------------------------------------------------------------- the drive

DosDrive::DosDrive(std::filesystem::path driveC) {
    std::error_code error;
    fs::create_directories(driveC, error);
    MapDrive('C', std::move(driveC));
}

DosDrive DosDrive::FromEnvironment() {
    const char* root = std::getenv("PVZADE_ROOT");
    fs::path driveC;
    if (root && *root) {
        driveC = root;
    } else {
        const char* home = std::getenv("HOME");
        driveC = fs::path(home && *home ? home : "/tmp") / "pvzade";
    }
    DosDrive drive(driveC);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (letter == 'C') continue;  // drive C: is PVZADE_ROOT
        const std::string name = std::string("PVZADE_DRIVE_") + letter;
        const char* folder = std::getenv(name.c_str());
        if (folder && *folder) drive.MapDrive(letter, folder);
    }
    return drive;
}

void DosDrive::MapDrive(char letter, std::filesystem::path hostFolder) {
    letter = UpperAscii(letter);
    std::error_code error;
    auto absolute = fs::absolute(hostFolder, error);
    folders_[letter] = error ? hostFolder : absolute;
    currentDirs_[letter] = "";
}

std::optional<std::filesystem::path> DosDrive::DriveFolder(char letter) const {
    auto found = folders_.find(UpperAscii(letter));
    if (found == folders_.end()) return std::nullopt;
    return found->second;
}

namespace {

// The host folder of a drive that has a disc in it; 71 otherwise.
fs::path ReadyFolder(const std::map<char, fs::path>& folders, char letter) {
    auto found = folders.find(letter);
    if (found == folders.end()) RaiseError(Failure::DiskNotReady);
    std::error_code error;
    if (!fs::is_directory(found->second, error)) RaiseError(Failure::DiskNotReady);
    return found->second;
}

std::vector<std::string> SplitTokens(const std::string& text) {
    std::vector<std::string> tokens;
    std::string token;
    for (char character : text) {
        if (IsSeparator(character)) {
            if (!token.empty()) tokens.push_back(token);
            token.clear();
        } else {
            token += character;
        }
    }
    if (!token.empty()) tokens.push_back(token);
    return tokens;
}

}  // namespace

char DosDrive::DriveOf(const std::string& dosPath) const {
    if (dosPath.size() >= 2 && dosPath[1] == ':' && std::isalpha(static_cast<unsigned char>(dosPath[0])))
        return UpperAscii(dosPath[0]);
    return currentDrive_;
}

void DosDrive::SetCurrentDrive(char letter) {
    letter = UpperAscii(letter);
    ReadyFolder(folders_, letter);
    currentDrive_ = letter;
}

std::string DosDrive::CurrentDirectory(const std::string& drive) const {
    try {
        const char letter = drive.empty() ? currentDrive_ : UpperAscii(drive[0]);
        if (letter < 'A' || letter > 'Z') return "";
        ReadyFolder(folders_, letter);
        auto found = currentDirs_.find(letter);
        return "\\" + (found == currentDirs_.end() ? std::string() : found->second);
    } catch (...) {
        return "";
    }
}

namespace {

// A DOS path taken apart: its drive, its host folder and the host names of
// the directories below it, each resolved; the last part may be left as
// given when it does not exist.
struct Resolution {
    char drive = 'C';
    fs::path folder;                  // host folder of the drive
    std::vector<std::string> parts;   // host names below the drive's folder
    bool lastExists = true;
    fs::path Host() const {
        fs::path host = folder;
        for (const auto& part : parts) host /= part;
        return host;
    }
};

}  // namespace

// Resolves text against the drive; the members are reached through a helper
// so that the header keeps its shape.
static Resolution ResolveDosPath(const std::map<char, fs::path>& folders,
                                 const std::map<char, std::string>& currentDirs, char currentDrive,
                                 const std::string& dosPath, bool lastMayBeMissing) {
    const std::string text = TrimTrailingBlanks(dosPath);
    if (text.empty() || text.find('\0') != std::string::npos) RaiseError(Failure::BadFileName);
    Resolution resolution;
    std::string rest = text;
    resolution.drive = currentDrive;
    if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
        resolution.drive = UpperAscii(text[0]);
        rest = text.substr(2);
    }
    if (rest.find(':') != std::string::npos) RaiseError(Failure::BadFileName);
    resolution.folder = ReadyFolder(folders, resolution.drive);

    std::vector<std::string> tokens;
    if (rest.empty() || !IsSeparator(rest.front())) {
        auto found = currentDirs.find(resolution.drive);
        if (found != currentDirs.end()) tokens = SplitTokens(found->second);
    }
    const auto given = SplitTokens(rest);
    tokens.insert(tokens.end(), given.begin(), given.end());

    fs::path here = resolution.folder;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        const bool last = i + 1 == tokens.size();
        if (token == ".") continue;
        if (token == "..") {
            // ".." at the root stays at the root, as on DOS.
            if (!resolution.parts.empty()) {
                resolution.parts.pop_back();
                here = resolution.Host();
            }
            continue;
        }
        auto name = FindName(here, token);
        if (!name) {
            if (last && lastMayBeMissing) {
                resolution.parts.push_back(HostNameFor(token));
                resolution.lastExists = false;
                return resolution;
            }
            RaiseError(last ? Failure::FileNotFound : Failure::PathNotFound);
        }
        here /= *name;
        if (!last) {
            std::error_code error;
            if (!fs::is_directory(here, error)) RaiseError(Failure::PathNotFound);
        }
        resolution.parts.push_back(*name);
    }
    return resolution;
}

std::filesystem::path DosDrive::HostPath(const std::string& dosPath) const {
    return ResolveDosPath(folders_, currentDirs_, currentDrive_, dosPath, true).Host();
}

std::filesystem::path DosDrive::ExistingHostPath(const std::string& dosPath) const {
    return ResolveDosPath(folders_, currentDirs_, currentDrive_, dosPath, false).Host();
}

std::filesystem::path DosDrive::HostCurrentDirectory() const {
    try {
        return ResolveDosPath(folders_, currentDirs_, currentDrive_, std::string(1, currentDrive_) + ":", false)
            .Host();
    } catch (const PlatformError&) {
        auto folder = DriveFolder(currentDrive_);
        return folder ? *folder : fs::path();
    }
}

void DosDrive::ChangeDirectory(const std::string& dosPath) {
    Resolution resolution;
    try {
        resolution = ResolveDosPath(folders_, currentDirs_, currentDrive_, dosPath, false);
    } catch (const PlatformError& failure) {
        // A drive without a disc is told as such; every other failure of the
        // path is "path not found", as the DOS call reports it.
        if (failure.Number() == Failure::DiskNotReady) throw;
        RaiseError(Failure::PathNotFound);
    }
    const fs::path host = resolution.Host();
    std::error_code error;
    if (!fs::is_directory(host, error)) RaiseError(Failure::PathNotFound);
    if (::access(host.c_str(), X_OK) != 0) RaiseError(Failure::PathFileAccessError);

    // Keep each part as its host name where that can stand in a DOS path,
    // else as its alias.
    std::string text;
    fs::path parent = resolution.folder;
    for (const auto& part : resolution.parts) {
        std::string shown;
        if (auto plain = PlainPathName(part)) {
            shown = std::move(*plain);
        } else {
            std::error_code listError;
            shown = DosNameFor(part, FolderNames(parent, listError));
        }
        if (!text.empty()) text += "\\";
        text += shown;
        parent /= part;
    }
    currentDirs_[resolution.drive] = text;
}

void DosDrive::MakeDirectory(const std::string& dosPath) {
    Resolution resolution;
    try {
        resolution = ResolveDosPath(folders_, currentDirs_, currentDrive_, dosPath, true);
    } catch (const PlatformError& failure) {
        if (failure.Number() == Failure::DiskNotReady) throw;
        RaiseError(Failure::PathNotFound);
    }
    // An entry of that name (in any case) is there already: DOS refuses with
    // an access error, and no case twin is made beside it.
    if (resolution.lastExists || resolution.parts.empty()) RaiseError(Failure::PathFileAccessError);
    if (HasWildcard(resolution.parts.back())) RaiseError(Failure::PathNotFound);
    const fs::path host = resolution.Host();
    if (::mkdir(host.c_str(), 0777) != 0) {
        switch (errno) {
        case EACCES:
        case EPERM:
        case EEXIST:
            RaiseError(Failure::PathFileAccessError);
        case EROFS:
            RaiseError(Failure::PermissionDenied);
        case ENOSPC:
        case EDQUOT:
            RaiseError(Failure::DiskFull);
        case EIO:
            RaiseError(Failure::DeviceIoError);
        default:
            RaiseError(Failure::PathNotFound);
        }
    }
}

namespace {

// The folder a search pattern looks in, and its last part.
struct PatternParts {
    std::string folder;  // DOS path of the folder ("X:" or "X:\..." or "" for the current one)
    std::string last;
};

PatternParts SplitPattern(const std::string& text) {
    std::size_t start = 0;
    if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) start = 2;
    const auto separator = text.find_last_of("\\/");
    if (separator == std::string::npos || separator < start)
        return {text.substr(0, start), text.substr(start)};
    // Keep the separator when it is the root itself ("\*.*", "B:\*.*").
    const std::string folder = separator == start ? text.substr(0, separator + 1) : text.substr(0, separator);
    return {folder, text.substr(separator + 1)};
}

}  // namespace

// The search itself; also gives the host folder searched, for DeleteFiles.
static SearchResult SearchFolder(const std::map<char, fs::path>& folders,
                                 const std::map<char, std::string>& currentDirs, char currentDrive,
                                 const std::string& pattern, SearchDetail detail, fs::path* searched) {
    SearchResult result;
    try {
        const std::string text = TrimTrailingBlanks(pattern);
        if (text.empty()) RaiseError(Failure::BadFileName);
        const PatternParts parts = SplitPattern(text);
        std::string folderText = parts.folder;
        if (folderText.empty() || (folderText.size() == 2 && folderText[1] == ':'))
            folderText += ".";  // the current directory of that drive
        Resolution resolution;
        try {
            resolution = ResolveDosPath(folders, currentDirs, currentDrive, folderText, false);
        } catch (const PlatformError& failure) {
            if (failure.Number() == Failure::FileNotFound) RaiseError(Failure::PathNotFound);
            throw;
        }
        const fs::path folder = resolution.Host();
        std::error_code error;
        if (!fs::is_directory(folder, error)) RaiseError(Failure::PathNotFound);
        if (searched) *searched = folder;
        if (parts.last.empty()) return result;  // a folder alone names no entry

        std::vector<unsigned char> types;
        const auto names = FolderNames(folder, error, &types);
        if (error) RaiseError(FailureForFolderError(error));
        const auto dosNames = DosNames(names);

        // Only the entries the pattern names are looked at on the disc, and
        // only where the directory read leaves something open: a folder of
        // thousands of files is searched without a stat per file.
        const bool wildcard = HasWildcard(parts.last);
        std::optional<std::string> named;  // the one host name a plain name opens
        if (!wildcard) {
            if (parts.last == "." || parts.last == "..")
                named = parts.last;
            else
                named = FindName(folder, parts.last);
            if (!named) return result;
        }
        auto wanted = [&](const std::string& hostName, const std::string& dosName) {
            if (!wildcard) return hostName == *named;
            if (MatchesPattern(dosName, parts.last)) return true;
            if (hostName == dosName) return false;
            // A long name is found by its own characters too, in CP437 where it has them.
            const auto form = Cp437Name(hostName);
            return MatchesPattern(form ? *form : hostName, parts.last);
        };
        if (!resolution.parts.empty()) {
            // A sub-directory lists "." and ".." first, as on DOS; the root has neither.
            for (const char* dots : {".", ".."})
                if (wanted(dots, dots)) result.entries.push_back({dots, dots, true, false, false, false});
        }
        const std::string folderSlash = folder.string() + "/";
        struct statvfs volume {};
        const bool readOnlyFolder = ::statvfs(folder.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!wanted(names[i], dosNames[i])) continue;
            // Pipes, sockets, devices and broken links are not files a DOS
            // program could open; reading a pipe would hang the program.
            const unsigned char type = types[i];
            if (type != DT_REG && type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) continue;
            DirEntry entry;
            entry.directory = type == DT_DIR;
            // A link is taken for what it points to; a directory's read-only
            // attribute decides whether it is a plain sub-directory.
            const bool look = type == DT_LNK || type == DT_UNKNOWN || type == DT_DIR ||
                              detail == SearchDetail::AllAttributes;
            if (look) {
                struct stat info {};
                const std::string path = folderSlash + names[i];
                if (::stat(path.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) continue;
                entry.directory = S_ISDIR(info.st_mode);
                entry.readOnly = ReadOnlyEntry(info, readOnlyFolder);
            }
            entry.hostName = names[i];
            entry.dosName = dosNames[i];
            entry.hidden = names[i].front() == '.';
            result.entries.push_back(std::move(entry));
            if (!wildcard) break;
        }
    } catch (const PlatformError& failure) {
        result.entries.clear();
        result.error = failure.Number();
    } catch (const std::bad_alloc&) {
        result.entries.clear();
        result.error = Failure::OutOfMemory;
    } catch (...) {
        result.entries.clear();
        result.error = Failure::DeviceIoError;
    }
    return result;
}

SearchResult DosDrive::Search(const std::string& pattern, SearchDetail detail) const {
    return SearchFolder(folders_, currentDirs_, currentDrive_, pattern, detail, nullptr);
}

void DosDrive::DeleteFiles(const std::string& pattern) {
    const std::string text = TrimTrailingBlanks(pattern);
    if (text.empty()) RaiseError(Failure::BadFileName);
    fs::path folder;
    const SearchResult found =
        SearchFolder(folders_, currentDirs_, currentDrive_, text, SearchDetail::AllAttributes, &folder);
    if (found.error != 0) RaiseError(found.error);
    // A wildcard does not reach hidden files, as DEL does not; a name given
    // in full does.
    const bool wildcard = HasWildcard(SplitPattern(text).last);
    int failure = 0;
    int matched = 0;
    for (const auto& entry : found.entries) {
        if (entry.directory || (wildcard && entry.hidden)) continue;
        ++matched;
        if (entry.readOnly) {
            if (failure == 0) failure = Failure::PathFileAccessError;
            continue;
        }
        if (::unlink((folder / entry.hostName).c_str()) != 0 && errno != ENOENT && failure == 0) {
            switch (errno) {
            case EROFS:
                failure = Failure::PermissionDenied;
                break;
            case EIO:
                failure = Failure::DeviceIoError;
                break;
            default:
                failure = Failure::PathFileAccessError;
            }
        }
    }
    if (matched == 0 && !wildcard) {
        // A link named in full goes, whatever it points at (nothing, a
        // folder); the search shows only links to files.
        const auto name = FindName(folder, SplitPattern(text).last);
        struct stat info {};
        if (name && ::lstat((folder / *name).c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            ++matched;
            if (::unlink((folder / *name).c_str()) != 0) failure = Failure::PathFileAccessError;
        }
    }
    if (matched == 0) RaiseError(Failure::FileNotFound);
    if (failure != 0) RaiseError(failure);
}

std::uint64_t DosDrive::FreeBytes(const std::string& drive) const {
    const char letter = drive.empty() ? currentDrive_ : UpperAscii(drive[0]);
    const fs::path folder = ReadyFolder(folders_, letter);
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) RaiseError(Failure::DeviceIoError);
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace pv
