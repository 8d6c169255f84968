// The UUCP lock files of a local line, as minicom, cu, picocom and the
// lockdev tools keep them: /run/lock/LCK..ttyUSB0 holding the holder's PID
// in ASCII, ten characters right-aligned and a newline (the HDB form; the
// four-byte binary int of the oldest lockers is read too). A
// line is known by every name it goes by in /dev, so both the name given
// and the device a link resolves to (a /dev/serial/by-id link and its
// ttyUSB0) are looked at and taken.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/exit_cleanup.h"

namespace pv {

// PVZADE_LOCK_DIR when set, else /run/lock, else /var/lock.
std::filesystem::path UucpLockFolder();

// The lock file names of a device: "LCK..NAME" for the device it resolves
// to; when the name given is one below /dev (devRoot) itself, such as a
// /dev/serial/by-id link, for that name too; and for every link in
// /dev/serial/by-id and /dev/serial/by-path that resolves to the device,
// since another program may have locked only the name it was given. A link
// of the user's own elsewhere (~/parvane) is no name other tools know the
// line by, and two of them of the same name would lock each other out.
std::vector<std::string> UucpLockNames(const std::string& devicePath, const std::filesystem::path& devRoot = "/dev");

// A live process that holds a lock file.
struct UucpLockHolder {
    pid_t pid = 0;
    std::filesystem::path file;
};

// The holder named in a lock file when that process is alive (this one
// only while it holds that lock through another open of the line); nullopt
// for no file, a dead PID, this program's own PID in a lock it does not hold
// (left by a process of the same PID long gone) or content that is no PID (a
// stale lock). A four-byte lock is read as the
// binary int of the oldest lockers as well as text, and counts as live when
// either reading names a live process.
std::optional<UucpLockHolder> LiveUucpLock(const std::filesystem::path& file);

class UucpLock {
public:
    UucpLock() = default;
    // Takes the lock files of the device in the folder. A live holder of
    // any of them refuses the line: nothing is taken and `heldBy` tells who.
    // Stale locks are removed. A folder that cannot be written is no
    // failure: the line is then kept by flock and TIOCEXCL alone.
    static UucpLock Take(const std::string& devicePath, const std::filesystem::path& folder,
                         std::optional<UucpLockHolder>& heldBy, const std::filesystem::path& devRoot = "/dev");
    ~UucpLock() { Remove(); }
    UucpLock(UucpLock&&) noexcept = default;
    UucpLock& operator=(UucpLock&& other) noexcept;
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // The files this lock made (empty when the folder could not be written).
    std::vector<std::filesystem::path> Files() const;
    // Removes the files that are still ours.
    void Remove();

private:
    struct Taken {
        std::filesystem::path path;
        dev_t device = 0;
        ino_t inode = 0;
        ExitCleanup cleanup;  // removes it on a signal or a crash
    };
    std::vector<Taken> taken_;
};

}  // namespace pv
