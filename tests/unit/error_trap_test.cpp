// The two trap groups, the walk outward, and the message table.
#include "platform/error_trap.h"

#include <gtest/gtest.h>

#include "platform/platform_services.h"
#include "tests/support/test_platform.h"
#include "veziv1/error_messages.h"

namespace pv {
namespace {

namespace Key = test::Key;
using test::TestPlatform;

TEST(ErrorMessages, TableTexts) {
    const std::pair<int, std::string> cases[] = {
        {6, "overflow error"},       {7, "out of memory"},          {9, "Subscript out of range"},
        {14, "Out of String Space"}, {50, " FIELD overflow"},       {52, "Bad file name"},
        {53, "File not found"},      {55, "File already open"},     {57, "Device I/O Error"},
        {58, "file exists"},         {61, "Disk Full"},             {64, "Bad file name"},
        {68, "Device not available"}, {69, "Comms buffer overflow"}, {70, "Write Protect Error"},
        {71, "Disk Not Ready"},      {75, "Path/File access error"}, {76, "Path not found"},
        {24, "Error type 24"},       {5, "Error type 5"},
    };
    for (const auto& [number, text] : cases) EXPECT_EQ(ErrorMessageText(number), text) << number;
}

TEST(ShowErrorMessage, CentresTheTextWithHitAnyKeyAndTakesAnyKey) {
    TestPlatform platform;
    platform.Press(Key::Esc);
    ShowErrorMessage(24);
    const std::string shown = " Error type 24 ... Hit any Key ";
    EXPECT_NE(platform.Row(25).find(shown), std::string::npos);
    EXPECT_EQ(platform.KeysLeft(), 0u);
}

struct Recorder {
    std::vector<int> messages;
    void Install() {
        Trap().SetMessageHandler([this](int number) { messages.push_back(number); });
    }
};

TEST(ErrorTrap, AnArmedGroupReportsAndGoesOnWithTheNextStep) {
    TestPlatform platform;
    Recorder recorder;
    recorder.Install();
    Trap().ArmMainTrap();
    std::vector<std::string> done;
    MainStep([&] { RaiseError(52); done.push_back("never"); });
    MainStep([&] { done.push_back("second"); });
    MainStep([&] { RaiseError(61); });
    EXPECT_EQ(recorder.messages, (std::vector<int>{52, 61}));
    EXPECT_EQ(done, (std::vector<std::string>{"second"}));
    EXPECT_EQ(ErrorCode(), 61);
}

TEST(ErrorTrap, AnUnarmedKitRoutineIsLeftAndItsCallerGoesOn) {
    TestPlatform platform;
    Recorder recorder;
    recorder.Install();
    Trap().ArmMainTrap();
    std::vector<std::string> done;
    auto kitRoutine = [&] {
        KitStep([&] { RaiseError(76); });
        done.push_back("kit went on");
    };
    MainStep(kitRoutine);
    done.push_back("caller went on");
    EXPECT_EQ(done, (std::vector<std::string>{"caller went on"}));
    Trap().ArmKitTrap();
    MainStep(kitRoutine);
    EXPECT_EQ(done, (std::vector<std::string>{"caller went on", "kit went on"}));
    EXPECT_EQ(recorder.messages, (std::vector<int>{76, 76}));
}

TEST(ErrorTrap, ProgramFaultsBecomeTheirNumbers) {
    TestPlatform platform;
    Recorder recorder;
    recorder.Install();
    Trap().ArmMainTrap();
    MainStep([] { throw std::bad_alloc(); });
    MainStep([] { (void)std::string("ab").at(7); });
    EXPECT_EQ(recorder.messages, (std::vector<int>{7, 9}));
}

TEST(ErrorTrap, WithNoArmedGroupTheFailureLeavesEveryRoutine) {
    TestPlatform platform;
    EXPECT_THROW(MainStep([] { KitStep([] { RaiseError(5); }); }), PlatformError);
}

}  // namespace
}  // namespace pv
