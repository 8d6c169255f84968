/*
 * Looks up the first argument in a table of command names, has the match declare its options on a
 * fresh CLI::App, parses the rest and runs the body it got back. A word that is not in the table
 * gives nullopt, so the caller can carry on; otherwise the result is an exit status.
 */
#include "vedoze/script_commands.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "vedoze/command_context.h"
#include "vedoze/command_convert.h"

namespace pv {

namespace {

const char* const Footer =
    "Exit status: 0 all done; 1 the Parvane did not answer, a line was reported or\n"
    "the line went away; 2 usage; 3 the port cannot be opened; 4 a file cannot be\n"
    "read or written; 130 stopped by Ctrl-C (after the line in flight).\n"
    "The port: --port COM1, COM2, a device path, tcp:HOST:PORT or rfc2217:HOST:PORT;\n"
    "without it COM1, whose device is PVZADE_COM1 (default /dev/ttyS0); COM2's is\n"
    "PVZADE_COM2 (/dev/ttyS1). pvzade ports lists the serial devices.\n";

struct Command {
    const char* name;
    CommandBody (*declare)(CLI::App&);
};

// The commands by their words on the command line.
const Command Commands[] = {
    {"send", DeclareSend},
    {"fetch", DeclareFetch},
    {"key", DeclareKey},
    {"check", DeclareCheck},
    {"convert", DeclareConvert},
    {"ports", DeclarePorts},
};

}  // namespace

std::optional<int> RunScriptCommand(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    const std::string word = argv[1];
    const Command* command = nullptr;
    for (const Command& candidate : Commands)
        if (word == candidate.name) command = &candidate;
    if (!command) return std::nullopt;

    CLI::App app;
    app.name("pvzade " + word);
    app.footer(Footer);
    const CommandBody body = command->declare(app);
    try {
        // Moved on by one, so the command word stands where parse expects the program name and is
        // not read as an argument.
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::ParseError& error) {
        // A request for help also arrives as a ParseError, for which exit gives 0; a nonzero code
        // becomes 2, whatever CLI11's own number is.
        return app.exit(error) == 0 ? ExitStatus::Done : ExitStatus::Usage;
    }
    try {
        return body();
    } catch (const std::exception& failure) {
        std::cerr << "pvzade " << word << ": " << failure.what() << "\n";
        return ExitStatus::Failed;
    }
}

}  // namespace pv
