/*
 * Maps a key press to an action on ProgramState through a table of rows. RunCommandLoop takes the
 * key from WaitKey, passes it through MapHotKey and looks up the result, so a letter shares the
 * row of its function key. The wipeOn and dataOn flags link the two sides: the rows change them as
 * they send, and the next pass draws the Wipe and Data marks from them.
 */
#include "vedoze/command_loop.h"

#include <stdexcept>

#include "platform/error_trap.h"
#include "vedoze/device_link.h"

namespace pv {

// emplace leaves an existing row as it was, so a second row for a key throws instead of replacing
// the first.
void KeyDispatchTable::AddRow(KeyCode key, KeyAction action) {
    if (!rows_.emplace(key, std::move(action)).second) throw std::logic_error("a key has two rows in the command table");
}

const KeyAction* KeyDispatchTable::Find(KeyCode key) const {
    auto row = rows_.find(key);
    return row == rows_.end() ? nullptr : &row->second;
}

KeyCode MapHotKey(KeyCode key, const std::string& upperKeyText) {
    if (upperKeyText.size() != 1) return key;
    switch (upperKeyText[0]) {
        case 'H': return Keys::F1;
        case 'L': return Keys::F2;
        case 'S': case 'V': return Keys::F3;
        case 'G': return Keys::ShiftF3;
        case 'O': case 'T': return Keys::F4;
        case 'E': return Keys::ShiftF4;
        case 'C': return Keys::F6;
        case 'W': return Keys::F8;
        case 'D': return Keys::F9;
        case 'X': return Keys::F10;
        default: return key;
    }
}

void AddRemoteControlRows(KeyDispatchTable& table) {
    auto send = [](CommandCode code) {
        return [code](ProgramState& state) { MainStep([&] { SendCommand(state, code); }); };
    };
    // Space leaves dataOn true whatever it was before, so a following F9 turns it false and sends
    // CmdDataOff.
    table.AddRow(Keys::Space, [](ProgramState& state) {
        MainStep([&] { SendCommand(state, CmdSpace); });
        state.dataOn = true;
    });
    table.AddRow('+', send(CmdPlus));
    table.AddRow('-', send(CmdMinus));
    table.AddRow(Keys::Up, send(CmdUp));
    table.AddRow(Keys::Down, send(CmdDown));
    table.AddRow(Keys::Del, send(CmdDelete));
    // The flag flips before the send because the code is chosen from its new value: from false, F8
    // sets true and sends CmdWipeOn.
    table.AddRow(Keys::F8, [](ProgramState& state) {
        state.wipeOn = !state.wipeOn;
        MainStep([&] { SendCommand(state, state.wipeOn ? CmdWipeOn : CmdWipeOff); });
    });
    table.AddRow(Keys::ShiftF8, [](ProgramState& state) {
        state.wipeOn = true;
        MainStep([&] { SendCommand(state, CmdWipeOn); });
    });
    table.AddRow(Keys::F9, [](ProgramState& state) {
        state.dataOn = !state.dataOn;
        MainStep([&] { SendCommand(state, state.dataOn ? CmdDataOn : CmdDataOff); });
    });
    // Leaving is the loop's own business; the rows only claim the keys.
    table.AddRow(Keys::Esc, [](ProgramState&) {});
    table.AddRow(Keys::F10, [](ProgramState&) {});
}

void RunCommandLoop(ProgramState& state) { RunCommandLoop(state, CommandLoopTable()); }

void RunCommandLoop(ProgramState& state, const KeyDispatchTable& table) {
    for (;;) {
        TitleBar(CurrentDirectory(""));
        KeyBar(CommandLegend, -1);
        if (state.dataOn) {
            SetCursor(25, DataColumn);
            PutText("Data");
        }
        if (state.wipeOn) {
            SetCursor(25, WipeColumn);
            PutText("Wipe");
        }
        KeyCode key = 0;
        std::string keyText;
        WaitKey(key, keyText);
        key = MapHotKey(key, keyText);
        if (const KeyAction* action = table.Find(key)) (*action)(state);
        // Tested on the mapped key and after its row has run, so X leaves as F10 does.
        if (key == Keys::Esc || key == Keys::F10) return;
        ClearScreen();
    }
}

}  // namespace pv
