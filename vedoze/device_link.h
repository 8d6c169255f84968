// The serial channel to the Parvane: its settings, the one-byte
// remote-control commands, and the framing of every message from the PC.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/backends.h"
#include "platform/serial/wire_log.h"

#include "vedoze/program_state.h"
#include "vedoze/protocol.h"

namespace pv {

inline const std::string PortSettings = " 9600,N,8,1,CD0,CS0,DS0,OP0";
inline constexpr int PortBlockLength = 4096;

// Opens the channel named by portName with the settings above.
void OpenDeviceChannel(ProgramState& state);
// The command byte and CR LF.
void SendCommand(ProgramState& state, CommandCode code);
// 181, a blank, the digit 47 + standardChoice, CR LF.
void SendStandard(ProgramState& state, int standardChoice);

// The opener, with every line it opens logged to the wire log `file`
// (appended to) in the protocol's names. Raises 75 ... when the log cannot
// be opened.
// How the wire log names the protocol's messages, list lines, ACK and EOT.
WireVocabulary ProtocolWireVocabulary();
std::unique_ptr<SerialOpener> WithWireLog(std::unique_ptr<SerialOpener> opener, const std::filesystem::path& file);

}  // namespace pv
