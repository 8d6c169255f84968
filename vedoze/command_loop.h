// The command loop: each pass redraws the title bar and the key legend,
// waits for one key, maps the letter hot-keys and runs the one row of the
// key-dispatch table that the key stands for.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "vedoze/program_state.h"
#include "veziv1/screen.h"

namespace pv {

inline const std::string CommandLegend =
    " Help    edL-Send-Pv-Send-Text    dOs    Copy   Del-All  Wipe     Data     eXit ";
inline constexpr int WipeColumn = 58;
inline constexpr int DataColumn = 67;

using KeyAction = std::function<void(ProgramState&)>;

// One row per KeyCode; no key has two rows.
class KeyDispatchTable {
public:
    void AddRow(KeyCode key, KeyAction action);
    const KeyAction* Find(KeyCode key) const;
    std::size_t Size() const { return rows_.size(); }

private:
    std::map<KeyCode, KeyAction> rows_;
};

// The letter hot-keys: H L S V G O T E C W D X (either case).
KeyCode MapHotKey(KeyCode key, const std::string& upperKeyText);

// The rows of the remote-control keys and of Esc and F10.
void AddRemoteControlRows(KeyDispatchTable& table);
// Every row of the command loop.
const KeyDispatchTable& CommandLoopTable();

void RunCommandLoop(ProgramState& state);
void RunCommandLoop(ProgramState& state, const KeyDispatchTable& table);

}  // namespace pv
