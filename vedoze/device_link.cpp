#include "vedoze/device_link.h"

namespace pv {

void OpenDeviceChannel(ProgramState& state) {
    state.deviceChannel = OpenSerialPort(state.portName + PortSettings, PortBlockLength);
}

void SendCommand(ProgramState& state, CommandCode code) {
    SerialSend(state.deviceChannel, std::string(1, static_cast<char>(code)), true);
}

void SendStandard(ProgramState& state, int standardChoice) {
    const std::string message{static_cast<char>(CmdStandard), ' ', static_cast<char>(47 + standardChoice)};
    SerialSend(state.deviceChannel, message, true);
}

}  // namespace pv
