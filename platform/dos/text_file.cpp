#include "platform/dos/text_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/dos/output_file.h"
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
    // One of the run's own files (an input, the wire log) under another
    // name is never written: a file that is replaced by design (emptied,
    // with other names) gets a new file at this name below instead.
    const FileIdentity identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    if (S_ISREG(info.st_mode) && !created && IsRunFile(identity) && !(empty && info.st_nlink > 1)) {
        error = ETXTBSY;
        return UniqueFd();
    }
    // A file without write permission is read-only, also for a user (root)
    // whom the system would let write it: as on DOS, it is refused. A file
    // with another hard link is refused too when it would be written on at
    // its end: that would change the file under its other name.
    if (!S_ISREG(info.st_mode) || (!created && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) ||
        (!created && !empty && info.st_nlink > 1)) {
        error = EACCES;
        return UniqueFd();
    }
    // Cutting a file that has other names would cut them all: this name
    // gets a new file instead, made as above.
    if (empty && !created && info.st_nlink > 1) {
        if (::unlink(hostPath.c_str()) != 0) {
            error = errno;
            return UniqueFd();
        }
        fd = UniqueFd(::open(hostPath.c_str(), common | O_CREAT | O_EXCL, 0666));
        if (fd.Get() < 0) {
            error = (errno == ELOOP || errno == EEXIST) ? EACCES : errno;
            return UniqueFd();
        }
        created = true;
    }
    if (empty && !created && ::ftruncate(fd.Get(), 0) != 0) {
        error = errno;
        return UniqueFd();
    }
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    error = 0;
    return fd;
}

bool IdentityAt(const std::filesystem::path& hostPath, FileIdentity& identity, std::uint64_t& links) {
    struct stat info {};
    if (::lstat(hostPath.c_str(), &info) != 0) return false;
    identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    links = static_cast<std::uint64_t>(info.st_nlink);
    return true;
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

// ---------------------------------------------------------------- reading lines

namespace {
constexpr std::size_t ReadChunk = 1 << 16;
}

LineReader::LineReader(UniqueFd fd) : fd_(std::move(fd)) {
    struct stat info {};
    if (::fstat(fd_.Get(), &info) == 0) {
        identity_ = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
        if (S_ISREG(info.st_mode)) size_ = static_cast<std::uint64_t>(info.st_size);
    }
}

bool LineReader::Fill() {
    if (streamEnded_) return false;
    // The unread bytes go to the front; the buffer never holds more than
    // one line of the longest kind and one chunk.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        end_ -= start_;
        start_ = 0;
    }
    buffer_.resize(end_ + ReadChunk);
    for (;;) {
        const ssize_t count = ::read(fd_.Get(), buffer_.data() + end_, ReadChunk);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) RaiseError(Failure::DeviceIoError);
        buffer_.resize(end_ + static_cast<std::size_t>(count));
        if (count == 0) {
            streamEnded_ = true;
            // A final Ctrl-Z is the end mark, never a byte of a line.
            if (end_ > start_ && buffer_[end_ - 1] == static_cast<char>(EndOfFileMark)) {
                --end_;
                ++consumed_;
            }
            return false;
        }
        end_ += static_cast<std::size_t>(count);
        return true;
    }
}

bool LineReader::AtEnd() {
    while (start_ == end_)
        if (!Fill()) return start_ == end_;
    // One byte left that may still turn out to be the end mark.
    if (end_ - start_ == 1 && buffer_[start_] == static_cast<char>(EndOfFileMark) && !streamEnded_) {
        Fill();
        return start_ == end_;
    }
    return false;
}

