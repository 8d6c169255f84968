// Fuzzes the EDL event line parser with arbitrary lines: it must never fail
// other than through its reports (number 5, at most three per line), and
// its two fields must be cut from the line itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/dos/dos_text.h"
#include "platform/error_trap.h"
#include "platform/platform_services.h"
#include "vedoze/edl_parser.h"

namespace {

int reports = 0;
bool badReport = false;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pv::InstallPlatform(pv::PlatformBackends{});
    pv::Trap().ArmMainTrap();
    pv::Trap().SetMessageHandler([](int number) {
        ++reports;
        if (number != pv::Failure::IllegalCall) badReport = true;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    reports = 0;
    pv::EdlEvent event;
    pv::ParseEdlEvent(line, event);

    const std::string eventNumber = event.eventNumber.str();
    const std::string recordIn = event.recordIn.str();
    if (eventNumber.size() != 3 || recordIn.size() != 11) std::abort();
    if (badReport || reports > 3) std::abort();
    // The event number is the start of the line (or the last three digits of
    // a zero-padded number below 1000); the record-in a piece of it.
    const std::string number = pv::TrimTrailingBlanks(eventNumber);
    const std::string field = line.substr(0, line.find(' '));
    const bool padded = line.find(' ') != std::string::npos && field.size() > 3 &&
                        field.find_first_not_of("0123456789") == std::string::npos &&
                        field.find_first_not_of('0') >= field.size() - 3;
    if (padded ? field.compare(field.size() - 3, 3, eventNumber) != 0 : line.compare(0, number.size(), number) != 0)
        std::abort();
    if (line.find(pv::TrimTrailingBlanks(recordIn)) == std::string::npos) std::abort();
    // A line with no blank at all has no event field.
    if (line.find(' ') == std::string::npos && eventNumber != "   ") std::abort();
    return 0;
}
