// The acknowledged list line: its bytes on the wire, the acknowledgement
// wait with its rounded start and strict time-out, and the clock's restart
// at midnight.
#include "vedoze/list_link.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/error_trap.h"
#include "platform/platform_services.h"
#include "tests/support/test_platform.h"

namespace pv {
namespace {

using test::TestPlatform;

struct Line {
    TestPlatform platform;
    DeviceChannel channel;
    Line() {
        platform.Device().autoAck = false;
        channel = OpenSerialPort("com1: 9600,N,8,1,CD0,CS0,DS0,OP0", 4096);
    }
};

TEST(SendListLine, FramesTheTextWithTheCommandByteAndCrLf) {
    Line line;
    SendListLine(line.channel, "ABCD");
    SendListLine(line.channel, " 1  ");  // blanks at both ends go out unchanged
    EXPECT_EQ(line.platform.Device().sent, "\xB1" "ABCD\r\n\xB1" " 1  \r\n");
    EXPECT_EQ(line.platform.Device().sendCount, 2);  // each line in one write
}

TEST(AwaitAck, AnAckAmongOtherBytesAcknowledgesAndAllOfThemAreTaken) {
    Line line;
    line.platform.Device().Schedule(36000.5, "xy\x06z");
    EXPECT_EQ(AwaitAck(line.channel), Acknowledged);
    EXPECT_EQ(line.platform.Now(), 36000.5);  // noticed as it arrived
    EXPECT_TRUE(line.platform.Device().waiting.empty());
}

TEST(AwaitAck, BytesWithoutAnAckAreDroppedAndTheWaitGoesOn) {
    Line line;
    line.platform.Device().Schedule(36000.3, "noise");
    line.platform.Device().Schedule(36001.0, "\x06");
    EXPECT_EQ(AwaitAck(line.channel), Acknowledged);
    EXPECT_EQ(line.platform.Now(), 36001.0);
}

// AwaitAck alone takes what is waiting; the line's verdict drops it first.
TEST(AwaitAck, ALateAckWaitingBeforeTheWaitIsTakenForIt) {
    Line line;
    line.platform.Device().Arrive("\x06");
    EXPECT_EQ(AwaitAck(line.channel), Acknowledged);
    EXPECT_EQ(line.platform.Now(), 36000.0);
}

// The verdict of each line, and the acknowledgements a file got beyond one
// a line: strays waiting before a line are dropped (counted, except before
// the file's first line, where they belong to what went before), two ACKs
// in one read are two, and the listen after the last line counts the late
// ones: for four times the file's slowest answer, from 0.05 s to 0.2 s.
TEST(SendAndJudgeListLine, StrayAcksNeverAcknowledgeALineButAreCounted) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, std::string>> arrivals;  // seconds after the start
        std::vector<LineVerdict> verdicts;
        std::size_t extra;
    };
    const auto A = LineVerdict::Acknowledged;
    const auto T = LineVerdict::TimedOut;
    const Case cases[] = {
        {"one ACK a line", {{0.01, "\x06"}, {0.02, "\x06"}}, {A, A}, 0},
        {"a stray before the first line", {{-1, "\x06"}, {0.01, "\x06"}, {0.02, "\x06"}}, {A, A}, 0},
        {"the first line's second ACK stands for the second line", {{0.01, "\x06"}, {0.015, "\x06"}}, {A, A}, 0},
        {"a doubled ACK in one read", {{0.01, "\x06\x06"}, {0.02, "\x06"}}, {A, A}, 1},
        {"a late second ACK after the last line", {{0.01, "\x06"}, {0.02, "\x06"}, {0.06, "\x06"}}, {A, A}, 1},
        {"one later than a quick file's listen", {{0.01, "\x06"}, {0.02, "\x06"}, {0.1, "\x06"}}, {A, A}, 0},
        {"a slow file is listened to longer", {{0.01, "\x06"}, {0.05, "\x06"}, {0.2, "\x06"}}, {A, A}, 1},
        {"one later than the longest listen", {{0.3, "\x06"}, {0.6, "\x06"}, {0.85, "\x06"}}, {A, A}, 0},
        {"the second line unanswered", {{0.01, "\x06"}}, {A, T}, 0},
    };
    for (const Case& c : cases) {
        Line line;
        for (const auto& [at, bytes] : c.arrivals) {
            if (at < 0)
                line.platform.Device().Arrive(bytes);
            else
                line.platform.Device().Schedule(36000.0 + at, bytes);
        }
        LineVerdicts verdicts;
        verdicts.BeginFile("A.PV");
        std::vector<LineVerdict> got;
        for (std::size_t n = 1; n <= c.verdicts.size(); ++n) {
            // Each line goes once the one before has had its answer.
            const auto verdict = SendAndJudgeListLine(line.channel, "line " + std::to_string(n), n, verdicts,
                                                      [] { return true; });
            ASSERT_TRUE(verdict) << c.what;
            got.push_back(*verdict);
            if (*verdict != LineVerdict::Acknowledged) break;
        }
        EXPECT_EQ(got, c.verdicts) << c.what;
        const std::size_t extra = got.back() == LineVerdict::Acknowledged ? ListenForExtraAcks(line.channel, verdicts)
                                                                           : verdicts.ExtraAcknowledgements();
        EXPECT_EQ(extra, c.extra) << c.what;
        EXPECT_EQ(test::ListLinesOnTheWire(line.platform.Device().sent).size(), got.size()) << c.what;
    }
}

