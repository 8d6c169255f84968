// Looks over the operator's shoulder in the unit tests: the screen at each
// wait for a key and at each command line run.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform_services.h"

namespace pv::test {

using Screenful = std::vector<std::string>;  // rows 1 to 25

inline Screenful CurrentScreen() {
    Screenful rows;
    for (int row = 1; row <= ScreenBuffer::Rows; ++row) rows.push_back(Screen().RowText(row));
    return rows;
}

inline bool Shows(const Screenful& screen, const std::string& text) {
    for (const auto& row : screen)
        if (row.find(text) != std::string::npos) return true;
    return false;
}

// Looks over the operator's shoulder: the screen each time the program
// waited for a key, and the screen when each command line was run. It wraps
// the scripted console and interpreter, which go on doing their own work.
class Witness {
public:
    struct Records {
        std::vector<Screenful> atKey;
        std::vector<Screenful> atCommand;
        int failNextCommand = 0;  // the next command line fails with this number
    };

    Witness() : records_(std::make_shared<Records>()) {
        auto& backends = Backends();
        backends.console = std::make_unique<WatchingConsole>(std::move(backends.console), records_);
        backends.interpreter = std::make_unique<WatchingInterpreter>(std::move(backends.interpreter), records_);
    }
    const Screenful& AtKey(std::size_t index) const { return records_->atKey.at(index); }
    const Screenful& AtCommand(std::size_t index) const { return records_->atCommand.at(index); }
    std::size_t KeysRead() const { return records_->atKey.size(); }
    void FailNextCommand(int number) { records_->failNextCommand = number; }

private:
    struct WatchingConsole : Console {
        std::unique_ptr<Console> inner;
        std::shared_ptr<Records> records;
        WatchingConsole(std::unique_ptr<Console> c, std::shared_ptr<Records> r)
            : inner(std::move(c)), records(std::move(r)) {}
        void Present(const ScreenBuffer& screen) override { inner->Present(screen); }
        std::string ReadKey(int timeoutMs) override {
            if (timeoutMs != 0) records->atKey.push_back(CurrentScreen());
            return inner->ReadKey(timeoutMs);
        }
        bool WaitForKeyOr(int fd, int timeoutMs) override { return inner->WaitForKeyOr(fd, timeoutMs); }
        void HandOver() override { inner->HandOver(); }
        void TakeBack() override { inner->TakeBack(); }
        bool Monochrome() const override { return inner->Monochrome(); }
    };
    struct WatchingInterpreter : CommandInterpreter {
        std::unique_ptr<CommandInterpreter> inner;
        std::shared_ptr<Records> records;
        WatchingInterpreter(std::unique_ptr<CommandInterpreter> i, std::shared_ptr<Records> r)
            : inner(std::move(i)), records(std::move(r)) {}
        void Run(const ShellCommand& command) override {
            records->atCommand.push_back(CurrentScreen());
            if (const int number = std::exchange(records->failNextCommand, 0)) RaiseError(number);
            inner->Run(command);
        }
    };
    std::shared_ptr<Records> records_;
};

}  // namespace pv::test
