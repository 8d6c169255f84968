// File pick lists over folders of 1,000, 10,000 and 100,000 files: the time
// to the first drawn list (the list is counted, read, sorted, searched and
// drawn, then left with Esc), beside `ls -1` of the same folder, which reads
// and sorts the same names; and the time per key press while moving through
// a list.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_platform.h"
#include "veziv1/pick_lists.h"

extern char** environ;

namespace {

const std::vector<int> FolderSizes{1000, 10000, 100000};

pv::test::TestPlatform& Platform() {
    static auto platform = std::make_unique<pv::test::TestPlatform>();
    return *platform;
}

// "\PV\F<count>": count ".PV" files, made in a scrambled order so that the
// folder does not hand them back sorted.
std::string Folder(int count) {
    static std::map<int, std::string> made;
    if (auto found = made.find(count); found != made.end()) return found->second;
    const std::string relative = "PV/F" + std::to_string(count);
    const auto folder = Platform().MakeDir(relative);
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "E%06d.PV", static_cast<int>((static_cast<long long>(i) * 7919) % count));
        const int file = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (file < 0) throw std::runtime_error("cannot make the bench folder");
        ::close(file);
    }
    return made[count] = "\\PV\\F" + std::to_string(count);
}

void FirstDrawnList(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string folder = Folder(count);
    auto& platform = Platform();
    for (auto _ : state) {
        platform.Press(pv::test::Key::Esc);
        std::string directory = folder, title, name = "E000500";
        pv::CancelFlag cancel = 0;
        pv::SelectFileName(directory, title, name, ".pv", pv::NoNewEntry, 0, cancel);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// The same folder listed by `ls -1`, its output thrown away.
void LsOfTheSameFolder(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Folder(count);
    const std::string host = (Platform().Root() / ("PV/F" + std::to_string(count))).string();
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char ls[] = "ls", one[] = "-1";
        std::string path = host;
        char* argv[] = {ls, one, path.data(), nullptr};
        pid_t child = 0;
        const int failed = posix_spawnp(&child, "ls", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            state.SkipWithError("ls cannot be started");
            return;
        }
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
    for (int size : FolderSizes) benchmark->Arg(size);
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(FirstDrawnList)->Apply(Sizes);
BENCHMARK(LsOfTheSameFolder)->Apply(Sizes);

// Moving through a 10,000-entry list: Down, and every third key PgDn; each
// key redraws the window. Items per second is key presses per second.
void KeyPressesInAList(benchmark::State& state) {
    constexpr int Entries = 10000;
    constexpr int Moves = 1000;
    auto& platform = Platform();
    std::vector<std::string> entries;
    for (int i = 0; i < Entries; ++i) entries.push_back("F" + std::to_string(10000 + i) + ".EDL ");
    for (auto _ : state) {
        for (int i = 0; i < Moves; ++i) platform.Press(i % 3 == 2 ? pv::test::Key::PgDn : pv::test::Key::Down);
        platform.Press(pv::test::Key::Esc);
        int selection = 1;
        pv::PickList(entries, Entries, 20, 3, 35, 23, 112, selection);
    }
    state.SetItemsProcessed(state.iterations() * Moves);
}
BENCHMARK(KeyPressesInAList)->Unit(benchmark::kMillisecond);

}  // namespace
