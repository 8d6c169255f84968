/*
 * Looks up the first argument in a fixed table, parses the remaining arguments with CLI11 and runs
 * the command, giving back its exit status. Each row ties a word to the function that declares its
 * options on a CLI::App and returns the body to run later. The order is therefore lookup, declare,
 * parse, run, and a parse that throws leaves the body unrun. A first argument missing from the
 * table gives nullopt before a parser is built.
 */
#include "commands/script_commands.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "platform/dos/dos_text.h"
#include "commands/command_context.h"
#include "commands/command_convert.h"
#include "commands/command_diff.h"

namespace pv {

namespace {

// What each command's --help says of its exit statuses and its port.
struct Command {
    // Must be lower case: both lookups lower the typed word and then compare exactly.
    const char* name;
    // Adds the command's options to the app and returns the work itself, which RunScriptCommand
    // calls once the parse has succeeded.
    CommandBody (*declare)(CLI::App&);
    const char* statuses;  // the exit statuses that apply
    // Only decides whether PortText follows the statuses in the help.
    bool usesPort;
};

const char* const PortText =
    "The port: --port COM1, COM2, a device path, a device's name in /dev (ttyUSB0),\n"
    "tcp:HOST:PORT, rfc2217:HOST:PORT or a name in ports.toml; without it COM1, whose\n"
    "device is PVZADE_COM1 (default /dev/ttyS0); COM2's is PVZADE_COM2 (/dev/ttyS1).\n"
    "pvzade ports lists the serial devices and the names.\n";

// The commands by their words on the command line.
const Command Commands[] = {
    {"send", DeclareSend,
     "Exit status: 0 every line acknowledged (and, when read back, found on the\n"
     "Parvane); 1 the Parvane did not answer, a line was reported, the line went\n"
     "away, more ACKs than lines with --no-verify, or the read-back differs; 2 usage;\n"
     "3 the port cannot be opened; 4 a file, the send log or the kept list cannot\n"
     "be read or written; 130 stopped by Ctrl-C (after the line in flight).\n",
     true},
    {"fetch", DeclareFetch,
     "Exit status: 0 the whole list stored; 1 the Parvane did not answer (nothing\n"
     "for --timeout seconds), a line too long, the line went away, or --max-lines\n"
     "reached; 2 usage; 3 the port cannot be opened; 4 FILE cannot be written or\n"
     "stands in the way; 130 stopped by Ctrl-C (the lines stored so far stay; with\n"
     "--force an old FILE stays as it was and they go into NAME-cut.pv beside it);\n"
     "141 (FILE -) the reader of standard output went away.\n",
     true},
    {"key", DeclareKey,
     "Exit status: 0 all sent; 1 the line went away; 2 usage (an unknown name);\n"
     "3 the port cannot be opened.\n",
     true},
    {"check", DeclareCheck,
     "Exit status: 0 no line to report; 1 a line was reported; 2 usage; 4 a file\n"
     "cannot be read; 130 stopped by Ctrl-C.\n",
     false},
    {"convert", DeclareConvert,
     "Exit status: 0 written; 1 the timeline holds no good events; 2 usage; 4 a\n"
     "file cannot be read or written (an existing OUT is kept unless --force).\n",
     false},
    {"diff", DeclareDiff,
     "Exit status: 0 the Parvane holds exactly the files' lines; 1 it holds something\n"
     "else (the unified diff on standard output) or did not answer; 2 usage; 3 the\n"
     "port cannot be opened; 4 a file cannot be read; 130 stopped by Ctrl-C.\n",
     true},
    {"watch", DeclareWatch,
     "Exit status: 0 stopped by SIGTERM or Ctrl-C (the job in flight ended as\n"
     "interrupted) or --status printed; 1 DIR went away or another watcher has it,\n"
     "or a report or watch.jsonl cannot be written (the job stays in sending/);\n"
     "2 usage; 4 DIR is no folder or ports.toml cannot be read.\n",
     false},
    {"ports", DeclarePorts,
     "Exit status: 0 listed (also when no serial device is found); 2 usage; 4 a\n"
     "ports.toml cannot be read or is wrong (FILE:LINE: cause).\n",
     false},
};

}  // namespace

// Compares whole names, so "Send" matches while "sen" and an empty word do not.
bool IsCommandWord(const std::string& word) {
    const std::string lowered = LowerAscii(word);
    for (const Command& command : Commands)
        if (lowered == command.name) return true;
    return false;
}

std::optional<int> RunScriptCommand(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    // Command words in any case, as the start options are ("pvzade SEND").
    const std::string word = LowerAscii(argv[1]);
    const Command* command = nullptr;
    for (const Command& candidate : Commands)
        if (word == candidate.name) command = &candidate;
    // No row matched, so the pointer is still null and the caller gets the arguments untouched.
    if (!command) return std::nullopt;

    CLI::App app;
    app.name("pvzade " + word);
    app.footer(std::string(command->statuses) + (command->usesPort ? PortText : ""));
    // The parser's own complaints are the program's messages too.
    app.failure_message([word](const CLI::App*, const CLI::Error& error) {
        return "pvzade: " + word + ": " + error.what() + "\npvzade: see pvzade " + word + " --help\n";
    });
    // Has to come before the parse, since CLI11 by default refuses options it has not been told
    // of.
    const CommandBody body = command->declare(app);
    try {
        // Shifted by one so that the command word stands in the program name's place, which CLI11
        // skips: "pvzade send A.PV" passes a count of 2 and only "A.PV" is parsed.
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::ParseError& error) {
        // CLI11 throws for --help too; exit prints the help and returns 0, which gives Done. Its
        // differing nonzero codes for real errors all become Usage.
        return app.exit(error) == 0 ? ExitStatus::Done : ExitStatus::Usage;
    }
    try {
        return body();
    } catch (const std::exception& failure) {
        // A std::exception leaving the body becomes a message on stderr and status Failed; other
        // thrown types pass on to the caller.
        Tell(std::cerr, word + ": " + failure.what());
        return ExitStatus::Failed;
    }
}

}  // namespace pv
