// Fuzzes the timecode-text pieces the download runs on every line: the
// scan, the completion from the digits before, and the forming of the
// timecode, over the lines of one input as one download sees them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/platform_error.h"
#include "vedoze/downloads.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string previousDigits = "00000000";
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(start, end - start);
        start = end + 1;

        const pv::TimecodeScan scan = pv::ScanTimecode(line);
        if (!scan.hasColon && (!scan.digits.empty() || scan.noCode || line.find(':') != std::string_view::npos))
            std::abort();
        for (char c : scan.digits)
            if (!IsDigit(c)) std::abort();
        if (scan.digits.size() > line.size()) std::abort();
        if (scan.digits.empty()) continue;

        std::string digits = scan.digits;
        try {
            digits = pv::CompleteDigits(scan.digits, previousDigits);
            if (digits.size() != 8) std::abort();
            if (digits.compare(8 - scan.digits.size(), std::string::npos, scan.digits) != 0) std::abort();
        } catch (const pv::PlatformError& error) {
            // Only more than eight digits cannot be completed.
            if (error.Number() != pv::Failure::IllegalCall || scan.digits.size() <= 8) std::abort();
        }
        const std::string timecode = pv::FormTimecode(digits);
        if (timecode.size() != 11 || timecode[2] != ':' || timecode[5] != ':' || timecode[8] != ':') std::abort();
        for (int i : {0, 1, 3, 4, 6, 7, 9, 10})
            if (!IsDigit(timecode[static_cast<std::size_t>(i)])) std::abort();
        previousDigits = digits;
    }
    return 0;
}
