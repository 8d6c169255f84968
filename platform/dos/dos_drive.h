// DOS paths over host folders. Drive C: is PVZADE_ROOT (default ~/pvzade);
// PVZADE_DRIVE_A, PVZADE_DRIVE_B, ... name host folders for other letters.
// Each drive keeps its own current directory; the current drive is apart.
// A drive with no folder, or whose folder is missing, has no disc in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pv {

// One directory entry as a DOS directory search sees it.
struct DirEntry {
    std::string hostName;  // the real name in the host folder (UTF-8 for names of codes 128 and up)
    std::string dosName;   // as the DOS listing shows it, in CP437: upper-case 8.3, or an 8.3 alias for other names
    bool directory = false;
    bool hidden = false;     // dot-files
    bool readOnly = false;   // not writable by this user (files: only in a search with every attribute)
    bool system = false;
};

// How much a search finds out about each entry. The kind of an entry comes
// from the directory read itself; only the read-only attribute of a file
// needs a look at the file, one system call per entry.
enum class SearchDetail {
    AllAttributes,  // every attribute of every entry
    Kinds,          // file or directory and hidden; a file's read-only attribute is left false
};

struct SearchResult {
    std::vector<DirEntry> entries;  // in the order the search gives them
    int error = 0;                  // 0, or a failure number (71 no disc, 76 no such path, ...); no match is not an error
};

class DosDrive {
public:
    // Drive C: only, at root (made when missing); no other drive.
    explicit DosDrive(std::filesystem::path driveC);
    // PVZADE_ROOT and PVZADE_DRIVE_<letter> from the environment.
    static DosDrive FromEnvironment();

    void MapDrive(char letter, std::filesystem::path hostFolder);
    std::optional<std::filesystem::path> DriveFolder(char letter) const;

    char CurrentDrive() const { return currentDrive_; }
    void SetCurrentDrive(char letter);  // raises 71 when the drive has no disc

    // "\" + directory of that drive ("" names the current drive); "" on any failure. Never raises.
    std::string CurrentDirectory(const std::string& drive) const;
    // Host folder of the current directory of the current drive (where children start).
    std::filesystem::path HostCurrentDirectory() const;

    // Resolve a DOS path ("X.PV   ", "..\EP1\A.EDL", "B:NAME", "\vedoze\list") to a host path.
    // Trailing blanks are ignored; names match exactly first, then without regard to case,
    // then by their 8.3 alias. The last component need not exist (for files being created).
    // Raises 71 (no disc), 76 (a directory on the way is missing), 64 (empty or bad name).
    std::filesystem::path HostPath(const std::string& dosPath) const;
    // As HostPath, but the last component must exist: 53 when it does not.
    std::filesystem::path ExistingHostPath(const std::string& dosPath) const;

    void ChangeDirectory(const std::string& dosPath);  // 75 access denied, 76 otherwise
    void MakeDirectory(const std::string& dosPath);    // 75 access denied, 76 otherwise
    void DeleteFiles(const std::string& pattern);      // 53 nothing matches, 70/75 refused

    // Entries matching a pattern (wildcards in the last part only: "*.EDL", "*.*", "*.", "?");
    // "." and ".." come first in a sub-directory, as on DOS. Matching is without regard to
    // case and tries both the host name and the 8.3 alias. Never raises.
    SearchResult Search(const std::string& pattern, SearchDetail detail = SearchDetail::AllAttributes) const;

    // Free bytes of the host file system behind a drive ("" = current). Raises 71.
    std::uint64_t FreeBytes(const std::string& drive) const;

    // The drive letter a DOS path names, or the current drive.
    char DriveOf(const std::string& dosPath) const;

private:
    struct Resolution;
    // The host folder of a drive that has a disc in it; raises 71 otherwise.
    std::filesystem::path ReadyFolder(char letter) const;
    // A DOS path resolved to its host names; lastMayBeMissing leaves a last
    // part that does not exist as given (for what is about to be made).
    Resolution Resolve(const std::string& dosPath, bool lastMayBeMissing) const;
    // Resolve, with every failure but a missing disc told as "path not found".
    Resolution ResolveForDirectoryCall(const std::string& dosPath, bool lastMayBeMissing) const;
    // The search behind Search; also gives the host folder searched, for DeleteFiles.
    SearchResult SearchFolder(const std::string& pattern, SearchDetail detail, std::filesystem::path* searched) const;

    std::map<char, std::filesystem::path> folders_;
    std::map<char, std::string> currentDirs_;  // "" at the root, else "PV\EP1"
    char currentDrive_ = 'C';
};

// The 8.3 name shown for a host name, in CP437: its CP437 form upper-cased when that is a
// valid 8.3 name, else an alias such as "LONGNA~1.EDL" (the number counts among siblings
// in sorted order). A name that is not valid UTF-8, or holds a character CP437 lacks,
// always gets an alias.
std::string DosNameFor(const std::string& hostName, const std::vector<std::string>& siblings);

}  // namespace pv
