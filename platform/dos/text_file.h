// One open disc text file. Lines are written with CR LF; a line read ends at
// CR LF, LF or CR, and a last line without an end is still a line. Host
// failures raise the numbers of the failure table (61 disc full, 70/75
// refused, 53/76 not found, 57 I/O error).
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace pv {

enum class FileMode { Input, Output };

// The longest text the program stores, as on DOS: a line read from a file or
// assembled from the Parvane's bytes may be this long and no longer.
inline constexpr std::size_t LongestText = 32767;

// Opens a host file for writing so that only a plain file of that name is
// ever written: a symbolic link at the name (dangling or not) is never
// followed, a pipe, device or folder is refused before anything is cut, and
// an existing file without write permission is refused whoever runs the
// program. `empty` cuts an existing file to nothing (after those checks); a
// file with other names (hard links) is never cut: its name here is taken
// away and a new file made at it, so every other name keeps the old content.
// Otherwise writing goes on at its end, and a file with other names is
// refused. A missing file is created. With `onlyNew`, anything at the name
// (a file included) is left alone and refused with EEXIST. Gives the
// descriptor, or none with the host's errno in `error` (EACCES for each of
// the refusals above).
UniqueFd OpenForWriting(const std::filesystem::path& hostPath, bool empty, int& error, bool onlyNew = false);

// Renames without replacing anything that stands at the new name; on a file
// system that cannot promise that, a plain rename (callers have looked
// first). Gives 0 or the host's errno.
int RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes all the bytes, going on after interruptions; gives 0 or the host's
// errno (ENOSPC when the system takes no byte).
int WriteAll(int fd, const char* bytes, std::size_t size);

// Which file an open descriptor is, whatever the path it was opened by:
// two names of one file (a hard link, a symbolic link, "./x" and "x") are
// the same file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the entry at a path, not followed when it is a link, and
// how many names its file has; false when nothing is there.
bool IdentityAt(const std::filesystem::path& hostPath, FileIdentity& identity, std::uint64_t& links);

// The lines of a file read through a large buffer, without a system call
// per line: a line ends at CR LF, LF or CR, a last line without an end is
// still a line, and a Ctrl-Z that is the stream's last byte (the DOS
// editors' end mark) is dropped. Raises 14 for a line longer than
// LongestText (no more than that is kept) and 57 when reading fails.
class LineReader {
public:
    explicit LineReader(UniqueFd fd);
    // The next line, valid until the next call; false at the end.
    bool Next(std::string_view& line);
    bool AtEnd();
    // The bytes of the lines given so far, their ends included.
    std::uint64_t BytesRead() const { return consumed_; }
    // The file's size when it is a plain file, else 0 (a pipe).
    std::uint64_t Size() const { return size_; }
    FileIdentity Identity() const { return identity_; }

private:
    bool Fill();  // more bytes after the unread ones; false at the stream's end
    UniqueFd fd_;
    std::string buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool streamEnded_ = false;
    std::uint64_t consumed_ = 0;
    std::uint64_t size_ = 0;
    FileIdentity identity_;
};

class TextFile {
public:
    static std::unique_ptr<TextFile> Open(const std::filesystem::path& hostPath, FileMode mode);
    // Standard input, read as a text file (a pipe or a file).
    static std::unique_ptr<TextFile> StandardInput();
    // A text made in memory (a timeline's EDL), read as a file of that size.
    static std::unique_ptr<TextFile> FromText(const std::string& text);
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // The next line. A Ctrl-Z that is the file's last byte (the DOS editors'
    // end mark) is dropped; any other is data. 62 past the end, 54 on an
    // output file, 14 for a line longer than LongestText (no more than that
    // is read).
    std::string ReadLine();
    void WriteLine(const std::string& text);   // text + CR LF, flushed to the disc at once; 54 on an input file
    // Each text + CR LF, in one write: what one pass of an upload received.
    // A short write (a full disc) keeps the whole lines that landed and no
    // part of the next; `stored` (when given) tells how many, also when the
    // failure is raised.
    void WriteLines(const std::vector<std::string>& texts, std::size_t* stored = nullptr);
    bool AtEnd();
    void Close();                              // raises 61/57 when the last bytes cannot be written
    // An input file's reader (its position and size); null for output.
    LineReader* Reader() const { return reader_.get(); }
    FileIdentity Identity() const { return identity_; }

private:
    struct CloseStream {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    using FilePointer = std::unique_ptr<std::FILE, CloseStream>;
    TextFile(FilePointer file, FileMode mode) : file_(std::move(file)), mode_(mode) {}
    TextFile(FilePointer file, FileMode mode, FileIdentity identity)
        : file_(std::move(file)), mode_(mode), identity_(identity) {}
    explicit TextFile(std::unique_ptr<LineReader> reader)
        : reader_(std::move(reader)), mode_(FileMode::Input), identity_(reader_->Identity()) {}
    FilePointer file_;                    // output
    std::unique_ptr<LineReader> reader_;  // input
    FileMode mode_;
    FileIdentity identity_;
};

}  // namespace pv
