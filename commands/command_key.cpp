/*
 * Turns the words of the command line into remote-control codes and sends them in the order given.
 * The whole word list is parsed before the port is opened, so one bad word ends the run with
 * nothing sent. The body that DeclareKey returns runs SendKeys, which opens the port into a
 * ProgramState and passes each parsed command to SendKeyCommand with that state.
 */
#include "commands/command_key.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <memory>

#include "platform/dos/dos_text.h"
#include "platform/error_trap.h"
#include "platform/parvane_settings.h"
#include "platform/platform_services.h"
#include "platform/serial/serial_port.h"
#include "commands/command_context.h"
#include "vedoze/protocol.h"

namespace pv {

std::optional<std::vector<KeyCommand>> ParseKeyCommands(const std::vector<std::string>& words, std::string& badWord) {
    std::vector<KeyCommand> commands;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string word = LowerAscii(words[i]);
        if (word == "standard") {
            const std::string which = i + 1 < words.size() ? LowerAscii(words[i + 1]) : "";
            // The entries of the Select Standard list, in its order.
            const VideoStandard* const entry = StandardNamed(which);
            if (!entry) {
                badWord = "standard " + (i + 1 < words.size() ? words[i + 1] : std::string());
                return std::nullopt;
            }
            // The subtraction needs entry to point into VideoStandards itself: the third entry
            // gives 2 + 1 = 3. Counting from 1 leaves 0 for commands that have no choice.
            commands.push_back({CmdStandard, static_cast<int>(entry - VideoStandards.data()) + 1});
            // Steps over the standard's own word; without this the next round would look up "25"
            // as a command.
            ++i;
            continue;
        }
        // The remote-control keys by their words; the upload request is
        // fetch's own, since its answer must be read.
        const auto named = std::find_if(RemoteCommands.begin(), RemoteCommands.end(), [&](const CommandWord& row) {
            return row.word == word && row.code != CmdUploadRequest;
        });
        if (named == RemoteCommands.end()) {
            // Given back as typed, not in lower case, so the message shows the user's own
            // spelling.
            badWord = words[i];
            return std::nullopt;
        }
        commands.push_back({named->code});
    }
    return commands;
}

void SendKeyCommand(ProgramState& state, const KeyCommand& command) {
    if (command.code == CmdStandard)
        SendStandard(state, command.standardChoice);
    else
        SendCommand(state, command.code);
}

namespace {

int SendKeys(const std::vector<std::string>& names, const std::string& port, const std::string& wireLog, bool quiet) {
    std::string badWord;
    const auto commands = ParseKeyCommands(names, badWord);
    if (!commands) {
        Tell(std::cerr, "key: unknown command name '" + badWord + "'; pvzade key --help lists the names");
        return ExitStatus::Usage;
    }
    // Declared before the platform, which is given it, and so destroyed after it.
    InterruptWatch interrupts;
    CommandFrontEnd frontEnd(std::cerr, false, quiet);
    auto opener = LineOpener(wireLog);
    if (!opener) return ExitStatus::FileTrouble;
    CommandPlatform platform(interrupts, std::move(opener));
    ProgramState state;
    if (!OpenPort(state, port, frontEnd)) return ExitStatus::NoPort;
    for (const KeyCommand& command : *commands) {
        // A false from MainStep drops the commands still to come; the exit status is then whatever
        // the front end has gathered.
        if (!MainStep([&] { SendKeyCommand(state, command); })) break;
    }
    return frontEnd.Status();
}

}  // namespace

CommandBody DeclareKey(CLI::App& app) {
    struct Options {
        std::vector<std::string> names;
        std::string port;
        std::string wireLog;
        bool quiet = false;
    };
    // The parser fills these fields after this function has returned, so they live on the heap,
    // and the returned body shares their ownership.
    auto options = std::make_shared<Options>();
    app.description("Sends remote-control commands, in turn: space plus minus up down delete\n"
                    "wipe-on wipe-off data-on data-off delete-all, standard 25|30|24|drop.");
    app.add_option("NAME", options->names, "the commands")->required();
    AddPortOptions(app, options->port, options->quiet, options->wireLog);
    return [options] { return SendKeys(options->names, options->port, options->wireLog, options->quiet); };
}

}  // namespace pv
