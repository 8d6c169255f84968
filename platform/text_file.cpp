#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform_error.h"

namespace pv {

namespace {

// DOS editors end a text file with Ctrl-Z. Only a final one is such a mark:
// elsewhere it is a byte of a line like any other (a list line may hold it).
constexpr int EndOfFileMark = 0x1A;

int FailureForOpen(int error, FileMode mode) {
    switch (error) {
    case ENOENT:
        return mode == FileMode::Input ? Failure::FileNotFound : Failure::PathNotFound;
    case ENOTDIR:
        return Failure::PathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
        return Failure::PathFileAccessError;
    case EROFS:
        return Failure::PermissionDenied;
    case ENOSPC:
    case EDQUOT:
        return Failure::DiskFull;
    case EMFILE:
    case ENFILE:
        return Failure::TooManyFiles;
    case ENAMETOOLONG:
        return Failure::BadFileName;
    case ENOMEM:
        return Failure::OutOfMemory;
    case EIO:
        return Failure::DeviceIoError;
    default:
        return Failure::PathFileAccessError;
    }
}

int FailureForWrite(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return Failure::DiskFull;
    case EROFS:
        return Failure::PermissionDenied;
    default:
        return Failure::DeviceIoError;
    }
}

}  // namespace

std::unique_ptr<TextFile> TextFile::Open(const std::filesystem::path& hostPath, FileMode mode) {
    if (mode == FileMode::Output) {
        // A file without write permission is read-only, also for a user
        // (root) whom the system would let write it: as on DOS, it is refused.
        struct stat existing {};
        if (::stat(hostPath.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
            (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            RaiseError(Failure::PathFileAccessError);
    }
    // Non-blocking while opening, so that a pipe in the folder cannot hang
    // the program; only plain files are text files.
    const int flags = mode == FileMode::Input ? (O_RDONLY | O_NONBLOCK) : (O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK);
    const int fd = ::open(hostPath.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) RaiseError(FailureForOpen(errno, mode));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        RaiseError(Failure::PathFileAccessError);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, mode == FileMode::Input ? "rb" : "wb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        RaiseError(error == ENOMEM ? Failure::OutOfMemory : Failure::TooManyFiles);
    }
    // The constructor is private (only Open makes one), so make_unique cannot reach it;
    // the object is owned from the moment it exists.
    return std::unique_ptr<TextFile>(new TextFile(file, mode));
}

TextFile::~TextFile() {
    if (file_) std::fclose(file_);
}

std::string TextFile::ReadLine() {
    if (!file_ || mode_ != FileMode::Input) RaiseError(Failure::BadFileMode);
    if (AtEnd()) RaiseError(Failure::InputPastEnd);
    std::string line;
    for (;;) {
        const int character = std::getc(file_);
        if (character == EOF) {
            if (std::ferror(file_)) RaiseError(Failure::DeviceIoError);
            return line;  // a last line without its end is a line all the same
        }
        if (character == '\n') return line;
        if (character == '\r') {
            const int next = std::getc(file_);
            if (next != '\n' && next != EOF) std::ungetc(next, file_);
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
    const int fd = ::fileno(file_);
    const off_t lineStart = ::lseek(fd, 0, SEEK_CUR);
    const std::string bytes = text + "\r\n";
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            const int error = count < 0 ? errno : ENOSPC;
            // A full disc keeps every line written before, and no half line.
            if (lineStart >= 0 && ::ftruncate(fd, lineStart) == 0) ::lseek(fd, lineStart, SEEK_SET);
            RaiseError(FailureForWrite(error));
        }
        written += static_cast<std::size_t>(count);
    }
}

bool TextFile::AtEnd() {
    if (!file_ || mode_ != FileMode::Input) return true;
    const int character = std::getc(file_);
    if (character == EOF) {
        if (std::ferror(file_)) RaiseError(Failure::DeviceIoError);
        return true;
    }
    // A final end mark is taken here, so that it never makes a line.
    if (character == EndOfFileMark && TookLastByte()) return true;
    std::ungetc(character, file_);
    return false;
}

bool TextFile::TookLastByte() {
    struct stat info {};
    const off_t position = ::ftello(file_);
    if (position < 0 || ::fstat(::fileno(file_), &info) != 0) RaiseError(Failure::DeviceIoError);
    return position >= info.st_size;
}

void TextFile::Close() {
    if (!file_) return;
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) RaiseError(FailureForWrite(errno));
}

}  // namespace pv
