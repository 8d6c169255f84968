// A file pick list over a folder of 10,000 files: the time to the first
// drawn list (the list is counted, read, sorted, searched and drawn, then
// left with Esc), and the time per key press while moving through it.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_platform.h"
#include "veziv1/pick_lists.h"

namespace {

constexpr int FileCount = 10000;

pv::test::TestPlatform& Folder() {
    static std::unique_ptr<pv::test::TestPlatform> platform = [] {
        auto made = std::make_unique<pv::test::TestPlatform>();
        const auto folder = made->MakeDir("PV/BIG");
        for (int i = 0; i < FileCount; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%05d.EDL", (i * 7919) % FileCount);
            std::ofstream(folder / name) << "x";
        }
        pv::ChangeDirectory("\\PV\\BIG");
        return made;
    }();
    return *platform;
}

void Pick(int moves) {
    auto& platform = Folder();
    for (int i = 0; i < moves; ++i) platform.Press(i % 3 == 2 ? pv::test::Key::PgDn : pv::test::Key::Down);
    platform.Press(pv::test::Key::Esc);
    std::string directory, title, name = "F05000";
    pv::CancelFlag cancel = 0;
    pv::SelectFileName(directory, title, name, ".edl", pv::NoNewEntry, 0, cancel);
}

void FirstDrawnList(benchmark::State& state) {
    Folder();
    for (auto _ : state) Pick(0);
}
BENCHMARK(FirstDrawnList)->Unit(benchmark::kMillisecond);

// Moving through a 10,000-entry list: Down, and every third key PgDn; each
// key redraws the window. Items per second is key presses per second.
void KeyPressesInAList(benchmark::State& state) {
    constexpr int Moves = 1000;
    auto& platform = Folder();
    std::vector<std::string> entries;
    for (int i = 0; i < FileCount; ++i) entries.push_back("F" + std::to_string(10000 + i) + ".EDL ");
    for (auto _ : state) {
        for (int i = 0; i < Moves; ++i) platform.Press(i % 3 == 2 ? pv::test::Key::PgDn : pv::test::Key::Down);
        platform.Press(pv::test::Key::Esc);
        std::int16_t selection = 1;
        pv::PickList(entries, FileCount, 20, 3, 35, 23, 112, selection);
    }
    state.SetItemsProcessed(state.iterations() * Moves);
}
BENCHMARK(KeyPressesInAList)->Unit(benchmark::kMillisecond);

}  // namespace
