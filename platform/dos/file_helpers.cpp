#include "platform/dos/file_helpers.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <utility>

#include "platform/dos/dos_text.h"
#include "platform/platform_services.h"

namespace pv {

namespace {

// Left by the last guarded helper: 0 when it succeeded.
int helperError = 0;

constexpr int NameWidth = 12;
constexpr int MaxNameLength = 64;

bool LengthAllowed(const std::string& name) { return !name.empty() && name.size() <= MaxNameLength; }

// The guard every file-system helper runs in: HelperError starts at 0, and
// whatever goes wrong below (a drive without a disc, an unreadable folder,
// no drive installed at all) ends the helper with its failure result instead
// of reaching the error trap or the screen.
template <class Body, class Result>
Result Guarded(Body&& body, Result failureResult) {
    helperError = 0;
    try {
        return std::forward<Body>(body)();
    } catch (const PlatformError& failure) {
        helperError = failure.Number() != 0 ? failure.Number() : Failure::DeviceIoError;
    } catch (const std::bad_alloc&) {
        helperError = Failure::OutOfMemory;
    } catch (...) {
        helperError = Failure::DeviceIoError;
    }
    return failureResult;
}

// The entries a pattern finds; a search failure becomes the helper's failure.
std::vector<DirEntry> Find(const std::string& pattern) {
    if (!LengthAllowed(pattern)) RaiseError(Failure::BadFileName);
    SearchResult result = Drive().Search(TrimTrailingBlanks(pattern), SearchDetail::Kinds);
    if (result.error != 0) RaiseError(result.error);
    return std::move(result.entries);
}

bool IsFile(const DirEntry& entry) { return !entry.directory; }

bool IsPlainSubDirectory(const DirEntry& entry) {
    return entry.directory && !entry.hidden && !entry.readOnly && !entry.system && !entry.dosName.empty() &&
           entry.dosName.front() != '.' && entry.hostName.front() != '.';
}

// Writes the names of the entries of one class into entries 1, 2, ... of
// the table. Gives how many were written.
template <class Wanted>
int WriteNames(NameTable& table, const std::vector<DirEntry>& found, Wanted wanted) {
    if (table.hostNames.size() < table.entries.size()) table.hostNames.resize(table.entries.size());
    int index = 0;
    for (const auto& entry : found) {
        if (!wanted(entry)) continue;
        ++index;
        // Names that find no entry are dropped: nothing is written past the table.
        if (index > table.LastIndex()) return index - 1;
        std::string& slot = table.entries[index];
        if (slot.size() < NameWidth) {
            helperError = Failure::BadFileName;
            return index - 1;
        }
        std::string name = entry.dosName.substr(0, NameWidth);
        name.resize(NameWidth, ' ');
        slot.replace(0, NameWidth, name);
        table.hostNames[index] = entry.hostName;
    }
    return index;
}


// Entries 1..lastIndex of 12 blanks, the pattern in entry 0.
NameTable BlankTable(const std::string& pattern, int lastIndex) {
    NameTable table(lastIndex);
    table.entries[0] = pattern;
    for (int index = 1; index <= lastIndex; ++index) table.entries[index].assign(NameWidth, ' ');
    return table;
}

// One search sizes the table and fills it; no entry written is a failure.
template <class Wanted>
NameTable TableOfNames(const std::string& pattern, int blanks, Wanted wanted) {
    NameTable table = BlankTable(pattern, blanks);
    Guarded(
        [&] {
            const auto found = Find(pattern);
            const auto n = static_cast<int>(std::count_if(found.begin(), found.end(), wanted));
            table = BlankTable(pattern, n + blanks);
            if (WriteNames(table, found, wanted) == 0) RaiseError(Failure::FileNotFound);
            return 0;
        },
        0);
    return table;
}

// A symbolic link stands at a name given in full (no wildcard), whatever it
// points at: nothing, a folder, a pipe.
bool LinkAt(const std::string& name) {
    const std::string text = TrimTrailingBlanks(name);
    if (HasWildcard(text)) return false;
    try {
        struct stat info {};
        return ::lstat(Drive().HostPath(text).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    } catch (const PlatformError&) {
        return false;
    }
}

}  // namespace

int FileExists(const std::string& name) {
    return Guarded(
        [&] {
            const auto found = Find(name);
            // A link at the name stands where a file would be written: for
            // the questions that protect a file, it is one.
            return std::any_of(found.begin(), found.end(), IsFile) || LinkAt(name) ? -1 : 0;
        },
        0);
}

// How many entries the pattern names that are of the kind; 0 on a failure.
template <class Kind>
int CountOf(const std::string& pattern, Kind&& kind) {
    return Guarded(
        [&] {
            const auto found = Find(pattern);
            return static_cast<int>(std::count_if(found.begin(), found.end(), kind));
        },
        0);
}

int CountFiles(const std::string& pattern) { return CountOf(pattern, IsFile); }

int CountDirectories(const std::string& pattern) { return CountOf(pattern, IsPlainSubDirectory); }

void ReadFileNames(NameTable& table) {
    Guarded(
        [&] {
            if (table.entries.empty()) RaiseError(Failure::BadFileName);
            const auto found = Find(table.entries[0]);
            if (std::none_of(found.begin(), found.end(), IsFile)) RaiseError(Failure::FileNotFound);
            WriteNames(table, found, IsFile);
            return 0;
        },
        0);
}

void ReadDirectoryNames(NameTable& table) {
    Guarded(
        [&] {
            if (table.entries.empty()) RaiseError(Failure::BadFileName);
            const auto found = Find(table.entries[0]);
            const int written = WriteNames(table, found, IsPlainSubDirectory);
            if (written == 0 && helperError == 0) helperError = Failure::FileNotFound;
            return 0;
        },
        0);
}

NameTable FileNameTable(const std::string& pattern, int blanks) { return TableOfNames(pattern, blanks, IsFile); }

NameTable DirectoryNameTable(const std::string& pattern, int blanks) {
    return TableOfNames(pattern, blanks, IsPlainSubDirectory);
}

void SortNames(NameTable& table, int first, int count, bool descending) {
    // Only entries that the table has are sorted.
    first = std::max(first, 0);
    const int last = std::min(first + count - 1, table.LastIndex());
    if (last - first < 1) return;
    if (table.hostNames.size() < table.entries.size()) table.hostNames.resize(table.entries.size());
    auto& entries = table.entries;
    auto before = [descending](const std::string& a, const std::string& b) {
        return descending ? b < a : a < b;
    };
    auto exchange = [&](int a, int b) {
        std::swap(entries[a], entries[b]);
        std::swap(table.hostNames[a], table.hostNames[b]);
    };
    // Quicksort without recursion: the middle entry of each range is the
    // pivot; the left part is sorted next, each right part waits on the stack.
    std::vector<std::pair<int, int>> stack{{first, last}};
    while (!stack.empty()) {
        auto [left, right] = stack.back();
        stack.pop_back();
        while (left < right) {
            const std::string pivot = entries[left + (right - left) / 2];
            int i = left;
            int j = right;
            while (i <= j) {
                while (before(entries[i], pivot)) ++i;
                while (before(pivot, entries[j])) --j;
                if (i <= j) {
                    if (i != j) exchange(i, j);
                    ++i;
                    --j;
                }
            }
            if (i < right) stack.emplace_back(i, right);
            right = j;
        }
    }
}

int FindInNames(const NameTable& table, int first, int count, const std::string& text) {
    const std::string wanted = UpperAscii(text);
    for (int position = 0; position <= count; ++position) {
        const int index = first + position;
        if (index < 0) continue;
        if (index > table.LastIndex()) break;
        const std::string& entry = table.entries[index];
        if (entry.size() < wanted.size()) continue;
        for (std::size_t start = 0; start + wanted.size() <= entry.size(); ++start) {
            bool matches = true;
            for (std::size_t k = 0; k < wanted.size() && matches; ++k)
                matches = wanted[k] == '?' || wanted[k] == UpperAscii(entry[start + k]);
            if (matches) return position;
        }
    }
    return -1;
}

int IsValidPathName(const std::string& name) {
    if (!LengthAllowed(name)) return 0;
    const std::string forbidden = "\"/[]*?|<>+=;,";
    int dots = 0;
    bool afterDot = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char character = name[i];
        const auto code = static_cast<unsigned char>(character);
        if (code <= 32 || forbidden.find(character) != std::string::npos) return 0;
        // ":" only as the second character, after a drive letter.
        if (character == ':' && (i != 1 || !HasDrivePrefix(name))) return 0;
        if (character == '.') {
            if (i == 0 || name[i - 1] == '\\' || name[i - 1] == ':') return 0;
            if (++dots > 1) return 0;
            afterDot = true;
        }
        if (character == '\\') {
            // Only the last part of a path may have an extension.
            if (afterDot) return 0;
            if (i > 0 && name[i - 1] == '\\') return 0;
        }
    }
    if (name.back() == ':' || name.back() == '\\') return 0;
    return -1;
}

void ChangeDirectoryQuiet(const std::string& path) {
    Guarded(
        [&] {
            if (!LengthAllowed(path)) RaiseError(Failure::BadFileName);
            Drive().ChangeDirectory(TrimTrailingBlanks(path));
            return 0;
        },
        0);
}

int HelperFailed() { return helperError != 0 ? -1 : 0; }

int HelperError() { return helperError; }

}  // namespace pv
