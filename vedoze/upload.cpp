#include "vedoze/upload.h"

#include <algorithm>
#include <iterator>

#include "platform/error_trap.h"
#include "platform/dos/file_helpers.h"
#include "platform/platform_services.h"
#include "vedoze/device_link.h"
#include "vedoze/list_link.h"
#include "vedoze/transfer_front_end.h"
#include "veziv1/name_entry.h"
#include "veziv1/screen.h"

namespace pv {

namespace {

// There is no time limit on an upload; between passes the wait blocks until
// a byte or a key arrives. The bound only lets the terminal catch up with
// lines drawn just before a pause of the Parvane.
constexpr double IdleWaitSeconds = 0.25;
constexpr double SecondsPerDay = 86400.0;
// The time of day counts in hundredths: a silence is over its limit only
// once the readings are a tick past it, so it has truly lasted that long.
constexpr double ClockTick = 0.01;

}  // namespace

std::string DefaultUploadName(const std::string& currentFile) {
    const std::size_t dot = currentFile.find('.');
    if (dot == std::string::npos) return currentFile;
    return currentFile.substr(0, dot + 1) + "pv";
}

UploadChunk AssembleUploadChunk(std::string& partialLine, std::string_view chunk) {
    UploadChunk result;
    std::string rest;
    rest.reserve(chunk.size());
    std::remove_copy(chunk.begin(), chunk.end(), std::back_inserter(rest), LF);

    // A Parvane that never sends a CR must not grow the line without bound.
    const auto fits = [&](std::size_t more) {
        if (partialLine.size() + more <= LongestText) return true;
        result.tooLong = true;
        partialLine.clear();
        return false;
    };
    std::size_t start = 0;
    for (std::size_t cr = rest.find(CR); cr != std::string::npos; cr = rest.find(CR, start)) {
        if (!fits(cr - start)) return result;
        partialLine.append(rest, start, cr - start);
        result.lines.push_back(std::move(partialLine));
        partialLine.clear();
        start = cr + 1;
    }
    const std::string_view tail = std::string_view(rest).substr(start);
    if (tail.find(EOT) != std::string_view::npos) {
        // The text before the EOT never got its CR: it is no line.
        result.ended = true;
        partialLine.clear();
    } else if (fits(tail.size())) {
        partialLine.append(tail);
    }
    return result;
}

void UploadList(ProgramState& state) {
    // Name and file checks: nothing reaches the Parvane until they pass.
    std::string name = DefaultUploadName(state.currentFile);
    std::string prompt;
    EditStatus status = 0;
    if (!MainStep([&] { EnterFileName(name, prompt, ".pv", 0, status); })) return;
    state.currentFile = name;
    if (status != 0) return;

    if (FileExists(name) == -1) {
        std::string question = "File Exists delete";
        std::string defaultAnswer = "N";
        std::int16_t answer = -1;
        CancelFlag cancel = 0;
        AskYesNo(question, defaultAnswer, answer, cancel);
        if (answer != 0 || cancel == -1) return;
        // A file the operator agreed to replace but that cannot be deleted
        // would not be created either: one message, and the upload ends.
        if (!MainStep([&] { DeleteFiles(name); })) return;
    }
    FetchList(state, name);
}

void FetchList(ProgramState& state, const std::string& name) {
    // The request.
    ClearScreen();
    TransferFile file;
    if (!file.Open(name, FileMode::Output)) return;
    const auto intoTheFile = [&](const std::vector<std::string>& lines) {
        if (!MainStep([&] { WriteTextLines(file.Number(), lines); })) return std::size_t{0};
        CurrentTransferFrontEnd().LinesStored(lines.size());
        return lines.size();
    };
    if (ReceiveList(state, intoTheFile, 0) == UploadEnd::Failed) return;
    file.Close();
    CurrentTransferFrontEnd().Ended("");
}

UploadEnd ReceiveList(ProgramState& state, const UploadStore& store, double idleLimitSeconds) {
    if (!MainStep([&] { DiscardWaitingInput(state.deviceChannel); })) return UploadEnd::Failed;
    if (!MainStep([&] { SendCommand(state, CmdUploadRequest); })) return UploadEnd::Failed;
    // The message stays on the bottom line while the lines arrive; they are
    // shown from where the cleared screen left the cursor, not behind it.
    const int row = CursorRow();
    const int column = CursorColumn();
    std::string waiting = "waiting for upload file";
    PromptBar(waiting, 0);
    SetCursor(row, column);

    // Reception. A failing channel or a full disc would fail again on every
    // pass: after its one message the upload ends, and the lines written so
    // far stay in the file (each is on the disc before the next bytes are read).
    std::string partialLine;
    // The lines scroll above the prompt bar, which stays while they arrive.
    TextWindowScope aboveTheBar(1, 23);
    // The time of day restarts at midnight: a reading below the last byte's is the next day's.
    double lastByte = SecondsSinceMidnight();
    const auto silentFor = [&] {
        const double now = SecondsSinceMidnight();
        return now >= lastByte ? now - lastByte : now + SecondsPerDay - lastByte;
    };
    for (;;) {
        if (TransferStopRequested()) return UploadEnd::Stopped;
        int count = 0;
        if (!MainStep([&] { count = SerialBytesWaiting(state.deviceChannel); })) return UploadEnd::Failed;
        if (count == 0) {
            double wait = IdleWaitSeconds;
            if (idleLimitSeconds > 0) {
                const double left = idleLimitSeconds + ClockTick - silentFor();
                if (left <= 0) return UploadEnd::Silent;
                wait = std::min(wait, left);
            }
            if (!MainStep([&] { WaitForActivity(state.deviceChannel, true, wait); })) return UploadEnd::Failed;
            continue;
        }
        std::string chunk;
        if (!MainStep([&] { chunk = SerialReceive(state.deviceChannel, count); })) return UploadEnd::Failed;
        lastByte = SecondsSinceMidnight();
        const UploadChunk received = AssembleUploadChunk(partialLine, chunk);
        // Every complete line of the pass is stored in one write before
        // anything more is read.
        for (const std::string& line : received.lines) PutLine(line);
        if (!received.lines.empty()) {
            if (store(received.lines) < received.lines.size()) return UploadEnd::Failed;
        }
        // A line too long to store would be followed by more of the same:
        // reported once, and the lines before it stay in the file.
        if (received.tooLong) {
            MainStep([] { RaiseError(Failure::OutOfStringSpace); });
            return UploadEnd::Failed;
        }
        if (received.ended) return UploadEnd::Eot;
    }
}

UploadEnd FetchListOnArrival(ProgramState& state, const std::string& name, const std::function<bool()>& beforeCreating,
                             double idleLimitSeconds, std::size_t maxLines) {
    TransferFile file;
    bool tried = false;
    bool bounded = false;
    std::size_t total = 0;
    const auto open = [&] {
        if (!tried) {
            tried = true;
            if (beforeCreating()) file.Open(name, FileMode::Output);
        }
        return file.IsOpen();
    };
    const auto intoTheFile = [&](const std::vector<std::string>& lines) {
        std::size_t stored = 0;
        if (!open()) return stored;
        // Past the bound no line is stored: the pass is cut to what fits.
        std::vector<std::string> cut;
        const std::vector<std::string>* batch = &lines;
        const bool cutShort = maxLines > 0 && lines.size() > maxLines - total;
        if (cutShort) {
            cut.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(maxLines - total));
            batch = &cut;
        }
        // The lines that landed are counted before a failure is reported,
        // so that the report names the line that did not.
        bool counted = false;
        MainStep([&] {
            try {
                WriteTextLines(file.Number(), *batch, &stored);
            } catch (...) {
                counted = true;
                if (stored > 0) CurrentTransferFrontEnd().LinesStored(stored);
                throw;
            }
        });
        total += stored;
        if (!counted && stored > 0) CurrentTransferFrontEnd().LinesStored(stored);
        bounded = cutShort && stored == batch->size();
        return stored;
    };
    UploadEnd end = ReceiveList(state, intoTheFile, idleLimitSeconds);
    if (bounded) end = UploadEnd::Bounded;
    // An empty list is an empty file.
    if (end == UploadEnd::Eot && !open()) end = UploadEnd::Failed;
    if (!file.Close()) end = UploadEnd::Failed;
    return end;
}

}  // namespace pv
