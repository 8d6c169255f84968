// What the kernel tells of one folder (inotify): names written and closed
// or moved in, names changed, names gone, and the folder itself gone. On a
// folder where the kernel sees nothing (a network mount) it tells nothing,
// and the caller scans instead.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace pv {

class FolderWatch {
public:
    // Watching() is false when the kernel will not watch the folder.
    explicit FolderWatch(const std::filesystem::path& folder);
    bool Watching() const { return fd_.Get() >= 0; }
    // Readable when news waits; -1 when not watching.
    int WaitHandle() const { return fd_.Get(); }

    struct News {
        std::vector<std::string> complete;  // closed after writing, or moved in
        std::vector<std::string> changed;   // made or written to
        std::vector<std::string> gone;      // removed or moved away
        bool overflow = false;              // the kernel lost news: scan the folder
        bool folderGone = false;            // the folder was removed or moved away
    };
    // What came since the last call, without waiting.
    News Take();

private:
    UniqueFd fd_;
};

// Takes the folder for this program alone while the descriptor lives (an
// advisory lock, as flock takes it); -1 when another holds it.
UniqueFd TakeFolder(const std::filesystem::path& folder);

}  // namespace pv
