// The program's entry and its outermost cycle: title box, project and
// episode choice, template copy, the serial port, the command loop.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "vedoze/program_state.h"

namespace pv {

// What the command line asks for. The DOS words (BW, COM1, COM2, A:, B:)
// stay in the tail, where the title box finds them anywhere and in any
// case; an argument that is a path (it begins with "/", "./" or "../"), a
// name of the port profiles, a word that names a character device as
// /dev/WORD ("ttyUSB0"), or the value of --port that is no com name (any
// port word, port_words.h) names the device of the chosen port instead of
// PVZADE_COM1 or PVZADE_COM2. Any other word is refused.
struct CommandLine {
    enum class Action { Start, Help, Version, Usage };
    Action action = Action::Start;
    bool demo = false;
    std::string tail;          // the option words, joined by blanks
    std::string devicePath;    // made absolute, since the program changes directory before it opens the port
    std::string deviceSource;  // what named devicePath, for the report of a port that cannot be opened
    std::string problem;       // with Usage: what is wrong with the arguments
};

// The arguments after the program's name, read from left to right: the
// first of --help, --version or a word that begins with "-" and is not an
// option decides. A bare word names a device when deviceFolder / WORD is a
// character device. isCommandWord tells the command words (pvzade send ...),
// which are refused with a hint when they come after other words.
CommandLine ReadCommandLine(const std::vector<std::string>& arguments,
                            const std::filesystem::path& deviceFolder = "/dev",
                            const std::function<bool(const std::string&)>& isCommandWord = {});

// Returns when the operator leaves the title box with Esc or F10.
void RunProgram(ProgramState& state);

}  // namespace pv
