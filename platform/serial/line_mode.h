// The terminal mode of a local line, for the line itself and its tests only:
// no header above the platform sees termios.
#pragma once

#include <termios.h>

#include "platform/serial/serial_port.h"

namespace pv {

// The terminal mode the settings ask for, built on the device's current one:
// raw (no echo, no CR/LF translation), the speed, parity, data and stop
// bits, CLOCAL and CREAD, no RTS/CTS or XON/XOFF flow control, and reads
// that never wait (VMIN 0, VTIME 0). The settings must be valid (parsed).
termios LineModeFor(const SerialSettings& settings, const termios& current);

}  // namespace pv
