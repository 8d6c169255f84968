// The messages of the error trap: one line on the prompt bar, the text for
// the failure's number followed by " ... Hit any Key", waiting for a key.
#pragma once

#include <string>

namespace pv {

std::string ErrorMessageText(int number);
void ShowErrorMessage(int number);

}  // namespace pv
