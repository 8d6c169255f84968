// Fuzzes the assembly of received upload chunks into lines against a plain
// model of the stream's rules. The input is split into chunks at each byte
// 0xFF (a byte the Parvane's list lines never hold, so the rest of the
// input is the stream as it arrives). Run with -max_len above 32768 to
// reach the bound on a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vedoze/upload.h"

namespace {

// One chunk by the rules, written out character by character. A line that
// would outgrow the text store stops the stream (tooLong).
struct Model {
    std::string partial;
    std::vector<std::string> lines;
    bool ended = false;
    bool tooLong = false;

    void Take(std::string_view chunk) {
        std::string text;
        for (char c : chunk)
            if (c != '\n') text += c;
        const std::size_t lastCr = text.rfind('\r');
        const std::string tail = lastCr == std::string::npos ? text : text.substr(lastCr + 1);
        if (lastCr != std::string::npos) {
            std::string line = partial;
            partial.clear();
            for (std::size_t i = 0; i <= lastCr; ++i) {
                if (text[i] == '\r') {
                    lines.push_back(line);
                    line.clear();
                } else if (line.size() == pv::LongestText) {
                    tooLong = true;
                    return;
                } else {
                    line += text[i];
                }
            }
        }
        if (tail.find('\x04') != std::string::npos) {
            ended = true;
            partial.clear();
        } else if (partial.size() + tail.size() > pv::LongestText) {
            tooLong = true;
            partial.clear();
        } else {
            partial += tail;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string partial;
    std::vector<std::string> lines;
    Model model;
    std::size_t start = 0;
    while (start <= input.size() && !model.ended && !model.tooLong) {
        std::size_t end = input.find('\xFF', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view chunk = input.substr(start, end - start);
        start = end + 1;

        const pv::UploadChunk got = pv::AssembleUploadChunk(partial, chunk);
        model.Take(chunk);
        lines.insert(lines.end(), got.lines.begin(), got.lines.end());
        if (got.ended != model.ended || got.tooLong != model.tooLong) std::abort();
        if (lines != model.lines || partial != model.partial) std::abort();
        for (const auto& line : got.lines)
            if (line.find('\r') != std::string::npos || line.find('\n') != std::string::npos) std::abort();
    }
    return 0;
}
