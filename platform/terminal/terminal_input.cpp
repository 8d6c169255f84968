// Key input: what the terminal sends, read without blocking and waited for
// in poll(), decoded into PC key texts. An Esc that came with more is the
// Alt form of a key or a sequence the key table does not know, which is
// skipped whole; a key that comes while the size notice hides the screen is
// dropped, but for Ctrl+C, which ends the program.
#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/keys.h"
#include "platform/signal_owner.h"
#include "platform/terminal/terminal_session.h"

namespace pv {

using namespace tty;

namespace {

using Clock = std::chrono::steady_clock;

struct Deadline {
    explicit Deadline(int timeoutMs)
        : forever(timeoutMs < 0), end(Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs)) {}
    // Milliseconds left for poll(): -1 for no limit, rounded up so a wait
    // never ends a little early and goes round once more for nothing.
    int Remaining() const {
        if (forever) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now()).count();
        return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
    }
    bool forever;
    Clock::time_point end;
};

// A transfer glances at the keyboard once a line, thousands of times a
// second over a fast line: a terminal that had nothing a moment ago is not
// asked again within this long, and a key is still seen at once for anyone.
constexpr auto GlanceInterval = std::chrono::milliseconds(1);

constexpr int CtrlC = 3;  // what the terminal sends for it in raw mode

}  // namespace

void TerminalConsole::Session::SetUpKeys() {
    const KeyFamily family = FunctionKeyFamily(StringCapability("kf11"), StringCapability("kf13"));
    keys_ = PcKeyTable(family);
    // Keys without a fixed curses code: the terminal description names them
    // as extended capabilities, and curses hands out their codes at start.
    int privateCode = 0x2000;  // far above the codes curses gives extended capabilities
    for (const ExtendedPcKey& key : ExtendedPcKeys()) {
        int code = 0;
        if (const char* sequence = StringCapability(key.capability)) {
            code = ::key_defined(sequence);
            if (code > 0) keys_.AddKeyCode(code, key.scanCode);
        }
        // The xterm-style sequence too, where the description lacks it
        // (screen-256color under tmux has no kLFT5, yet tmux sends it).
        const int existing = ::key_defined(key.sequence);
        if (existing == 0) {
            if (code <= 0) code = privateCode++;
            if (::define_key(key.sequence, code) == OK) keys_.AddKeyCode(code, key.scanCode);
        } else if (existing > 0) {
            keys_.AddKeyCode(existing, key.scanCode);
        }
    }
    for (const KnownSequence& known : KnownKeySequences(family)) {
        const int existing = ::key_defined(known.sequence.c_str());
        if (known.keyCode == 0) {
            int code = existing;
            if (code == 0 && ::define_key(known.sequence.c_str(), privateCode) == OK) code = privateCode++;
            if (code > 0) keys_.AddKeyText(code, known.keyText);
        } else if (existing == 0) {
            ::define_key(known.sequence.c_str(), known.keyCode);
        } else if (existing > KEY_MAX) {
            // Known to the description only under an extended name of its own.
            keys_.AddAlias(existing, known.keyCode);
        }
    }
}

std::optional<TerminalInput> TerminalConsole::Session::ReadRaw() {
    wint_t value = 0;
    const int result = ::wget_wch(stdscr, &value);
    if (result == ERR) return std::nullopt;
    TerminalInput input;
    input.isKeyCode = result == KEY_CODE_YES;
    input.value = static_cast<int>(value);
    return input;
}

void TerminalConsole::Session::SkipUnknownSequence(int introducer) {
    // Esc O x: one more character. Esc [ ...: parameters and intermediates up
    // to a final character. Its bytes may trickle in, so each gets the Esc delay.
    ::wtimeout(stdscr, EscDelayMs);
    for (int count = 0; count < 32; ++count) {
        const auto next = ReadRaw();
        if (!next || next->isKeyCode) break;
        if (introducer == 'O') break;
        if (next->value >= 0x40 && next->value <= 0x7E) break;
        if (next->value < 0x20 || next->value > 0x3F) break;  // not part of a sequence after all
    }
    ::nodelay(stdscr, TRUE);
}

