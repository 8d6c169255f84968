// How fast the EDL event line parser cuts real event lines: every event line
// of the sample lists, parsed over and over; items per second is lines per
// second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/error_trap.h"
#include "platform/platform_services.h"
#include "vedoze/edl_parser.h"

namespace {

// The real lists named by PVZADE_EDL_CORPUS, else the project's own small ones.
std::filesystem::path SampleFolder() {
    const char* corpus = std::getenv("PVZADE_EDL_CORPUS");
    if (corpus && *corpus && std::filesystem::is_directory(corpus)) return corpus;
    return PVZADE_FIXTURES_DIR "/edl";
}

std::vector<std::string> SampleEventLines() {
    std::vector<std::string> lines;
    const std::filesystem::path folder = SampleFolder();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".edl") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The lines the download hands to the parser.
            if (!line.empty() && line[0] >= '0' && line[0] <= '9') lines.push_back(line);
        }
    }
    if (lines.empty()) throw std::runtime_error("no sample event lines in " + folder.string());
    return lines;
}

void ParseSampleEventLines(benchmark::State& state) {
    pv::InstallPlatform(pv::PlatformBackends{});
    pv::Trap().ArmMainTrap();
    const std::vector<std::string> lines = SampleEventLines();
    pv::EdlEvent event;
    for (auto _ : state) {
        for (const std::string& line : lines) {
            pv::ParseEdlEvent(line, event);
            benchmark::DoNotOptimize(event);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
    state.counters["lines"] = static_cast<double>(lines.size());
    pv::UninstallPlatform();
}
BENCHMARK(ParseSampleEventLines);

// A short line takes the reporting path three times; the trap's handler
// here only counts, so this measures the parser's own cost of that path.
void ParseShortLines(benchmark::State& state) {
    pv::InstallPlatform(pv::PlatformBackends{});
    pv::Trap().ArmMainTrap();
    int reports = 0;
    pv::Trap().SetMessageHandler([&](int) { ++reports; });
    const std::string line = "001 AX V C 01:00:00:00";
    pv::EdlEvent event;
    for (auto _ : state) {
        pv::ParseEdlEvent(line, event);
        benchmark::DoNotOptimize(event);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    pv::Trap().SetMessageHandler(nullptr);
    pv::Trap().Reset();
    pv::UninstallPlatform();
}
BENCHMARK(ParseShortLines);

}  // namespace
