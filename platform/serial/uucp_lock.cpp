#include "platform/serial/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/unique_fd.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

// A lock file is a PID and a newline; anything longer is not a lock.
constexpr std::size_t LongestLock = 64;
// Links looked at in each of /dev/serial/by-id and by-path.
constexpr std::size_t LinksLooked = 1000;

// The PID of a text lock: ASCII digits with blanks around them, a newline
// after them.
std::optional<pid_t> TextPid(const std::string& bytes) {
    if (bytes.find('\0') != std::string::npos) return std::nullopt;
    std::size_t at = bytes.find_first_not_of(" \t");
    if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(bytes[at]))) return std::nullopt;
    long long pid = 0;
    for (; at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])); ++at) {
        pid = pid * 10 + (bytes[at] - '0');
        if (pid > 0x7fffffff) return std::nullopt;
    }
    if (bytes.find_first_not_of(" \t\r\n", at) != std::string::npos || pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// The PIDs a lock file's bytes may name: the text reading, and for four
// bytes the binary int of the oldest lockers too. A binary lock whose first
// byte happens to be a digit is no text lock that failed: both readings are
// kept, and the lock is stale only when neither names a live process.
std::vector<pid_t> PidsIn(const std::string& bytes) {
    std::vector<pid_t> pids;
    if (const auto text = TextPid(bytes)) pids.push_back(*text);
    if (bytes.size() == sizeof(int)) {
        int binary = 0;
        std::memcpy(&binary, bytes.data(), sizeof binary);
        if (binary > 0 && (pids.empty() || pids.front() != binary)) pids.push_back(static_cast<pid_t>(binary));
    }
    return pids;
}

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The lock files this process holds now, through any of its UucpLocks.
std::vector<fs::path>& HeldHere() {
    static std::vector<fs::path> held;
    return held;
}

bool IsHeldHere(const fs::path& file) {
    const auto& held = HeldHere();
    return std::find(held.begin(), held.end(), file) != held.end();
}

// What is at the lock file's name: nothing, a live holder, or a stale lock.
enum class Standing { Absent, Live, Stale };

Standing Look(const fs::path& file, std::optional<UucpLockHolder>& holder) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Standing::Absent;
        // A link or a pipe at a lock's name is no lock anybody made; one we
        // may not read is somebody's, and counts as live.
        if (errno == EACCES) {
            holder = UucpLockHolder{0, file};
            return Standing::Live;
        }
        return Standing::Stale;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return Standing::Stale;
    char buffer[LongestLock + 1];
    ssize_t got;
    do {
        got = ::read(fd.Get(), buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got < 0 || static_cast<std::size_t>(got) > LongestLock) return Standing::Stale;
    for (const pid_t pid : PidsIn(std::string(buffer, static_cast<std::size_t>(got)))) {
        // A lock naming this very process is live only while this process
        // holds it through another open of the line; otherwise it is the
        // leftover of a process of the same PID long gone, taken anew.
        if (pid == ::getpid() ? !IsHeldHere(file) : !Alive(pid)) continue;
        holder = UucpLockHolder{pid, file};
        return Standing::Live;
    }
    return Standing::Stale;
}

std::string LockContent() {
    char text[32];
    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
    return text;
}

// Writes our lock under a private name and links it into place, so that
// nobody ever sees a half-written lock; link() never follows what stands
// at the new name and fails if anything does. Gives 0, EEXIST, or the
// errno of a folder we cannot write.
int Place(const fs::path& file) {
    static unsigned counter = 0;
    const fs::path scratch =
        file.parent_path() / (".LTMP." + std::to_string(::getpid()) + "." + std::to_string(++counter));
    UniqueFd fd(::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.Get() < 0) return errno;
    const std::string content = LockContent();
    const bool written = ::write(fd.Get(), content.data(), content.size()) == static_cast<ssize_t>(content.size());
    const int closed = fd.Close();
    if (!written || closed != 0) {
        ::unlink(scratch.c_str());
        return written ? closed : ENOSPC;
    }
    int result = ::link(scratch.c_str(), file.c_str()) == 0 ? 0 : errno;
    ::unlink(scratch.c_str());
    if (result == EPERM || result == ENOTSUP) {
        // A file system without hard links: created in place, exclusively.
        UniqueFd direct(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (direct.Get() < 0) return errno;
        result = ::write(direct.Get(), content.data(), content.size()) == static_cast<ssize_t>(content.size()) ? 0 : EIO;
        if (result != 0) ::unlink(file.c_str());
    }
    return result;
}

}  // namespace

fs::path UucpLockFolder() {
    if (const char* chosen = std::getenv("PVZADE_LOCK_DIR"); chosen && *chosen) return chosen;
    std::error_code error;
    if (fs::is_directory("/run/lock", error)) return "/run/lock";
    return "/var/lock";
}

std::vector<std::string> UucpLockNames(const std::string& devicePath, const fs::path& devRoot) {
    std::vector<std::string> names;
    const auto add = [&](const fs::path& path) {
        const std::string name = path.filename().string();
        if (name.empty()) return;
        const std::string lock = "LCK.." + name;
        if (std::find(names.begin(), names.end(), lock) == names.end()) names.push_back(lock);
    };
    std::error_code error;
    fs::path resolved = fs::canonical(devicePath, error);
    if (error) resolved.clear();
    add(resolved.empty() ? fs::path(devicePath) : resolved);
    const fs::path given = fs::absolute(devicePath, error).lexically_normal();
    const auto [rootEnd, ignored] = std::mismatch(devRoot.begin(), devRoot.end(), given.begin(), given.end());
    if (rootEnd == devRoot.end()) add(given);
    // Another program may have locked the line by the stable name it was
    // given: every by-id and by-path link that resolves to the device.
    if (!resolved.empty()) {
        for (const char* folder : {"serial/by-id", "serial/by-path"}) {
            std::size_t looked = 0;
            for (fs::directory_iterator at(devRoot / folder, error), end; !error && at != end && looked < LinksLooked;
                 at.increment(error), ++looked) {
                std::error_code unresolved;
                if (!at->is_symlink(unresolved) || unresolved) continue;
                if (fs::canonical(at->path(), unresolved) == resolved && !unresolved) add(at->path());
            }
            error.clear();
        }
    }
    return names;
}

std::optional<UucpLockHolder> LiveUucpLock(const fs::path& file) {
    std::optional<UucpLockHolder> holder;
    if (Look(file, holder) == Standing::Live) return holder;
    return std::nullopt;
}

UucpLock& UucpLock::operator=(UucpLock&& other) noexcept {
    if (this != &other) {
        Remove();
        taken_ = std::move(other.taken_);
        other.taken_.clear();
    }
    return *this;
}

UucpLock UucpLock::Take(const std::string& devicePath, const fs::path& folder,
                        std::optional<UucpLockHolder>& heldBy, const fs::path& devRoot) {
    heldBy.reset();
    UucpLock lock;
    for (const std::string& name : UucpLockNames(devicePath, devRoot)) {
        const fs::path file = folder / name;
        // Again: a stale lock removed may be replaced by a live one meanwhile.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::optional<UucpLockHolder> holder;
            const Standing standing = Look(file, holder);
            if (standing == Standing::Live) {
                heldBy = holder;
                lock.Remove();
                return lock;
            }
            if (standing == Standing::Stale && ::unlink(file.c_str()) != 0 && errno != ENOENT) {
                // A stale lock we may not remove: the line is not ours to take.
                heldBy = UucpLockHolder{0, file};
                lock.Remove();
                return lock;
            }
            const int placed = Place(file);
            if (placed == EEXIST) continue;
            // A folder we cannot write: the kernel's locks still keep the line.
            if (placed != 0) break;
            struct stat info {};
            ::lstat(file.c_str(), &info);
            Taken taken{file, info.st_dev, info.st_ino, ExitCleanup::RemoveFile(file.string())};
            lock.taken_.push_back(std::move(taken));
            HeldHere().push_back(file);
            break;
        }
    }
    return lock;
}

std::vector<fs::path> UucpLock::Files() const {
    std::vector<fs::path> files;
    for (const Taken& taken : taken_) files.push_back(taken.path);
    return files;
}

void UucpLock::Remove() {
    for (Taken& taken : taken_) {
        taken.cleanup.Release();
        auto& held = HeldHere();
        if (const auto at = std::find(held.begin(), held.end(), taken.path); at != held.end()) held.erase(at);
        // Only our own file: somebody may have removed ours and made theirs.
        struct stat info {};
        if (::lstat(taken.path.c_str(), &info) == 0 && info.st_dev == taken.device && info.st_ino == taken.inode)
            ::unlink(taken.path.c_str());
    }
    taken_.clear();
}

}  // namespace pv
