#include "veziv1/error_messages.h"

#include "veziv1/dialogs.h"

namespace pv {

std::string ErrorMessageText(int number) {
    switch (number) {
        case 6: return "overflow error";
        case 7: return "out of memory";
        case 9: return "Subscript out of range";
        case 14: return "Out of String Space";
        case 50: return " FIELD overflow";
        case 52: return "Bad file name";
        case 53: return "File not found";
        case 55: return "File already open";
        case 57: return "Device I/O Error";
        case 58: return "file exists";
        case 61: return "Disk Full";
        case 64: return "Bad file name";
        case 68: return "Device not available";
        case 69: return "Comms buffer overflow";
        case 70: return "Write Protect Error";
        case 71: return "Disk Not Ready";
        case 75: return "Path/File access error";
        case 76: return "Path not found";
        default: return "Error type " + std::to_string(number);
    }
}

void ShowErrorMessage(int number) {
    CancelFlag ignored = 0;
    MessageBox(ErrorMessageText(number) + " ... Hit any Key", ignored);
}

}  // namespace pv
