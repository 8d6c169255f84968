/*
 * Opens the device's port, frames the short commands sent through it and supplies the protocol's
 * names to the wire log. OpenDeviceChannel comes first, as both sends go to the
 * state.deviceChannel it sets.
 */
#include "vedoze/device_link.h"

#include "platform/serial/wire_log.h"

namespace pv {

void OpenDeviceChannel(ProgramState& state) {
    // The settings begin with a blank, so COM1 becomes "COM1 9600,N,8,1" and so on.
    state.deviceChannel = OpenSerialPort(state.portName + PortSettings, PortBlockLength);
}

void SendCommand(ProgramState& state, CommandCode code) {
    SerialSend(state.deviceChannel, std::string(1, static_cast<char>(code)), true);
}

void SendStandard(ProgramState& state, int standardChoice) {
    // Choice 1 gives 48, the character '0'; choice 3 gives '2'.
    const std::string message{static_cast<char>(CmdStandard), ' ', static_cast<char>(47 + standardChoice)};
    SerialSend(state.deviceChannel, message, true);
}

WireVocabulary ProtocolWireVocabulary() {
    WireVocabulary vocabulary;
    vocabulary.nameSent = AppendMessageName;
    vocabulary.nameReceivedLine = AppendListLineName;
    vocabulary.listLineCode = CmdListLine;
    vocabulary.ack = ACK;
    vocabulary.eot = EOT;
    return vocabulary;
}

std::unique_ptr<SerialOpener> WithWireLog(std::unique_ptr<SerialOpener> opener, const std::filesystem::path& file) {
    return std::make_unique<WireLogOpener>(std::move(opener), std::make_shared<WireLog>(file, ProtocolWireVocabulary()));
}

}  // namespace pv
