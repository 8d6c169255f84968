// Typing a new file or directory name on the prompt bar, with its checks.
#pragma once

#include <cstdint>
#include <string>

#include "veziv1/dialogs.h"

namespace pv {

// status: -1 left with Esc/F9/F10 (name unchanged); 0; 2 when the last field was left empty.
void EnterFileName(std::string& fileName, std::string& prompt, const std::string& extension,
                   std::int16_t keepScreen, EditStatus& status);
// status: 0 success (the directory is current), -1 cancelled or refused, 2 empty entry.
void EnterDirectoryName(std::string& directoryName, std::int16_t& ask, EditStatus& status);

}  // namespace pv
