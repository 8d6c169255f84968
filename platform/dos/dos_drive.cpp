#include "platform/dos/dos_drive.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/terminal/cp437.h"
#include "platform/dos/dos_text.h"
#include "platform/host_errors.h"
#include "platform/platform_error.h"

namespace pv {

namespace fs = std::filesystem;

namespace {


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
    const auto [base, extension] = SplitName(name);
    if (base.empty() || base.size() > 8) return false;
    if (name.find('.') != std::string::npos && (extension.empty() || extension.size() > 3)) return false;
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

// The DOS names of all entries of one folder, in the order given: a name
// whose CP437 form is a valid 8.3 name shows as that form upper-cased (the
// first of several that differ only in case keeps it), every other one gets
// "PREFIX~N.EXT", N counting among the names with the same prefix and
// extension in byte order, skipping names already taken. A name without a
// CP437 form has "_" in its alias for each byte from 128 on.
std::vector<std::string> DosNames(const std::vector<std::string>& names) {
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Byte order: std::string compares its characters as unsigned bytes.
    const auto byName = [&](std::size_t a, std::size_t b) { return names[a] < names[b]; };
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
    // Closed on every way out, a failed allocation among them.
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), ::closedir);
    if (!directory) {
        error.assign(errno, std::generic_category());
        return names;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(directory.get())) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        read.emplace_back(name, entry->d_type);
    }
    if (errno != 0) error.assign(errno, std::generic_category());
    std::sort(read.begin(), read.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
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

}  // namespace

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

fs::path DosDrive::ReadyFolder(char letter) const {
    auto found = folders_.find(letter);
    if (found == folders_.end()) RaiseError(Failure::DiskNotReady);
    std::error_code error;
    if (!fs::is_directory(found->second, error)) RaiseError(Failure::DiskNotReady);
    return found->second;
}

