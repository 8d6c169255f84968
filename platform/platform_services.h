// The platform services: the one layer through which the program reaches the
// screen, the keyboard, the serial port, disc files and directories, the
// command interpreter, the clock and the command line. A failing operation
// raises PlatformError with its number (platform/platform_error.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/backends.h"
#include "platform/dos/dos_drive.h"
#include "platform/platform_error.h"
#include "platform/terminal/screen_buffer.h"
#include "platform/process/shell_command.h"
#include "platform/dos/text_file.h"

namespace pv {

// The open serial connection: the file number it holds, 0 when closed.
struct DeviceChannel {
    int fileNumber = 0;
    bool IsOpen() const { return fileNumber != 0; }
};

// What the services run on. Installed once at start (real backends) or by a
// test (scripted backends); the free functions below work on the installed one.
struct PlatformBackends {
    std::unique_ptr<Console> console;
    std::unique_ptr<SerialOpener> serial;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<CommandInterpreter> interpreter;
    std::unique_ptr<DosDrive> drive;
    std::string commandTail;  // the raw arguments, joined by blanks
};

void InstallPlatform(PlatformBackends backends);
std::unique_ptr<Clock> MakeSystemClock();  // the local time of day
void UninstallPlatform();
PlatformBackends& Backends();
ScreenBuffer& Screen();
DosDrive& Drive();

// ---- Screen
enum class Visibility { Unchanged, Shown, Hidden };
void ClearScreen();
void ClearTextWindow();
void ResetTextWindow();
// Lines written while it lives break and scroll within rows top to bottom
// only, so a long listing never scrolls the bars away; the window before
// comes back when it goes.
class TextWindowScope {
public:
    TextWindowScope(int top, int bottom);
    ~TextWindowScope();
    TextWindowScope(const TextWindowScope&) = delete;
    TextWindowScope& operator=(const TextWindowScope&) = delete;

private:
    int top_, bottom_;
};
void SetCursor(int row, int column, Visibility visibility = Visibility::Unchanged);
int CursorRow();
int CursorColumn();
struct CursorShape {
    int start;
    int end;
};
CursorShape GetCursorShape();
void SetCursorShape(int start, int end);
void SetColours(int foreground, int background);
void PutText(const std::string& text);
void PutLine(const std::string& text);
void PutZoned(const std::string& text);
bool MonochromeDisplay();
// Bring the terminal up to date now (done by every wait; callers rarely need it).
void PresentScreen();

// ---- Keyboard
std::string PollKey();  // "" when no key; 1 byte; or NUL + scan code
struct KeyPress {
    std::uint8_t character;  // 0 for an extended key
    std::uint8_t scanCode;
};
KeyPress WaitKeyPress();
std::string WaitKeyText();  // blocks for the next key text (used by the key readers)

// ---- Serial port
DeviceChannel OpenSerialPort(const std::string& portAndSettings, int blockLength);
void SerialSend(const DeviceChannel& channel, const std::string& text, bool lineEnd);
int SerialBytesWaiting(const DeviceChannel& channel);
std::string SerialReceive(const DeviceChannel& channel, int count);
// Tells the line of an event for its wire log; nothing for a channel that is not open.
void SerialNote(const DeviceChannel& channel, const std::string& event);
bool AtEndOfFile(const DeviceChannel& channel);
// Returns once what was sent has left the port; true when the line can tell
// (a local serial line), false at once for one that cannot.
bool SerialDrainOutput(const DeviceChannel& channel);
// Block until a byte waits on the channel, or (when watchKeys) a key is
// waiting, or the clock has run on by maxSeconds. Presents the screen first.
void WaitForActivity(const DeviceChannel& channel, bool watchKeys, double maxSeconds);

// ---- Files and directories
int OpenTextFile(const std::string& name, FileMode mode);
// From now on opening name for reading reads standard input (the commands' "-").
void ReadStandardInputAs(const std::string& name);
// From now on opening name for reading reads text instead of the file (a
// timeline's EDL); an empty name ends it.
void ReadTextAs(const std::string& name, std::string text);
// An input file's bytes read so far and its size (0 when not known, a pipe);
// false for any other file.
bool TextFileProgress(int fileNumber, std::uint64_t& bytesRead, std::uint64_t& bytesTotal);
std::string ReadTextLine(int fileNumber);
void WriteTextLine(int fileNumber, const std::string& text);
// In one write; `stored` tells how many whole lines the file holds of them,
// a full disc too (the failure is raised after it is set).
void WriteTextLines(int fileNumber, const std::vector<std::string>& texts, std::size_t* stored = nullptr);
bool AtEndOfFile(int fileNumber);
void CloseFile();  // all, the DeviceChannel with them
void CloseFile(int fileNumber);
void CloseFile(int first, int second);
void DeleteFiles(const std::string& pattern);
void MakeDirectory(const std::string& path);
void ChangeDirectory(const std::string& path);
std::string CurrentDirectory(const std::string& drive);
void ListFiles(const std::string& pattern);
int OpenFileCount();

// ---- Command interpreter, clock, command line, error number
void RunShellCommand(const ShellCommand& command);
double SecondsSinceMidnight();
std::string CommandTail();
int ErrorCode();
void SetErrorCode(int number);

}  // namespace pv
