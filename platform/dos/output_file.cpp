/*
 * Decides whether a name may be written and puts new content there whole. The run's files are kept
 * as device and inode pairs in one list for the process, which LookAtOutput consults after looking
 * at the entry itself. WriteWholeFile joins the parts: look, Begin, write to Fd(), Commit. A
 * Replacement that reaches neither Commit nor KeepBeside removes its temporary when it is
 * destroyed.
 */
#include "platform/dos/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

namespace pv {

namespace fs = std::filesystem;

namespace {

std::vector<FileIdentity>& RunFiles() {
    static std::vector<FileIdentity> files;
    return files;
}

FileIdentity IdentityOfStat(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

// A file reached by two names has one identity, so it is listed once.
void AddRunFile(const FileIdentity& identity) {
    if (!IsRunFile(identity)) RunFiles().push_back(identity);
}

bool IsRunFile(const FileIdentity& identity) {
    const auto& files = RunFiles();
    return std::find(files.begin(), files.end(), identity) != files.end();
}

void ForgetRunFiles() { RunFiles().clear(); }

bool AddRunInput(const fs::path& hostPath) {
    struct stat info {};
    // stat follows links, so the file that will really be read is listed, not the link to it.
    if (::stat(hostPath.c_str(), &info) != 0) return false;
    AddRunFile(IdentityOfStat(info));
    return true;
}

void AddRunOutput(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) == 0) AddRunFile(IdentityOfStat(info));
}

OutputLook LookAtOutput(const fs::path& hostPath, bool ownsName) {
    OutputLook look;
    struct stat info {};
    // Any lstat failure leaves the verdict Missing; in WriteWholeFile the open in Begin then
    // reports what stands in the way.
    if (::lstat(hostPath.c_str(), &info) != 0) return look;
    look.identity = IdentityOfStat(info);
    look.links = static_cast<std::uint64_t>(info.st_nlink);
    // The kinds come first, since the run list and the permission bits matter only for plain
    // files. RunFile is tested before ReadOnly, so a write-protected input reads "File already
    // open". With ownsName, a run file with 2 links passes on to the permission test, one with 1
    // link is refused.
    if (S_ISLNK(info.st_mode)) look.verdict = OutputVerdict::Link;
    else if (S_ISDIR(info.st_mode)) look.verdict = OutputVerdict::Folder;
    else if (S_ISFIFO(info.st_mode)) look.verdict = OutputVerdict::Pipe;
    else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) look.verdict = OutputVerdict::Device;
    else if (S_ISSOCK(info.st_mode)) look.verdict = OutputVerdict::Socket;
    else if (IsRunFile(look.identity) && !(ownsName && look.links > 1)) look.verdict = OutputVerdict::RunFile;
    else if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) look.verdict = OutputVerdict::ReadOnly;
    else look.verdict = OutputVerdict::Plain;
    return look;
}

bool OutputRefused(OutputVerdict verdict) {
    return verdict != OutputVerdict::Missing && verdict != OutputVerdict::Plain;
}

std::string OutputRefusalText(OutputVerdict verdict) {
    switch (verdict) {
    case OutputVerdict::Link: return "is a symbolic link, never written through";
    case OutputVerdict::Folder: return "is a folder";
    case OutputVerdict::Pipe: return "is a pipe (FIFO)";
    case OutputVerdict::Device: return "is a device";
    case OutputVerdict::Socket: return "is a socket";
    case OutputVerdict::ReadOnly: return "is read-only";
    case OutputVerdict::RunFile: return "File already open";
    case OutputVerdict::Missing:
    case OutputVerdict::Plain: break;
    }
    return {};
}

// ---------------------------------------------------------------- replacement

int Replacement::Begin(const fs::path& target) {
    // A second Begin on the same object first drops the temporary of the one before.
    Abandon();
    target_ = target;
    // A bare name such as LIST.TXT has an empty parent path, which stands for the current folder.
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // A name no other file has, in the target's folder (a rename works only
    // within one file system), and one that a DOS name can say.
    auto seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                (static_cast<std::uint64_t>(::getpid()) << 20);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        char name[16];
        // Six hex digits from 24 bits of the seed make names like PV00A1F3.TMP: 8 characters, a
        // dot and 3, so 13 bytes with the NUL.
        std::snprintf(name, sizeof name, "PV%06X.TMP", static_cast<unsigned>((seed >> 33) & 0xFFFFFF));
        const fs::path candidate = folder / name;
        UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        // Only a taken name is worth another try; a missing folder or a full disc would fail the
        // same way each time.
        if (fd.Get() < 0 && errno == EEXIST) continue;
        if (fd.Get() < 0) return errno;
        // The new content keeps the permissions of the file it replaces.
        struct stat old {};
        // fchmod is not narrowed by the umask as the 0666 above is. lstat keeps a link's target
        // out of it: only a plain file at the name passes on its mode.
        if (::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd.Get(), old.st_mode & 07777);
        fd_ = std::move(fd);
        temporary_ = candidate;
        return 0;
    }
    return EEXIST;
}

int Replacement::Commit(bool overOld) {
    if (temporary_.empty()) return ENOENT;
    // The close comes before the rename, so an error it reports still leaves the old file in
    // place.
    int error = fd_.Close();
    if (error == 0 && overOld && ::rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
    if (error == 0 && !overOld) error = RenameWithoutReplacing(temporary_, target_);
    if (error != 0) {
        // The error is already held in a local, so the unlink in Abandon cannot change what is
        // returned.
        Abandon();
        return error;
    }
    // With the name cleared, the destructor's Abandon finds nothing to unlink.
    temporary_.clear();
    return 0;
}

fs::path Replacement::KeepBeside() {
    if (temporary_.empty()) return {};
    fd_.Close();
    const std::string stem = target_.stem().string();
    const std::string extension = target_.extension().string();
    // For LIST.TXT the names tried are LIST-cut.TXT, LIST-cut2.TXT and so on up to
    // LIST-cut999.TXT.
    for (int number = 1; number < 1000; ++number) {
        const std::string suffix = number == 1 ? "-cut" : "-cut" + std::to_string(number);
        const fs::path kept = target_.parent_path() / (stem + suffix + extension);
        struct stat info {};
        // This look is needed besides the rename: where the file system cannot refuse to replace,
        // RenameWithoutReplacing falls back to a plain rename, which would overwrite.
        if (::lstat(kept.c_str(), &info) == 0) continue;
        if (RenameWithoutReplacing(temporary_, kept) == 0) {
            temporary_.clear();
            return kept;
        }
    }
    Abandon();
    return {};
}

void Replacement::Abandon() {
    fd_.Reset();
    // An empty name means nothing is pending, so Abandon may run any number of times.
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

int WriteWholeFile(const fs::path& target, const std::string& text, bool replace) {
    const OutputLook look = LookAtOutput(target);
    // ETXTBSY marks one of the run's own files, the same code OpenForWriting gives for it.
    if (OutputRefused(look.verdict)) return look.verdict == OutputVerdict::RunFile ? ETXTBSY : EACCES;
    if (look.verdict == OutputVerdict::Plain && !replace) return EEXIST;
    Replacement replacement;
    if (const int error = replacement.Begin(target); error != 0) return error;
    // Returning early destroys replacement, which removes the half-written temporary; the target
    // has not been touched yet.
    if (const int error = WriteAll(replacement.Fd(), text.data(), text.size()); error != 0) return error;
    // Where nothing was, nothing is replaced that came meanwhile.
    return replacement.Commit(look.verdict != OutputVerdict::Missing);
}

}  // namespace pv
