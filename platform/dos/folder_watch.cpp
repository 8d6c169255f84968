/*
 * Turns the kernel's inotify events for one folder into lists of names. The constructor sets fd_
 * only once the watch stands, and Take empties that descriptor without waiting, sorting each event
 * into News. TakeFolder is separate: it holds an flock on the folder through its own descriptor.
 */
#include "platform/dos/folder_watch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pv {

FolderWatch::FolderWatch(const std::filesystem::path& folder) {
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (fd.Get() < 0) return;
    const uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE |
                          IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    // IN_ONLYDIR makes this fail on anything but a folder; fd then closes on return and Watching()
    // stays false.
    if (::inotify_add_watch(fd.Get(), folder.c_str(), mask) < 0) return;
    fd_ = std::move(fd);
}

FolderWatch::News FolderWatch::Take() {
    News news;
    if (!Watching()) return news;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd_.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // An empty queue ends the loop here, as EAGAIN on the non-blocking descriptor.
        if (got <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* nameStart = buffer + at + sizeof(inotify_event);
            // event.len counts the NUL padding too, so the name is cut at its first NUL.
            const std::string name = event.len ? std::string(nameStart, ::strnlen(nameStart, event.len)) : std::string();
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if (event.mask & IN_Q_OVERFLOW) news.overflow = true;
            if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) news.folderGone = true;
            // Events about the folder itself, and an overflow, carry no name.
            if (name.empty()) continue;
            if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) news.complete.push_back(name);
            else if (event.mask & (IN_CREATE | IN_MODIFY | IN_ATTRIB)) news.changed.push_back(name);
            else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) news.gone.push_back(name);
        }
    }
    return news;
}

UniqueFd TakeFolder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0 || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return UniqueFd();
    return fd;
}

}  // namespace pv
