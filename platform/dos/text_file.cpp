#include "platform/dos/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/host_errors.h"
#include "platform/platform_error.h"

namespace pv {

namespace {

// DOS editors end a text file with Ctrl-Z. Only a final one is such a mark:
// elsewhere it is a byte of a line like any other (a list line may hold it).
constexpr int EndOfFileMark = 0x1A;

int FailureForOpen(int error, FileMode mode) {
    return FailureForHostError(error, mode == FileMode::Input ? HostOperation::OpenForReading : HostOperation::Create);
}

int FailureForWrite(int error) { return FailureForHostError(error, HostOperation::Write); }

}  // namespace

UniqueFd OpenForWriting(const std::filesystem::path& hostPath, bool empty, int& error, bool onlyNew) {
    // Non-blocking while opening, so that a pipe at the name cannot hang the
    // program; O_NOFOLLOW, so that a link there is refused, not followed.
    const int common = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (empty ? 0 : O_APPEND);
    UniqueFd fd;
    bool created = false;
    // Made new when nothing stands there (O_EXCL does not follow a link
    // either); else the entry that is there, opened as itself. Twice, in
    // case the entry goes between the two opens.
    for (int attempt = 0; attempt < 2 && fd.Get() < 0; ++attempt) {
        fd = UniqueFd(::open(hostPath.c_str(), common | O_CREAT | O_EXCL, 0666));
        created = fd.Get() >= 0;
        if (fd.Get() < 0 && errno == EEXIST && onlyNew) break;
        if (fd.Get() < 0 && errno == EEXIST) fd = UniqueFd(::open(hostPath.c_str(), common));
        if (fd.Get() < 0 && errno != ENOENT) break;
    }
    if (fd.Get() < 0) {
        // ELOOP: a link; ENXIO: a pipe nobody reads; EISDIR: a folder.
        error = (errno == ELOOP || errno == ENXIO || errno == EISDIR) ? EACCES : errno;
        return UniqueFd();
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        error = errno;
        return UniqueFd();
    }
    // A file without write permission is read-only, also for a user (root)
    // whom the system would let write it: as on DOS, it is refused. A file
    // with another hard link is refused too: writing it would change the
    // file under its other name.
    if (!S_ISREG(info.st_mode) || (!created && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) ||
        (!created && info.st_nlink > 1)) {
        error = EACCES;
        return UniqueFd();
    }
    if (empty && !created && ::ftruncate(fd.Get(), 0) != 0) {
        error = errno;
        return UniqueFd();
    }
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    error = 0;
    return fd;
}

int RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int WriteAll(int fd, const char* bytes, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        const ssize_t count = ::write(fd, bytes + written, size - written);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return errno;
        if (count == 0) return ENOSPC;
        written += static_cast<std::size_t>(count);
    }
    return 0;
}

std::unique_ptr<TextFile> TextFile::Open(const std::filesystem::path& hostPath, FileMode mode) {
    UniqueFd fd;
    if (mode == FileMode::Output) {
        int error = 0;
        fd = OpenForWriting(hostPath, true, error);
        if (fd.Get() < 0) RaiseError(FailureForOpen(error, mode));
    } else {
        // Reading follows a link: opening the file it names is the job. Only
        // plain files are text files, and a pipe must not hang the program.
        fd = UniqueFd(::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (fd.Get() < 0) RaiseError(FailureForOpen(errno, mode));
        struct stat info {};
        if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) RaiseError(Failure::PathFileAccessError);
        ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    }
    FilePointer file(::fdopen(fd.Get(), mode == FileMode::Input ? "rb" : "wb"));
    if (!file) RaiseError(errno == ENOMEM ? Failure::OutOfMemory : Failure::TooManyFiles);
    fd.Release();
    // The constructor is private (only Open makes one), so make_unique cannot reach it;
    // the object is owned from the moment it exists, and the file until then.
    return std::unique_ptr<TextFile>(new TextFile(std::move(file), mode));
}

std::string TextFile::ReadLine() {
    if (!file_ || mode_ != FileMode::Input) RaiseError(Failure::BadFileMode);
    if (AtEnd()) RaiseError(Failure::InputPastEnd);
    std::string line;
    for (;;) {
        const int character = std::getc(file_.get());
        if (character == EOF) {
            if (std::ferror(file_.get())) RaiseError(Failure::DeviceIoError);
            return line;  // a last line without its end is a line all the same
        }
        if (character == '\n') return line;
        if (character == '\r') {
            const int next = std::getc(file_.get());
            if (next != '\n' && next != EOF) std::ungetc(next, file_.get());
            return line;
        }
        if (character == EndOfFileMark && TookLastByte()) return line;
        // A file without line ends is never read whole into memory: the line
        // that outgrows the text store fails the moment it does.
        if (line.size() == LongestText) RaiseError(Failure::OutOfStringSpace);
        line += static_cast<char>(character);
    }
}

void TextFile::WriteLine(const std::string& text) {
    if (!file_ || mode_ != FileMode::Output) RaiseError(Failure::BadFileMode);
    // Straight to the system, line by line: a program that is killed keeps
    // every complete line, and stdio never holds bytes that a later close
    // would try again.
    const int fd = ::fileno(file_.get());
    const off_t lineStart = ::lseek(fd, 0, SEEK_CUR);
    const std::string bytes = text + "\r\n";
    if (const int error = WriteAll(fd, bytes.data(), bytes.size()); error != 0) {
        // A full disc keeps every line written before, and no half line.
        if (lineStart >= 0 && ::ftruncate(fd, lineStart) == 0) ::lseek(fd, lineStart, SEEK_SET);
        RaiseError(FailureForWrite(error));
    }
}

void TextFile::WriteLines(const std::vector<std::string>& texts) {
    if (!file_ || mode_ != FileMode::Output) RaiseError(Failure::BadFileMode);
    std::string bytes;
    for (const std::string& text : texts) {
        bytes += text;
        bytes += "\r\n";
    }
    const int fd = ::fileno(file_.get());
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    const int error = WriteAll(fd, bytes.data(), bytes.size());
    if (error == 0) return;
    // Back to where the batch began, then line by line, so that the line
    // that fails is found and every whole line before it stays.
    if (start < 0 || ::ftruncate(fd, start) != 0 || ::lseek(fd, start, SEEK_SET) != start)
        RaiseError(FailureForWrite(error));
    for (const std::string& text : texts) WriteLine(text);
}

bool TextFile::AtEnd() {
    if (!file_ || mode_ != FileMode::Input) return true;
    const int character = std::getc(file_.get());
    if (character == EOF) {
        if (std::ferror(file_.get())) RaiseError(Failure::DeviceIoError);
        return true;
    }
    // A final end mark is taken here, so that it never makes a line.
    if (character == EndOfFileMark && TookLastByte()) return true;
    std::ungetc(character, file_.get());
    return false;
}

bool TextFile::TookLastByte() {
    struct stat info {};
    const off_t position = ::ftello(file_.get());
    if (position < 0 || ::fstat(::fileno(file_.get()), &info) != 0) RaiseError(Failure::DeviceIoError);
    return position >= info.st_size;
}

void TextFile::Close() {
    if (!file_) return;
    if (std::fclose(file_.release()) != 0) RaiseError(FailureForWrite(errno));
}

}  // namespace pv
