#include "platform/dos/kit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/dos/dos_text.h"
#include "platform/dos/text_file.h"
#include "platform/unique_fd.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

// Drive folders match names without regard to case: "\vedoze\" finds a
// "VEDOZE" folder, so such a folder is the user's kit as well.
bool FolderThere(const fs::path& folder) {
    std::error_code error;
    if (fs::symlink_status(folder, error).type() != fs::file_type::not_found) return true;
    fs::directory_iterator iterator(folder.parent_path(), error);
    if (error) return false;
    const std::string name = folder.filename().string();
    for (fs::directory_iterator end; iterator != end; iterator.increment(error)) {
        if (error) return false;
        if (EqualIgnoringCase(iterator->path().filename().string(), name)) return true;
    }
    return false;
}

bool WriteKitFile(const fs::path& path, const KitFile& file) {
    const bool script = file.size >= 2 && file.bytes[0] == '#' && file.bytes[1] == '!';
    // Made new in the private staging folder: O_EXCL never follows a link.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, script ? 0777 : 0666));
    if (fd.Get() < 0) return false;
    const bool ok = WriteAll(fd.Get(), reinterpret_cast<const char*>(file.bytes), file.size) == 0;
    return fd.Close() == 0 && ok;
}

}  // namespace

void InstallKitIfMissing(const std::filesystem::path& vedozeFolder) {
    if (vedozeFolder.empty() || FolderThere(vedozeFolder)) return;
    std::error_code error;
    const fs::path parent = vedozeFolder.parent_path();
    fs::create_directories(parent, error);

    // Written beside it and moved into place whole: a kit that could not be
    // written completely never stands there looking like the user's own.
    std::string staging = (parent / ".vedoze-kit-XXXXXX").string();
    if (!::mkdtemp(staging.data())) return;
    bool ok = true;
    for (const KitFile& file : KitFiles()) {
        if (!WriteKitFile(fs::path(staging) / file.name, file)) {
            ok = false;
            break;
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(staging.c_str(), 0777 & ~mask);
    // Never over anything that came to stand at the name meanwhile.
    if (!ok || RenameWithoutReplacing(staging, vedozeFolder) != 0) fs::remove_all(staging, error);
}

}  // namespace pv
