// Questions and input fields on the prompt bar: the message that waits for a
// key, the one-key yes/no question, and the one-line input field with its
// field editor, which works on the screen cells themselves.
#pragma once

#include <cstdint>
#include <string>

namespace pv {

using CancelFlag = std::int16_t;
using EditStatus = std::int16_t;

void MessageBox(const std::string& text, CancelFlag& cancel);
// The default "Y" (either case) is a yes-default; the question gets " Y/n?"
// or " N/y?" appended and the default is upper-cased, in the caller's texts.
// answer: 0 yes, -1 no. cancel is written only on Esc and F10.
void AskYesNo(std::string& question, std::string& defaultAnswer, std::int16_t& answer, CancelFlag& cancel);
// status: -1 Esc/F9/F10 (text unchanged), 0 Enter on text (text replaced),
// 2 Enter on a blank field (text unchanged).
void InputField(const std::string& prompt, std::string& text, int width, EditStatus& status);
// The field editor. mode in: 1 resume, 2 resume at column, else start; out: the exit key
// (character code, or minus the scan code of an extended key).
void EditField(std::string& buffer, int& length, std::int16_t& modeOrExitKey, bool numeric, bool upperCase,
               std::uint8_t finalAttribute, std::uint8_t editingAttribute, int row, int column);

}  // namespace pv
