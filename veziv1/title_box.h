// The title box shown at every start of the cycle: it closes all files,
// applies the command-line options and waits for the key that goes on.
#pragma once

#include <cstdint>
#include <string>

#include "veziv1/dialogs.h"

namespace pv {

void ShowTitleBox(const std::string& programName, const std::string& versionText, const std::string& subtitle,
                  std::int16_t& colour, std::string& portName, std::string& floppyDrive,
                  const std::string& helpFile, CancelFlag& cancel);

// Whether an upper-cased text holds one of the options the title box applies
// (BW, COM1, COM2, A:, B:), as a plain substring.
bool HoldsTitleBoxOption(const std::string& upperCased);

}  // namespace pv
