// The terminal console: opening the curses session on its descriptors and
// ending it, giving back the terminal as it was found.
#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/terminal/terminal_session.h"

namespace pv {

using namespace tty;

namespace {
bool sessionOpen = false;  // curses and the signal handlers serve one terminal per process
}

TerminalConsole::Session::Session(FILE* in, FILE* out, bool ownFiles, const std::string& terminalType)
    : in_(in), out_(out), ownFiles_(ownFiles), inFd_(fileno(in)), outFd_(fileno(out)) {
    if (sessionOpen) throw std::logic_error("only one terminal console at a time");

    std::setlocale(LC_ALL, "");
    // Curses needs the character type of the user's locale; numbers are
    // written and read by the program the same way everywhere.
    std::setlocale(LC_NUMERIC, "C");
    const char* codeset = nl_langinfo(CODESET);
    utf8_ = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);

    const int ttyFd = ::isatty(outFd_) ? outFd_ : inFd_;
    emergency.fd = ttyFd;
    emergency.haveModes = ::tcgetattr(ttyFd, &emergency.shellModes) == 0;
    emergency.shapeChanged = 0;
    emergency.handedOver = 0;
    TakeContinued();
    TakeWindowChanged();

    // Before newterm: curses leaves SIGINT and SIGTERM alone when the program
    // has its own handlers (its own would exit without re-raising).
    InstallSignalHandlers();

    screen_ = ::newterm(terminalType.empty() ? nullptr : terminalType.c_str(), out_, in_);
    if (screen_ != nullptr) ::set_term(screen_);
    // A terminal that cannot place the cursor (TERM=dumb) would get the
    // screen as one long scroll, and keys would act on what it cannot show.
    const bool placesCursor = screen_ != nullptr && StringCapability("cup") != nullptr;
    if (!placesCursor) {
        const bool known = screen_ != nullptr;
        if (known) {
            ::endwin();
            ::delscreen(screen_);
            screen_ = nullptr;
        }
        RestoreSignalHandlers();
        const char* term = std::getenv("TERM");
        throw std::runtime_error("cannot drive the terminal \"" +
                                 (terminalType.empty() ? std::string(term ? term : "") : terminalType) + "\" (" +
                                 (known ? "it cannot move the cursor; set TERM to a full-screen terminal type"
                                        : "is TERM set to a known terminal type?") +
                                 ")");
    }
    ::raw();  // Ctrl+C, Ctrl+S, Ctrl+Z ... reach the program as keys
    ::noecho();
    ::nonl();
    ::keypad(stdscr, TRUE);
    ::nodelay(stdscr, TRUE);  // all blocking is done in poll()
    ::intrflush(stdscr, FALSE);
    // No typeahead check: an update cut short by a waiting key would stay
    // half drawn until the next change of the model.
    ::typeahead(-1);
    ::set_escdelay(EscDelayMs);

    SetUpColours();
    SetUpGlyphs();
    SetUpKeys();
    ProbeCursor();
    PrepareEmergencyReset();

    sessionOpen = true;
    emergency.active = 1;
    TakeStops();
    AskForRoom();
    UseOwnSettings(true);
}

TerminalConsole::Session::~Session() {
    if (!handedOver_) {
        ::endwin();
        if (sentShape_ != Shape::Unknown) WriteRaw(DefaultCursorShape);
        UseOwnSettings(false);
    }
    // The copy of the screen left for a child must not stay behind with the
    // shell's prompt glued to it.
    if (emergency.copyShown) WriteRaw(emergency.clearNormal.View());
    std::fflush(out_);
    GiveBackWindowSize();
    emergency.copyShown = 0;
    emergency.colourChanged = 0;
    emergency.metaChanged = 0;
    emergency.child = 0;
    emergency.active = 0;
    emergency.handedOver = 0;
    ::delscreen(screen_);
    RestoreSignalHandlers();
    sessionOpen = false;
    if (ownFiles_) {
        std::fclose(in_);
        std::fclose(out_);
    }
}

// ---------------------------------------------------------------- the console

namespace {

struct FileCloser {
    void operator()(FILE* file) const {
        if (file) std::fclose(file);
    }
};
using OwnedFile = std::unique_ptr<FILE, FileCloser>;

OwnedFile OpenCopy(int fd, const char* mode) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw std::runtime_error(std::string("cannot use terminal descriptor: ") + std::strerror(errno));
    FILE* file = ::fdopen(copy, mode);
    if (!file) {
        ::close(copy);
        throw std::runtime_error(std::string("cannot use terminal descriptor: ") + std::strerror(errno));
    }
    return OwnedFile(file);
}

}  // namespace

TerminalConsole::TerminalConsole() : session_(std::make_unique<Session>(stdin, stdout, false, std::string())) {}

TerminalConsole::TerminalConsole(int inputFd, int outputFd, const std::string& terminalType) {
    OwnedFile in = OpenCopy(inputFd, "r");
    OwnedFile out = OpenCopy(outputFd, "w");
    session_ = std::make_unique<Session>(in.get(), out.get(), true, terminalType);
    // The session closes them from now on.
    in.release();
    out.release();
}

TerminalConsole::~TerminalConsole() = default;

void TerminalConsole::Present(const ScreenBuffer& screen) { session_->Present(screen); }
std::string TerminalConsole::ReadKey(int timeoutMs) { return session_->ReadKey(timeoutMs); }
bool TerminalConsole::WaitForKeyOr(int otherFd, int timeoutMs) { return session_->WaitForKeyOr(otherFd, timeoutMs); }
void TerminalConsole::HandOver() { session_->HandOver(); }
void TerminalConsole::TakeBack() { session_->TakeBack(); }
bool TerminalConsole::Monochrome() const { return session_->Monochrome(); }

}  // namespace pv
