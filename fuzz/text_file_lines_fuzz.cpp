// Fuzzes the reading of a disc text file into lines against a plain model
// of its rules: CR LF, LF or CR end a line, a last line without its end is a
// line, only a Ctrl-Z that is the file's last byte is dropped, and a line
// longer than the text store fails with 14 after the lines before it. Run
// with -max_len above 32768 to reach the bound.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/text_file.h"
#include "platform/platform_error.h"

namespace {

struct Expected {
    std::vector<std::string> lines;
    bool tooLong = false;
};

Expected Model(std::string_view bytes) {
    if (!bytes.empty() && bytes.back() == '\x1a') bytes.remove_suffix(1);
    Expected expected;
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            expected.lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else if (line.size() == pv::LongestText) {
            expected.tooLong = true;
            return expected;
        } else {
            line += c;
        }
    }
    if (!line.empty()) expected.lines.push_back(line);
    return expected;
}

// One file in the temporary folder holds each input in turn; it goes at exit.
struct InputFileHolder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("pvzade-text-fuzz-" + std::to_string(::getpid()));
    ~InputFileHolder() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const std::filesystem::path& InputFile() {
    static const InputFileHolder holder;
    return holder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(InputFile(), std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(size));
    const Expected expected = Model(bytes);

    auto file = pv::TextFile::Open(InputFile(), pv::FileMode::Input);
    std::vector<std::string> lines;
    bool tooLong = false;
    try {
        while (!file->AtEnd()) lines.push_back(file->ReadLine());
    } catch (const pv::PlatformError& failure) {
        if (failure.Number() != pv::Failure::OutOfStringSpace) std::abort();
        tooLong = true;
    }
    if (lines != expected.lines || tooLong != expected.tooLong) std::abort();
    return 0;
}