TEST(SendAndJudgeListLine, ARerunPassesOverTheAcknowledgedLeadWithoutSendingIt) {
    Line line;
    line.platform.Device().autoAck = true;
    LineVerdicts verdicts;
    verdicts.BeginFile("A.PV");
    const auto send = [&](std::size_t n) {
        return SendAndJudgeListLine(line.channel, "line " + std::to_string(n), n, verdicts, [] { return true; });
    };
    EXPECT_EQ(send(1), LineVerdict::Acknowledged);
    EXPECT_EQ(send(2), LineVerdict::Acknowledged);
    line.platform.Device().hungUp = true;
    Trap().ArmMainTrap();
    Trap().SetMessageHandler([](int) {});
    EXPECT_EQ(send(3), LineVerdict::LineLost);
    EXPECT_EQ(line.platform.Now(), 36000.0) << "a lost line ends the wait at once";
    Trap().Reset();
    line.platform.Device().hungUp = false;
    line.platform.Device().sent.clear();
    verdicts.RerunFile();
    for (std::size_t n = 1; n <= 4; ++n) EXPECT_EQ(send(n), LineVerdict::Acknowledged);
    EXPECT_EQ(test::ListLinesOnTheWire(line.platform.Device().sent), (std::vector<std::string>{"line 3", "line 4"}));
    EXPECT_EQ(verdicts.FileAcknowledged(), 4u);
    EXPECT_EQ(verdicts.AcknowledgedLines().size(), 4u);
}

// The start reading is rounded to a whole second, a half to the even one;
// the last second at which an ACK still counts is that plus 2.0.
TEST(AwaitAck, TheTimeAllowedRunsFromTheRoundedStart) {
    struct Case {
        double start;
        double lastAccepted;
    };
    for (const Case& c : {Case{100.6, 103.0}, Case{100.4, 102.0}, Case{100.5, 102.0}, Case{101.5, 104.0},
                          Case{36000.0, 36002.0}}) {
        {
            Line line;
            line.platform.Now() = c.start;
            line.platform.Device().Schedule(c.lastAccepted, "\x06");
            EXPECT_EQ(AwaitAck(line.channel), Acknowledged) << c.start;
        }
        {
            // Taken in the very poll in which the clock is past the limit:
            // the time-out test comes first, so it does not count.
            Line line;
            line.platform.Now() = c.start;
            line.platform.Device().Schedule(c.lastAccepted + 0.005, "\x06");
            EXPECT_EQ(AwaitAck(line.channel), TimedOut) << c.start;
            EXPECT_TRUE(line.platform.Device().waiting.empty()) << "the ACK was taken in that poll";
        }
        {
            Line line;
            line.platform.Now() = c.start;
            EXPECT_EQ(AwaitAck(line.channel), TimedOut) << c.start;
            EXPECT_GT(line.platform.Now(), c.lastAccepted);
            EXPECT_LE(line.platform.Now(), c.lastAccepted + 0.011) << "ends at the first tick past the limit";
        }
    }
}

// A clock that restarts its reading: from atInner on, it reads the inner
// clock less back seconds.
struct SteppingClock : Clock {
    std::unique_ptr<Clock> inner;
    double atInner;
    double back;
    SteppingClock(std::unique_ptr<Clock> clock, double at, double stepBack)
        : inner(std::move(clock)), atInner(at), back(stepBack) {}
    double SecondsSinceMidnight() override {
        const double now = inner->SecondsSinceMidnight();
        return now >= atInner ? now - back : now;
    }
    void Sleep(double seconds) override { inner->Sleep(seconds); }
};

