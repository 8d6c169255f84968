// `pvzade key`: remote-control commands by their names, sent as the
// command loop sends them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vedoze/device_link.h"
#include "vedoze/program_state.h"

namespace pv {

// One remote-control command by its name in the command table, lower case
// with hyphens ("wipe-on", "delete-all"); "standard" takes 25, 30, 24 or drop.
struct KeyCommand {
    CommandCode code;
    int standardChoice = 0;  // 1 to 4 for CmdStandard
};
// Reads the names in turn; nullopt (and the bad word in badWord) when one is unknown.
std::optional<std::vector<KeyCommand>> ParseKeyCommands(const std::vector<std::string>& words, std::string& badWord);
// Sends one as the command loop does.
void SendKeyCommand(ProgramState& state, const KeyCommand& command);

}  // namespace pv
