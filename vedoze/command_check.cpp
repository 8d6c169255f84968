/*
 * Runs files through the ordinary send code against a device held in memory, so that the resulting
 * list lines can be printed and counted. CheckFiles installs a platform whose opener hands out a
 * device that acknowledges list lines and appends their text to one vector in CheckFiles; the loop
 * empties it before a file and reads it afterwards. DeclareCheck binds the options and returns the
 * body that later calls CheckFiles.
 */
#include "vedoze/command_context.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>
#include <vector>

#include "platform/dos/dos_drive.h"
#include "platform/platform_services.h"
#include "vedoze/device_link.h"
#include "vedoze/protocol.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

// The Parvane of `check`: acknowledges every list line at once and keeps its text.
class RecordingDevice : public SerialDevice {
public:
    explicit RecordingDevice(std::vector<std::string>& lines) : lines_(lines) {}
    void Send(const std::string& bytes) override {
        // Three bytes make an empty list line: command byte, CR, LF. The length test also keeps
        // size() - 3 below from wrapping, and whatever is turned away here gets no ACK.
        if (bytes.size() < 3 || static_cast<unsigned char>(bytes[0]) != CmdListLine) return;
        lines_.push_back(bytes.substr(1, bytes.size() - 3));  // without 177 and CR LF
        waiting_ += ACK;
    }
    std::size_t BytesWaiting() override { return waiting_.size(); }
    std::string Receive(std::size_t count) override {
        std::string bytes = waiting_.substr(0, count);
        waiting_.erase(0, bytes.size());
        return bytes;
    }
    int WaitHandle() const override { return -1; }

private:
    std::vector<std::string>& lines_;
    std::string waiting_;
};

// Whatever port is asked for, the device writes to the same vector, which must outlive opener and
// devices because both hold only a reference.
class RecordingOpener : public SerialOpener {
public:
    explicit RecordingOpener(std::vector<std::string>& lines) : lines_(lines) {}
    std::unique_ptr<SerialDevice> Open(const std::string&, int) override {
        return std::make_unique<RecordingDevice>(lines_);
    }

private:
    std::vector<std::string>& lines_;
};

}  // namespace

// The list lines each file gives, without a device: what `check` prints,
// and the totals of the progress line. The EDL's send log goes to a private
// scratch folder, not beside the file.
int CheckFiles(const std::vector<std::string>& files, const SendSettings& settings, const InterruptWatch& interrupts,
               std::ostream& out, std::ostream& errors, std::vector<std::size_t>& totals) {
    std::string scratchTemplate = (fs::temp_directory_path() / "pvzade-check-XXXXXX").string();
    if (!::mkdtemp(scratchTemplate.data())) {
        errors << "pvzade: no scratch folder for the send log: " << std::strerror(errno) << "\n";
        return ExitStatus::FileTrouble;
    }
    const fs::path scratch = scratchTemplate;
    int status = 0;
    {
        // The block ends the platform before the scratch folder is removed; lines comes first in
        // it so that it outlives the devices.
        std::vector<std::string> lines;
        CommandPlatform platform(interrupts, std::make_unique<RecordingOpener>(lines));
        ProgramState state;
        ApplySettings(state, settings);
        state.portName = "com1:";
        OpenDeviceChannel(state);
        CommandFrontEnd frontEnd(errors, false, true);
        for (const std::string& file : files) {
            lines.clear();
            if (interrupts.Interrupted()) break;
            const TransferKind kind = KindOf(file, settings);
            frontEnd.BeginFile(file, kind, 0);
            if (const auto located = Locate(file, frontEnd)) {
                platform.UseFolder(located->folder);
                // UseFolder has just put in a new drive, so Z: must be mapped again for each file.
                Backends().drive->MapDrive('Z', scratch);
                state.currentFile = located->name;
                SendFile(state, kind, "Z:\\test.tmp");
            }
            for (const std::string& line : lines) out << line << '\n';
            // A file that was not located still adds a 0, so totals stays in step with files;
            // after an interrupt it is shorter.
            totals.push_back(lines.size());
        }
        status = frontEnd.Status();
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return status;
}

CommandBody DeclareCheck(CLI::App& app) {
    struct Options {
        std::vector<std::string> files;
        SendSettings settings;
    };
    // CLI11 fills the options through references while parsing, after DeclareCheck has returned;
    // the shared_ptr captured below keeps them alive.
    auto options = std::make_shared<Options>();
    app.description("Prints on stdout the list lines a send of each FILE would put on the wire\n"
                    "(without the command byte and CR LF), and on stderr each line a send would\n"
                    "report. No device is used.");
    app.add_option("FILE", options->files, "the files to check")->required();
    AddSendSettings(app, options->settings);
    return [options] {
        InterruptWatch interrupts;
        std::vector<std::size_t> totals;
        const int status = CheckFiles(options->files, options->settings, interrupts, std::cout, std::cerr, totals);
        std::cout.flush();
        return interrupts.Interrupted() ? ExitStatus::Interrupted : status;
    };
}

}  // namespace pv
