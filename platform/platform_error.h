// The one failure type of the platform layer: a failing operation throws it,
// carrying the number of the failure table; the step guard of the error trap
// catches it. Nothing above the platform layer tests results for success.
#pragma once

#include <stdexcept>
#include <string>

namespace pv {

class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(int number)
        : std::runtime_error("platform failure " + std::to_string(number)), number_(number) {}
    int Number() const { return number_; }

private:
    int number_;
};

[[noreturn]] inline void RaiseError(int number) { throw PlatformError(number); }

// Numbers of the failure table: what the platform layer raises, and the
// program's own failures of arithmetic, tables and text storage.
namespace Failure {
inline constexpr int IllegalCall = 5;
inline constexpr int Overflow = 6;
inline constexpr int OutOfMemory = 7;
inline constexpr int SubscriptOutOfRange = 9;
inline constexpr int OutOfStringSpace = 14;  // a text longer than LongestText
inline constexpr int FieldOverflow = 50;
inline constexpr int DeviceTimeout = 24;
inline constexpr int DeviceFault = 25;
inline constexpr int BadFileNameOrNumber = 52;
inline constexpr int FileNotFound = 53;
inline constexpr int BadFileMode = 54;
inline constexpr int FileAlreadyOpen = 55;
inline constexpr int DeviceIoError = 57;
inline constexpr int FileAlreadyExists = 58;
inline constexpr int DiskFull = 61;
inline constexpr int InputPastEnd = 62;
inline constexpr int BadFileName = 64;
inline constexpr int TooManyFiles = 67;
inline constexpr int DeviceUnavailable = 68;
inline constexpr int CommBufferOverflow = 69;
inline constexpr int PermissionDenied = 70;
inline constexpr int DiskNotReady = 71;
inline constexpr int DiskMediaError = 72;
inline constexpr int PathFileAccessError = 75;
inline constexpr int PathNotFound = 76;
}  // namespace Failure

}  // namespace pv
