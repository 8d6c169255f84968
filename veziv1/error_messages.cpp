/*
 * Turns a failure number into the sentence shown to the operator and puts it on screen in a
 * message box. The display step gets its text from the lookup, so both use the same wording.
 */
#include "veziv1/error_messages.h"

#include "platform/platform_error.h"
#include "veziv1/dialogs.h"

namespace pv {

std::string ErrorMessageText(int number) {
    switch (number) {
        case Failure::Overflow: return "overflow error";
        case Failure::OutOfMemory: return "out of memory";
        case Failure::SubscriptOutOfRange: return "Subscript out of range";
        case Failure::OutOfStringSpace: return "Out of String Space";
        case Failure::FieldOverflow: return " FIELD overflow";
        // Shares its text with BadFileName below, so the number cannot be recovered from the
        // message.
        case Failure::BadFileNameOrNumber: return "Bad file name";
        case Failure::FileNotFound: return "File not found";
        case Failure::FileAlreadyOpen: return "File already open";
        case Failure::DeviceIoError: return "Device I/O Error";
        case Failure::FileAlreadyExists: return "file exists";
        case Failure::DiskFull: return "Disk Full";
        case Failure::BadFileName: return "Bad file name";
        case Failure::DeviceUnavailable: return "Device not available";
        case Failure::CommBufferOverflow: return "Comms buffer overflow";
        case Failure::PermissionDenied: return "Write Protect Error";
        case Failure::DiskNotReady: return "Disk Not Ready";
        case Failure::PathFileAccessError: return "Path/File access error";
        case Failure::PathNotFound: return "Path not found";
        // A number without its own case still shows up in the message, which keeps it reportable.
        default: return "Error type " + std::to_string(number);
    }
}

void ShowErrorMessage(int number) {
    // MessageBox wants a flag to write to; nothing here depends on how the box was left.
    CancelFlag ignored = 0;
    MessageBox(ErrorMessageText(number) + " ... Hit any Key", ignored);
}

}  // namespace pv
