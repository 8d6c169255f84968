// The commands that run without the screen: `pvzade send | fetch | key |
// check`. They drive the very transfers of the screen's keys; only the
// front end differs: progress and failures go to stderr, the outcome to the
// exit status. Each command lives in a file of its own (command_*.cpp).
#pragma once

#include <optional>
#include <string>

namespace pv {

// When argv[1] names a command: runs it and gives its exit status.
// Otherwise nullopt, and the full-screen program starts.
std::optional<int> RunScriptCommand(int argc, char** argv);

// Whether a word names one of the commands, in any case.
bool IsCommandWord(const std::string& word);

}  // namespace pv
