// The one rule for every file a command writes (a fetched list, a converted
// timeline, a send log, a wire log): never through a link, never into a
// folder, pipe or device; never into a file the run reads or writes under
// another name; and a file that is replaced keeps its old content until the
// new one is complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/dos/text_file.h"

namespace pv {

// The files of one run, inputs and outputs, by device and inode. A command
// adds every file it will read before it writes a byte anywhere, and every
// file it writes once it has it open.
void AddRunFile(const FileIdentity& identity);
bool IsRunFile(const FileIdentity& identity);
void ForgetRunFiles();
// Adds the file a path names, links followed (an input); false when there is none.
bool AddRunInput(const std::filesystem::path& hostPath);
// Adds the file open on fd (an output, once opened).
void AddRunOutput(int fd);

enum class OutputVerdict {
    Missing,   // nothing there: a new file is made
    Plain,     // a plain file that may be written
    Link,      // a symbolic link, dangling or not
    Folder,
    Pipe,
    Device,
    Socket,
    ReadOnly,  // a plain file without write permission
    RunFile,   // the same file as one of the run's own
};

struct OutputLook {
    OutputVerdict verdict = OutputVerdict::Missing;
    std::uint64_t links = 0;  // the names of a plain file
    FileIdentity identity;
};

// What stands at hostPath (not followed), for a writer. A plain file with
// other names is a RunFile only when this name is its only one and
// `ownsName` is false: a writer that replaces the file by design (the send
// log) gets a new file of its own at the name instead.
OutputLook LookAtOutput(const std::filesystem::path& hostPath, bool ownsName = false);
bool OutputRefused(OutputVerdict verdict);
// The refusal in words, after the file's name: "is a symbolic link, never
// written through"; "File already open" for a RunFile.
std::string OutputRefusalText(OutputVerdict verdict);

// New content for a file, written to a temporary beside it and renamed over
// it only once complete: a full disc or a write cut short leaves the old
// file as it was. The temporary goes when nothing is put in place.
class Replacement {
public:
    Replacement() = default;
    // Makes the temporary, a new file "PVxxxxxx.TMP" in the target's folder;
    // 0 or the host's errno.
    int Begin(const std::filesystem::path& target);
    ~Replacement() { Abandon(); }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    int Fd() const { return fd_.Get(); }
    const std::filesystem::path& Temporary() const { return temporary_; }
    // Lets go of the descriptor (another writer opens the temporary by name).
    void CloseFd() { fd_.Close(); }
    // Closes and renames the temporary over the target (a link at the target
    // is replaced itself, never followed); without `overOld` only where
    // nothing stands. 0 or the host's errno; the temporary goes on a failure.
    int Commit(bool overOld = true);
    // Closes and renames the temporary to a free name beside the target,
    // NAME-cut.EXT, NAME-cut2.EXT ...; the name taken, or empty (and the
    // temporary removed) when none could be.
    std::filesystem::path KeepBeside();
    void Abandon();

private:
    UniqueFd fd_;
    std::filesystem::path target_;
    std::filesystem::path temporary_;
};

// Writes text as the whole content of target: a new file, or with `replace`
// a replacement of a plain file there. 0, EEXIST (a file there and no
// `replace`), EACCES (a refused kind of entry, see LookAtOutput) or the
// host's errno; the old file stays on every failure.
int WriteWholeFile(const std::filesystem::path& target, const std::string& text, bool replace);

}  // namespace pv