bool LineReader::Next(std::string_view& line) {
    if (AtEnd()) return false;
    std::size_t scanned = start_;
    for (;;) {
        // The first CR or LF: the first LF, then a CR before it.
        const char* const from = buffer_.data() + scanned;
        const std::size_t length = end_ - scanned;
        const void* const lf = std::memchr(from, '\n', length);
        const std::size_t toLf = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - from) : length;
        const void* const cr = std::memchr(from, '\r', toLf);
        const std::size_t at = scanned + (cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - from) : toLf);
        // The line that outgrows the text store fails the moment it does.
        if (at - start_ > LongestText) RaiseError(Failure::OutOfStringSpace);
        if (at < end_) {
            // A CR at the end of what is read may have its LF still to come.
            if (buffer_[at] == '\r' && at + 1 == end_ && !streamEnded_) {
                const std::size_t offset = at - start_;
                Fill();
                scanned = start_ + offset;
                continue;
            }
            std::size_t next = at + 1;
            if (buffer_[at] == '\r' && next < end_ && buffer_[next] == '\n') ++next;
            line = std::string_view(buffer_.data() + start_, at - start_);
            consumed_ += next - start_;
            start_ = next;
            return true;
        }
        const std::size_t offset = at - start_;
        if (!Fill()) {
            // A last line without its end is a line all the same.
            line = std::string_view(buffer_.data() + start_, end_ - start_);
            consumed_ += end_ - start_;
            start_ = end_;
            return true;
        }
        scanned = start_ + offset;
    }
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
        return std::unique_ptr<TextFile>(new TextFile(std::make_unique<LineReader>(std::move(fd))));
    }
    struct stat info {};
    FileIdentity identity;
    if (::fstat(fd.Get(), &info) == 0)
        identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    FilePointer file(::fdopen(fd.Get(), "wb"));
    if (!file) RaiseError(errno == ENOMEM ? Failure::OutOfMemory : Failure::TooManyFiles);
    fd.Release();
    // The constructor is private (only Open makes one), so make_unique cannot reach it;
    // the object is owned from the moment it exists, and the file until then.
    return std::unique_ptr<TextFile>(new TextFile(std::move(file), mode, identity));
}

std::unique_ptr<TextFile> TextFile::StandardInput() {
    UniqueFd fd(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
    if (fd.Get() < 0) RaiseError(Failure::BadFileNameOrNumber);
    return std::unique_ptr<TextFile>(new TextFile(std::make_unique<LineReader>(std::move(fd))));
}

std::unique_ptr<TextFile> TextFile::FromText(const std::string& text) {
    UniqueFd fd(::memfd_create("pvzade-text", MFD_CLOEXEC));
    if (fd.Get() < 0) RaiseError(errno == ENOMEM ? Failure::OutOfMemory : Failure::TooManyFiles);
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(fd.Get(), text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) RaiseError(Failure::OutOfMemory);
        done += static_cast<std::size_t>(written);
    }
    if (::lseek(fd.Get(), 0, SEEK_SET) != 0) RaiseError(Failure::DeviceIoError);
    return std::unique_ptr<TextFile>(new TextFile(std::make_unique<LineReader>(std::move(fd))));
}

std::string TextFile::ReadLine() {
    if (!reader_) RaiseError(Failure::BadFileMode);
    std::string_view line;
    if (!reader_->Next(line)) RaiseError(Failure::InputPastEnd);
    return std::string(line);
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

void TextFile::WriteLines(const std::vector<std::string>& texts, std::size_t* stored) {
    if (stored) *stored = 0;
    if (!file_ || mode_ != FileMode::Output) RaiseError(Failure::BadFileMode);
    std::string bytes;
    for (const std::string& text : texts) {
        bytes += text;
        bytes += "\r\n";
    }
    const int fd = ::fileno(file_.get());
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    std::size_t landed = 0;
    int error = 0;
    while (landed < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + landed, bytes.size() - landed);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            error = count < 0 ? errno : ENOSPC;
            break;
        }
        landed += static_cast<std::size_t>(count);
    }
    if (error == 0) {
        if (stored) *stored = texts.size();
        return;
    }
    // A short write says how many bytes landed: the whole lines among them
    // stay, the part of a line after them goes.
    std::size_t whole = 0;
    std::size_t kept = 0;
    for (const std::string& text : texts) {
        if (kept + text.size() + 2 > landed) break;
        kept += text.size() + 2;
        ++whole;
    }
    if (kept < landed && (start < 0 || ::ftruncate(fd, start + static_cast<off_t>(kept)) != 0)) {
        // The part line could not be taken away: nothing of the batch is promised.
        whole = 0;
    }
    if (start >= 0) ::lseek(fd, start + static_cast<off_t>(kept), SEEK_SET);
    if (stored) *stored = whole;
    RaiseError(FailureForWrite(error));
}

bool TextFile::AtEnd() { return !reader_ || reader_->AtEnd(); }

void TextFile::Close() {
    reader_.reset();
    if (!file_) return;
    if (std::fclose(file_.release()) != 0) RaiseError(FailureForWrite(errno));
}

}  // namespace pv