namespace {

std::vector<std::string> SplitTokens(const std::string& text) {
    std::vector<std::string> tokens;
    std::string token;
    for (char character : text) {
        if (IsPathSeparator(character)) {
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
    return HasDrivePrefix(dosPath) ? UpperAscii(dosPath[0]) : currentDrive_;
}

void DosDrive::SetCurrentDrive(char letter) {
    letter = UpperAscii(letter);
    ReadyFolder(letter);
    currentDrive_ = letter;
}

std::string DosDrive::CurrentDirectory(const std::string& drive) const {
    try {
        const char letter = drive.empty() ? currentDrive_ : UpperAscii(drive[0]);
        if (letter < 'A' || letter > 'Z') return "";
        ReadyFolder(letter);
        auto found = currentDirs_.find(letter);
        return "\\" + (found == currentDirs_.end() ? std::string() : found->second);
    } catch (...) {
        return "";
    }
}

// A DOS path taken apart: its drive, its host folder and the host names of
// the directories below it, each resolved; the last part may be left as
// given when it does not exist.
struct DosDrive::Resolution {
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

DosDrive::Resolution DosDrive::Resolve(const std::string& dosPath, bool lastMayBeMissing) const {
    const std::string text = TrimTrailingBlanks(dosPath);
    if (text.empty() || text.find('\0') != std::string::npos) RaiseError(Failure::BadFileName);
    Resolution resolution;
    std::string rest = text;
    resolution.drive = currentDrive_;
    if (HasDrivePrefix(text)) {
        resolution.drive = UpperAscii(text[0]);
        rest = text.substr(2);
    }
    if (rest.find(':') != std::string::npos) RaiseError(Failure::BadFileName);
    resolution.folder = ReadyFolder(resolution.drive);

    std::vector<std::string> tokens;
    if (rest.empty() || !IsPathSeparator(rest.front())) {
        auto found = currentDirs_.find(resolution.drive);
        if (found != currentDirs_.end()) tokens = SplitTokens(found->second);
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
    return Resolve(dosPath, true).Host();
}

std::filesystem::path DosDrive::ExistingHostPath(const std::string& dosPath) const {
    return Resolve(dosPath, false).Host();
}

std::filesystem::path DosDrive::HostCurrentDirectory() const {
    try {
        return Resolve(std::string(1, currentDrive_) + ":", false)
            .Host();
    } catch (const PlatformError&) {
        auto folder = DriveFolder(currentDrive_);
        return folder ? *folder : fs::path();
    }
}

DosDrive::Resolution DosDrive::ResolveForDirectoryCall(const std::string& dosPath, bool lastMayBeMissing) const {
    try {
        return Resolve(dosPath, lastMayBeMissing);
    } catch (const PlatformError& failure) {
        // A drive without a disc is told as such; every other failure of the
        // path is "path not found", as the DOS directory calls report it.
        if (failure.Number() == Failure::DiskNotReady) throw;
        RaiseError(Failure::PathNotFound);
    }
}

void DosDrive::ChangeDirectory(const std::string& dosPath) {
    const Resolution resolution = ResolveForDirectoryCall(dosPath, false);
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
    const Resolution resolution = ResolveForDirectoryCall(dosPath, true);
    // An entry of that name (in any case) is there already: DOS refuses with
    // an access error, and no case twin is made beside it.
    if (resolution.lastExists || resolution.parts.empty()) RaiseError(Failure::PathFileAccessError);
    if (HasWildcard(resolution.parts.back())) RaiseError(Failure::PathNotFound);
    const fs::path host = resolution.Host();
    if (::mkdir(host.c_str(), 0777) != 0) RaiseError(FailureForHostError(errno, HostOperation::Directory));
}

SearchResult DosDrive::SearchFolder(const std::string& pattern, SearchDetail detail, fs::path* searched) const {
    SearchResult result;
    try {
        const std::string text = TrimTrailingBlanks(pattern);
        if (text.empty()) RaiseError(Failure::BadFileName);
        const std::string last = LastPart(text);
        Resolution resolution;
        try {
            resolution = Resolve(FolderPart(text), false);
        } catch (const PlatformError& failure) {
            if (failure.Number() == Failure::FileNotFound) RaiseError(Failure::PathNotFound);
            throw;
        }
        const fs::path folder = resolution.Host();
        std::error_code error;
        if (!fs::is_directory(folder, error)) RaiseError(Failure::PathNotFound);
        if (searched) *searched = folder;
        if (last.empty()) return result;  // a folder alone names no entry

        std::vector<unsigned char> types;
        const auto names = FolderNames(folder, error, &types);
        if (error) RaiseError(FailureForHostError(error.value(), HostOperation::Directory));
        const auto dosNames = DosNames(names);

        // Only the entries the pattern names are looked at on the disc, and
        // only where the directory read leaves something open: a folder of
        // thousands of files is searched without a stat per file.
        const bool wildcard = HasWildcard(last);
        std::optional<std::string> named;  // the one host name a plain name opens
        if (!wildcard) {
            if (last == "." || last == "..")
                named = last;
            else
                named = FindName(folder, last);
            if (!named) return result;
        }
        auto wanted = [&](const std::string& hostName, const std::string& dosName) {
            if (!wildcard) return hostName == *named;
            if (MatchesPattern(dosName, last)) return true;
            if (hostName == dosName) return false;
            // A long name is found by its own characters too, in CP437 where it has them.
            const auto form = Cp437Name(hostName);
            return MatchesPattern(form ? *form : hostName, last);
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
    return SearchFolder(pattern, detail, nullptr);
}

void DosDrive::DeleteFiles(const std::string& pattern) {
    const std::string text = TrimTrailingBlanks(pattern);
    if (text.empty()) RaiseError(Failure::BadFileName);
    fs::path folder;
    const SearchResult found = SearchFolder(text, SearchDetail::AllAttributes, &folder);
    if (found.error != 0) RaiseError(found.error);
    // A wildcard does not reach hidden files, as DEL does not; a name given
    // in full does.
    const std::string last = LastPart(text);
    const bool wildcard = HasWildcard(last);
    int failure = 0;
    int matched = 0;
    for (const auto& entry : found.entries) {
        if (entry.directory || (wildcard && entry.hidden)) continue;
        ++matched;
        if (entry.readOnly) {
            if (failure == 0) failure = Failure::PathFileAccessError;
            continue;
        }
        if (::unlink((folder / entry.hostName).c_str()) != 0 && errno != ENOENT && failure == 0)
            failure = FailureForHostError(errno, HostOperation::Delete);
    }
    if (matched == 0 && !wildcard) {
        // A link named in full goes, whatever it points at (nothing, a
        // folder); the search shows only links to files.
        const auto name = FindName(folder, last);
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
    const fs::path folder = ReadyFolder(letter);
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) RaiseError(Failure::DeviceIoError);
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace pv
