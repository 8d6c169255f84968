// Fuzzes the three timeline readers: the first byte picks the kind, the rest
// is the file. A reader may only refuse with a TimelineError; what it reads
// must give an EDL whose every event line the EDL download's cut turns back
// into the event's number and record-in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/error_trap.h"
#include "platform/platform_services.h"
#include "vedoze/edl_parser.h"
#include "timelines/timeline.h"
#include "timelines/timeline_edl_writer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pv::InstallPlatform(pv::PlatformBackends{});
    pv::Trap().ArmMainTrap();
    pv::Trap().SetMessageHandler([](int) { std::abort(); });  // a written line is never short
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto kind = static_cast<pv::TimelineKind>(data[0] % 3);
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    pv::Timeline timeline;
    try {
        timeline = pv::ParseTimeline(bytes, kind, 1 + data[0] / 3 % 2);
    } catch (const pv::TimelineError&) {
        return 0;
    }
    std::size_t event = 0;
    for (const std::string& line : pv::EdlLines(timeline)) {
        if (line.empty() || line[0] < '0' || line[0] > '9') continue;
        const pv::TimelineEvent& expected = timeline.events.at(event++);
        pv::EdlEvent cut;
        pv::ParseEdlEvent(line, cut);
        const std::string number = std::to_string(expected.number);
        if (expected.number < 1000 && cut.eventNumber.str().find(number) == std::string::npos) std::abort();
        if (cut.recordIn.str() != pv::TimecodeText(expected.recordIn, timeline.rate)) std::abort();
    }
    if (event != timeline.events.size()) std::abort();
    return 0;
}