bool TerminalConsole::Session::Gather() {
    TakeSignals();
    CheckSize();
    while (pending_.empty()) {
        std::optional<TerminalInput> input;
        if (heldRaw_) {
            input = heldRaw_;
            heldRaw_.reset();
        } else {
            input = ReadRaw();
        }
        if (!input) return false;
        if (input->isKeyCode && input->value == KEY_RESIZE) {
            CheckSize();
            if (presented_) Draw();
            continue;
        }
        if (!input->isKeyCode && input->value == Keys::Esc) {
            // Curses has waited the Esc delay already: whatever follows at
            // once came with the Esc, as the Alt+key of a terminal that sends
            // Alt as an Esc prefix, or as a sequence curses does not know.
            auto next = ReadRaw();
            const auto isChar = [](const std::optional<TerminalInput>& in, int c) {
                return in && !in->isKeyCode && in->value == c;
            };
            if (next && ((next->isKeyCode && next->value == KEY_RESIZE) || isChar(next, Keys::Esc))) {
                heldRaw_ = next;  // Esc alone; a second Esc is a key of its own
                next.reset();
            } else if (isChar(next, '[') || isChar(next, 'O')) {
                const int introducer = next->value;
                auto rest = ReadRaw();
                if (rest && !rest->isKeyCode) {
                    // A key curses does not know (Ctrl+Shift+Left where the
                    // terminal description lacks it ...): typed out as
                    // letters it would land in an input field.
                    if (introducer == '[' && !(rest->value >= 0x40 && rest->value <= 0x7E))
                        SkipUnknownSequence(introducer);
                    continue;
                }
                heldRaw_ = rest;  // nothing (Alt+[ or Alt+O typed) or a key of its own
            }
            if (next) {
                input = next;
                input->escPrefix = true;
            }
        }
        // While the notice stands instead of the screen, a key would act
        // unseen (send to the device, delete all): it is dropped. Ctrl+C
        // alone acts: a window that cannot grow must not trap the user.
        if (TooSmall()) {
            if (!input->isKeyCode && !input->escPrefix && input->value == CtrlC) EndByInterrupt();
            continue;
        }
        std::string text = keys_.KeyText(*input);
        if (!text.empty()) pending_.push_back(std::move(text));
    }
    return true;
}

// Keys typed before the screen went away were meant for it; none is kept.
void TerminalConsole::Session::DropWaitingKeys() { pending_.clear(); }

TerminalConsole::Session::Wake TerminalConsole::Session::Wait(int otherFd, int timeoutMs) {
    std::array<pollfd, 2> watched{};
    watched[0] = {inFd_, POLLIN, 0};
    watched[1] = {otherFd, POLLIN, 0};
    const nfds_t count = otherFd >= 0 ? 2 : 1;
    const int ready = ::poll(watched.data(), count, timeoutMs);
    if (ready < 0) return errno == EINTR ? Wake::Signal : Wake::TimedOut;
    if (ready == 0) return Wake::TimedOut;
    const short terminal = watched[0].revents;
    if (terminal & (POLLERR | POLLHUP | POLLNVAL)) TerminalGone();
    if (terminal & POLLIN) {
        // Readable with nothing to read is the end of the input.
        int waiting = 0;
        if (::ioctl(inFd_, FIONREAD, &waiting) == 0 && waiting == 0) TerminalGone();
        return Wake::Terminal;
    }
    return Wake::Other;
}

std::string TerminalConsole::Session::ReadKey(int timeoutMs) {
    if (handedOver_) return {};
    const bool glance = timeoutMs == 0 && pending_.empty() && !heldRaw_ && !SignalNewsPending();
    if (glance && std::chrono::steady_clock::now() - lastEmptyGlance_ < GlanceInterval) return {};
    std::string key = ReadKeyWithin(timeoutMs);
    if (glance && key.empty()) lastEmptyGlance_ = std::chrono::steady_clock::now();
    return key;
}

std::string TerminalConsole::Session::ReadKeyWithin(int timeoutMs) {
    const Deadline deadline(timeoutMs);
    for (;;) {
        TakeSignals();
        if (needFull_ && presented_) Draw();
        if (Gather()) {
            std::string key = std::move(pending_.front());
            pending_.pop_front();
            return key;
        }
        const int remaining = deadline.Remaining();
        if (remaining == 0) return {};
        if (Wait(-1, remaining) == Wake::TimedOut && deadline.Remaining() == 0) return {};
    }
}

bool TerminalConsole::Session::WaitForKeyOr(int otherFd, int timeoutMs) {
    if (handedOver_) return false;
    const Deadline deadline(timeoutMs);
    for (;;) {
        TakeSignals();
        if (needFull_ && presented_) Draw();
        if (Gather()) return true;
        const int remaining = deadline.Remaining();
        if (remaining == 0) return false;
        const Wake wake = Wait(otherFd, remaining);
        if (wake == Wake::Other) return Gather();
        if (wake == Wake::TimedOut && deadline.Remaining() == 0) return false;
    }
}

}  // namespace pv