void InstallSteppingClock(double at, double back) {
    Backends().clock = std::make_unique<SteppingClock>(std::move(Backends().clock), at, back);
}

TEST(AwaitAck, AWaitAcrossMidnightStillEndsOnTime) {
    {
        Line line;
        InstallSteppingClock(86400.0, 86400.0);
        line.platform.Now() = 86399.6;  // rounds to 86400
        EXPECT_EQ(AwaitAck(line.channel), TimedOut);
        EXPECT_NEAR(line.platform.Now(), 86402.01, 0.005);  // 2.4 s, as at any other time
    }
    {
        Line line;
        InstallSteppingClock(86400.0, 86400.0);
        line.platform.Now() = 86399.0;
        line.platform.Device().Schedule(86401.0, "\x06");
        EXPECT_EQ(AwaitAck(line.channel), Acknowledged);
    }
    {
        Line line;
        InstallSteppingClock(86400.0, 86400.0);
        line.platform.Now() = 86399.2;
        line.platform.Device().Schedule(86401.1, "\x06");  // 0.1 s after the limit
        EXPECT_EQ(AwaitAck(line.channel), TimedOut);
    }
}

TEST(AwaitAck, AClockSetBackDoesNotHoldTheWaitForHours) {
    Line line;
    InstallSteppingClock(36001.0, 3600.0);
    EXPECT_EQ(AwaitAck(line.channel), TimedOut);
    EXPECT_LT(line.platform.Now(), 36005.0);
}

TEST(AckClock, CountsFromTheRoundedStartAndAcrossMidnight) {
    AckClock clock(86399.6);
    EXPECT_EQ(clock.Start(), 86400);
    EXPECT_NEAR(clock.Elapsed(86399.8), -0.2, 1e-9);
    EXPECT_NEAR(clock.Elapsed(0.5), 0.5, 1e-9);
    EXPECT_NEAR(clock.Elapsed(2.25), 2.25, 1e-9);
}

TEST(DiscardWaitingInput, DropsWhatIsWaitingAndNothingElse) {
    Line line;
    DiscardWaitingInput(line.channel);  // nothing waiting: nothing happens
    line.platform.Device().Arrive("\x06stale");
    DiscardWaitingInput(line.channel);
    EXPECT_TRUE(line.platform.Device().waiting.empty());
    EXPECT_TRUE(line.platform.Device().sent.empty());
}

// A dead channel gives the wait nothing: it times out, and shows the
// channel's failure once unless the send has shown it. A closed channel
// keeps the deadline; a line that went away ends the wait at once, as
// nothing can answer on it (and --wait goes on to reopen it).
TEST(AwaitAck, ADeadChannelTimesOutAndShowsItsFailureOnceUnlessTheSendDid) {
    struct Case {
        const char* what;
        bool closed;
        int shownBySend;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {"closed, shown by the send", true, Failure::BadFileNameOrNumber, {}},
        {"closed, not shown yet", true, 0, {Failure::BadFileNameOrNumber}},
        {"hung up, shown by the send", false, Failure::DeviceIoError, {}},
        {"hung up after the send", false, 0, {Failure::DeviceIoError}},
        {"another failure was shown", false, Failure::DeviceTimeout, {Failure::DeviceIoError}},
    };
    for (const Case& c : cases) {
        Line line;
        std::vector<int> shown;
        Trap().ArmMainTrap();
        Trap().SetMessageHandler([&](int number) { shown.push_back(number); });
        line.platform.Device().hungUp = true;
        line.platform.Device().Arrive("\x06");  // never reached through a dead line
        const DeviceChannel channel = c.closed ? DeviceChannel{} : line.channel;
        EXPECT_EQ(AwaitAck(channel, c.shownBySend), TimedOut) << c.what;
        EXPECT_EQ(shown, c.shown) << c.what;
        if (c.closed) {
            EXPECT_GT(line.platform.Now(), 36002.0) << c.what;
            EXPECT_LT(line.platform.Now(), 36002.1) << c.what;
        } else {
            EXPECT_EQ(line.platform.Now(), 36000.0) << c.what;
        }
        Trap().Reset();
    }
}

TEST(ListLink, AClosedChannelFailsWithBadFileNumber) {
    TestPlatform platform;
    DeviceChannel closed;
    try {
        SendListLine(closed, "x");
        FAIL() << "a send on a closed channel must fail";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.Number(), Failure::BadFileNameOrNumber);
    }
}

}  // namespace
}  // namespace pv
