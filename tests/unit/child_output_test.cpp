// A supervisor's pieces below the commands: a child's messages read within
// their bound, and the stop and reload signals as events.
#include "platform/process/child_output.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <string>


namespace pv {
namespace {

TEST(LineCollector, KeepsLinesWithinItsBoundAndCountsTheRest) {
    PipeEnds pipe = MakePipe();
    LineCollector collector(3, 10);
    std::string text = "short\r\n" + std::string(50, 'x') + "\nthird\nfourth\nfifth\nno end";
    ASSERT_EQ(::write(pipe.write.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_TRUE(collector.ReadFrom(pipe.read.Get()));  // nothing more yet, the pipe still open
    pipe.write.Reset();
    EXPECT_FALSE(collector.ReadFrom(pipe.read.Get()));
    collector.Finish();
    EXPECT_EQ(collector.TakeLines(), (std::vector<std::string>{"short", std::string(10, 'x') + "...", "third"}));
    EXPECT_EQ(collector.LeftOut(), 3u);  // fourth, fifth and the line without its end
}

TEST(ChildEnding, SaysHowAChildEnded) {
    EXPECT_EQ(EndingOf(3 << 8).Describe(), "exit status 3");
    const ChildEnding killed = EndingOf(SIGKILL);
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.status, SIGKILL);
    EXPECT_EQ(killed.Describe().rfind("killed by signal 9", 0), 0u);
}

}  // namespace
}  // namespace pv
