// File-system queries for the pick lists, the name entry and the start-up.
// They never raise an error and never show anything: every failure is an
// ordinary result, with a number left in HelperError.
#pragma once

#include <string>
#include <vector>

namespace pv {

// Entry 0: the search pattern; entries 1..n: names padded to 12 characters.
// hostNames[i] keeps the real host name behind entry i (empty for entries
// that are not files or directories: " New File", ".." ...).
struct NameTable {
    std::vector<std::string> entries;
    std::vector<std::string> hostNames;
    explicit NameTable(int lastIndex = 0) : entries(lastIndex + 1), hostNames(lastIndex + 1) {}
    int LastIndex() const { return static_cast<int>(entries.size()) - 1; }
};

int FileExists(const std::string& name);          // -1 when a file matches, else 0
int CountFiles(const std::string& pattern);
int CountDirectories(const std::string& pattern);  // plain sub-directories only
void ReadFileNames(NameTable& table);
void ReadDirectoryNames(NameTable& table);
// The table a pick list shows, from one read of the folder (counting and
// then reading would read it twice): entry 0 the pattern, entries 1..n the
// names ReadFileNames (ReadDirectoryNames) writes for it, then `blanks`
// entries of 12 blanks for the list's own entries. HelperError as the
// reading helper leaves it.
NameTable FileNameTable(const std::string& pattern, int blanks);
NameTable DirectoryNameTable(const std::string& pattern, int blanks);
void SortNames(NameTable& table, int first, int count, bool descending);
int FindInNames(const NameTable& table, int first, int count, const std::string& text);
int IsValidPathName(const std::string& name);       // -1 valid, 0 not
void ChangeDirectoryQuiet(const std::string& path);
int HelperFailed();                                  // -1 when HelperError is not 0
int HelperError();

}  // namespace pv
