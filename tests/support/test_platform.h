// Scripted backends for the unit tests: keys from a queue (running dry fails
// the test instead of hanging), a device that records the wire bytes and
// answers as scheduled, a clock the test moves, an interpreter that records
// the command lines, and a temporary folder as drive C:.
#pragma once

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform_services.h"

namespace pv::test {

// Key texts as the keyboard gives them.
namespace Key {
std::string Extended(int scanCode);
inline std::string Char(char c) { return std::string(1, c); }
std::string F(int n);       // F1..F10
std::string ShiftF(int n);  // Shift-F1..F10
std::string AltF(int n);
extern const std::string Enter, Esc, Backspace, Tab, Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del, AltC, AltR;
}  // namespace Key

// Thrown when a test's script of keys runs dry: the code under test asked
// for a key nobody planned to press.
struct KeysRanDry : std::runtime_error {
    KeysRanDry() : std::runtime_error("scripted keys ran dry") {}
};

// The texts of the list lines in the bytes sent, without 177 and CR LF.
std::vector<std::string> ListLinesOnTheWire(const std::string& sent);

struct FakeDevice;

class TestPlatform {
public:
    TestPlatform();  // fresh temporary drive C:, clock at 36000.0 (10:00)
    ~TestPlatform();
    TestPlatform(const TestPlatform&) = delete;
    TestPlatform& operator=(const TestPlatform&) = delete;

    // Keys. A pressed key comes when the program next waits for a key, as
    // an operator answers what is on the screen; a key typed ahead is
    // already waiting (a glance at the keyboard sees it, and the command
    // readers discard it); a key pressed at a clock time comes then.
    void Press(const std::string& keyText);
    void Press(std::initializer_list<std::string> keyTexts);
    void Type(const std::string& text);  // Press, one key per character
    void TypeAhead(const std::string& keyText);
    void PressAt(double seconds, const std::string& keyText);
    std::size_t KeysLeft() const;
    // The cursor shape (start, end) at each wait for a key, oldest first.
    std::vector<std::pair<int, int>>& ShapesAtKeyWaits();

    // Clock
    double& Now();

    // Device: what the next OpenSerialPort gets.
    FakeDevice& Device();
    void FailNextOpen(int number);  // the next OpenSerialPort raises it
    std::vector<std::string>& OpenedPorts();

    // Interpreter: the command lines run, as texts.
    std::vector<std::string>& Commands();
    std::vector<ShellCommand>& CommandParts();

    // Drive C: and its host folder; more drives can be mapped.
    std::filesystem::path Root() const;
    std::filesystem::path MakeDir(const std::string& relative);
    std::filesystem::path WriteFile(const std::string& relative, const std::string& contents);
    std::string ReadFile(const std::string& relative) const;

    // Screen
    ScreenBuffer& Screen();
    std::string Row(int row);                  // 80 bytes
    std::string Text(int row, int column, int length);
    std::uint8_t Attribute(int row, int column);

    void SetMonochrome(bool monochrome);
    void SetCommandTail(const std::string& tail);

    struct State;  // the scripted backends' shared state

private:
    std::unique_ptr<State> state_;
};

// A device on the far end of the scripted serial line.
struct FakeDevice {
    std::string sent;              // every byte written to the line
    bool autoAck = true;           // answer ACK to each list line (177 ... CR LF)
    double ackDelay = 0.0;         // seconds after the line
    bool hungUp = false;           // sends and polls raise 57
    std::vector<std::string> list; // what the upload request answers (each + CR LF, then EOT)
    bool answerUpload = true;
    // Bytes that arrive at a given clock time.
    void Schedule(double atSeconds, const std::string& bytes);
    void Arrive(const std::string& bytes);  // now
    int sendCount = 0;

    // internal
    std::deque<std::pair<double, std::string>> scheduled;
    std::string waiting;
    double* clock = nullptr;
};

}  // namespace pv::test
