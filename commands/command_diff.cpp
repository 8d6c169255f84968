/*
 * Compares two lists of lines, one worked out from the files and one read back from the device,
 * and prints their differences. The files go first, so one that cannot be read ends the run before
 * the port is opened. Both lists are held whole in memory, since the comparison works on views
 * into them. An interrupt is looked for after each stage, ahead of that stage's own result.
 */
#include "commands/command_diff.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <sstream>
#include <string_view>

#include "commands/command_check.h"
#include "commands/command_resume.h"
#include "commands/list_read_back.h"
#include "vedoze/list_compare.h"

namespace pv {

namespace {

using DiffOptions = FileTransferOptions;

// The list lines a send of the files would put on the wire, in order, as
// `check` works them out; nullopt when a file cannot be read (reported).
std::optional<std::vector<std::string>> LinesOfTheFiles(const DiffOptions& options, const InterruptWatch& interrupts,
                                                        int& status) {
    std::vector<std::string> lines;
    for (const std::string& file : options.files) {
        std::ostringstream listed;
        std::ostringstream reports;
        CheckOutput output{&listed, reports, false, false};
        const CheckResult result = CheckFile(file, KindOf(file, options.settings), options.settings, interrupts, output);
        // Warnings about the lines are check's business; a file that cannot
        // be read as a whole leaves nothing to compare.
        if (result.status > ExitStatus::Failed) {
            // The reports were gathered in a string, so they can be filtered here: just those with
            // the program's prefix reach stderr, and only for the file that ends the run. A status
            // of 0 or 1 skips this block and drops them.
            std::istringstream troubles(reports.str());
            for (std::string line; std::getline(troubles, line);)
                if (line.rfind("pvzade: ", 0) == 0) std::cerr << line << "\n";
            std::cerr.flush();
            status = result.status;
            return std::nullopt;
        }
        std::istringstream text(listed.str());
        for (std::string line; std::getline(text, line);) lines.push_back(std::move(line));
        // This return leaves status as it was, possibly 0, so the caller must ask about the
        // interrupt before it uses status.
        if (interrupts.Interrupted()) return std::nullopt;
    }
    return lines;
}

int Diff(const DiffOptions& options) {
    InterruptWatch interrupts;
    int status = 0;
    const auto expected = LinesOfTheFiles(options, interrupts, status);
    if (!expected) return interrupts.Interrupted() ? ExitStatus::Interrupted : status;

    // Takes over the error trap's messages until it is destroyed; false means no progress line.
    CommandFrontEnd frontEnd(std::cerr, false, options.quiet);
    auto opener = LineOpener(options.wireLog);
    if (!opener) return ExitStatus::FileTrouble;
    CommandPlatform platform(interrupts, std::move(opener));
    ProgramState state;
    if (!OpenPortWaiting(state, options.port, options.wait, interrupts, frontEnd)) return ExitStatus::NoPort;
    const auto list = ReadBackList(state, frontEnd, interrupts);
    if (interrupts.Interrupted()) return StoppedByInterrupt(frontEnd);
    // A missing list must not end as success: a status of 0 becomes 1, while a higher one such as
    // 4 stays.
    if (!list) return std::max(frontEnd.Status(), ExitStatus::Failed);

    // These views point into the strings of expected and list, which must stay unchanged until the
    // diff text is built.
    const std::vector<std::string_view> first(expected->begin(), expected->end());
    const std::vector<std::string_view> second(list->begin(), list->end());
    auto edits = CompareLines(first, second, Holding::Exactly);
    if (!edits) {
        // Too far apart to be worth a shortest edit: the whole of each.
        edits.emplace();
        // With 2 and 3 lines this gives five edits: 0 and 1 from the first, then 0, 1 and 2 from
        // the second.
        for (std::size_t i = 0; i < first.size(); ++i) edits->push_back({LineEdit::OnlyInFirst, i, 0});
        for (std::size_t j = 0; j < second.size(); ++j) edits->push_back({LineEdit::OnlyInSecond, 0, j});
    }
    std::string name;
    for (const std::string& file : options.files) name += (name.empty() ? "" : ", ") + ShownName(file);
    const std::string diff = UnifiedDiff(first, second, *edits, name, "Parvane");
    std::cout << diff << std::flush;
    // The flush above makes a failed write show in the stream's state before it is tested.
    if (!std::cout) {
        frontEnd.Say("the differences cannot be written to standard output", ExitStatus::FileTrouble);
        return ExitStatus::FileTrouble;
    }
    return diff.empty() ? ExitStatus::Done : ExitStatus::Failed;
}

}  // namespace

CommandBody DeclareDiff(CLI::App& app) {
    // Shared with the returned body, because parsing fills the options after this function has
    // returned.
    auto options = std::make_shared<DiffOptions>();
    app.description("Compares the Parvane's list with the list lines a send of the FILEs would\n"
                    "give it (EDL, .pv, timecode text or timeline, cut as send cuts them),\n"
                    "without sending: a unified diff on standard output, --- FILE against\n"
                    "+++ Parvane; nothing when they are equal.");
    AddFileTransferOptions(app, *options, "the files, in the order a send would take them");
    return [options] {
        if (std::count(options->files.begin(), options->files.end(), "-") > 0) {
            Tell(std::cerr, "diff: the FILEs are read from their files, not from - (standard input)");
            return ExitStatus::Usage;
        }
        return Diff(*options);
    };
}

}  // namespace pv
