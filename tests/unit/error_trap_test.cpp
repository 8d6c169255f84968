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
    // A number without a text of its own falls back to "Error type" and its value, as 24 and 5 do.
    // Two numbers share "Bad file name", and the leading blank of " FIELD overflow" belongs to the
    // text.
    const std::pair<int, std::string> cases[] = {
        {Failure::Overflow, "overflow error"}, {Failure::OutOfMemory, "out of memory"},
        {Failure::SubscriptOutOfRange, "Subscript out of range"}, {Failure::OutOfStringSpace, "Out of String Space"},
        {Failure::FieldOverflow, " FIELD overflow"}, {Failure::BadFileNameOrNumber, "Bad file name"},
        {Failure::FileNotFound, "File not found"}, {Failure::FileAlreadyOpen, "File already open"},
        {Failure::DeviceIoError, "Device I/O Error"}, {Failure::FileAlreadyExists, "file exists"},
        {Failure::DiskFull, "Disk Full"}, {Failure::BadFileName, "Bad file name"},
        {Failure::DeviceUnavailable, "Device not available"}, {Failure::CommBufferOverflow, "Comms buffer overflow"},
        {Failure::PermissionDenied, "Write Protect Error"}, {Failure::DiskNotReady, "Disk Not Ready"},
        {Failure::PathFileAccessError, "Path/File access error"}, {Failure::PathNotFound, "Path not found"},
        {Failure::DeviceTimeout, "Error type 24"}, {Failure::IllegalCall, "Error type 5"},
    };
    for (const auto& [number, text] : cases) EXPECT_EQ(ErrorMessageText(number), text) << number;
}

TEST(ShowErrorMessage, CentresTheTextWithHitAnyKeyAndTakesAnyKey) {
    TestPlatform platform;
    // Queued first, because ShowErrorMessage does not return until it has read a key.
    platform.Press(Key::Esc);
    ShowErrorMessage(Failure::DeviceTimeout);
    const std::string shown = " Error type 24 ... Hit any Key ";
    EXPECT_NE(platform.Row(25).find(shown), std::string::npos);
    EXPECT_EQ(platform.KeysLeft(), 0u);
}

// Install gives the trap a lambda that holds this, so a Recorder must stay alive and in place
// while failures can still be reported to it.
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
    // RaiseError leaves the lambda, so the rest of a failed step is lost; work that must still
    // happen needs a MainStep of its own.
    MainStep([&] { RaiseError(Failure::BadFileNameOrNumber); done.push_back("never"); });
    MainStep([&] { done.push_back("second"); });
    MainStep([&] { RaiseError(Failure::DiskFull); });
    EXPECT_EQ(recorder.messages, (std::vector<int>{Failure::BadFileNameOrNumber, Failure::DiskFull}));
    EXPECT_EQ(done, (std::vector<std::string>{"second"}));
    // The code outlives the step and is that of the latest failure.
    EXPECT_EQ(ErrorCode(), Failure::DiskFull);
}

TEST(ErrorTrap, AnUnarmedKitRoutineIsLeftAndItsCallerGoesOn) {
    TestPlatform platform;
    Recorder recorder;
    recorder.Install();
    Trap().ArmMainTrap();
    std::vector<std::string> done;
    // KitStep stands inside a routine that MainStep calls, so the armed groups decide where a
    // failure stops: at the KitStep, with the next line still run, or at the MainStep, with the
    // rest of the routine skipped.
    auto kitRoutine = [&] {
        KitStep([&] { RaiseError(Failure::PathNotFound); });
        done.push_back("kit went on");
    };
    MainStep(kitRoutine);
    done.push_back("caller went on");
    EXPECT_EQ(done, (std::vector<std::string>{"caller went on"}));
    Trap().ArmKitTrap();
    MainStep(kitRoutine);
    EXPECT_EQ(done, (std::vector<std::string>{"caller went on", "kit went on"}));
    // Both runs report once and to the same handler, whichever group stops the failure.
    EXPECT_EQ(recorder.messages, (std::vector<int>{Failure::PathNotFound, Failure::PathNotFound}));
}

TEST(ErrorTrap, ProgramFaultsBecomeTheirNumbers) {
    TestPlatform platform;
    Recorder recorder;
    recorder.Install();
    Trap().ArmMainTrap();
    MainStep([] { throw std::bad_alloc(); });
    // at() checks its index and throws std::out_of_range, which the trap turns into the subscript
    // number; operator[] would not throw.
    MainStep([] { (void)std::string("ab").at(7); });
    EXPECT_EQ(recorder.messages, (std::vector<int>{Failure::OutOfMemory, Failure::SubscriptOutOfRange}));
}

TEST(ErrorTrap, WithNoArmedGroupTheFailureLeavesEveryRoutine) {
    TestPlatform platform;
    // Neither group is armed in this test, so both steps pass the failure on.
    EXPECT_THROW(MainStep([] { KitStep([] { RaiseError(Failure::IllegalCall); }); }), PlatformError);
}

}  // namespace
}  // namespace pv
