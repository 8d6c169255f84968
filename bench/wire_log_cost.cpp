// The wire log's own CPU time for the messages of one send: N list lines,
// each followed by its acknowledgement, through the log's line decorator
// over a line that acknowledges at once, against the same loop without the
// log. Prints the CPU seconds of each (the whole process, the log's writer
// thread included), for bench/wire_log_figures.py to set beside pvzade's.
//
// Usage: wire_log_cost LINES LOGFILE

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/serial/wire_log.h"
#include "vedoze/protocol.h"

namespace {

// A line that acknowledges each list line at once.
class InstantLine : public pv::SerialDevice {
public:
    void Send(const std::string& bytes) override { waiting_ += bytes.empty() ? 0 : 1; }
    std::size_t BytesWaiting() override { return waiting_; }
    std::string Receive(std::size_t count) override {
        const std::size_t taken = count < waiting_ ? count : waiting_;
        waiting_ -= taken;
        return std::string(taken, static_cast<char>(pv::ACK));
    }
    int WaitHandle() const override { return -1; }

private:
    std::size_t waiting_ = 0;
};

double CpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The list lines of a long send, each one different as in a real list.
double Send(pv::SerialDevice& line, long lines) {
    std::string message = "\xB1" "01001 10:00:00:00 080 04 \r\n";
    const double start = CpuSeconds();
    for (long n = 0; n < lines; ++n) {
        message[3] = static_cast<char>('0' + n / 100 % 10);
        message[4] = static_cast<char>('0' + n / 10 % 10);
        message[5] = static_cast<char>('0' + n % 10);
        line.Send(message);
        if (const std::size_t waiting = line.BytesWaiting()) line.Receive(waiting);
    }
    return CpuSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wire_log_cost LINES LOGFILE\n");
        return 2;
    }
    const long lines = std::atol(argv[1]);
    pv::WireVocabulary vocabulary{pv::AppendMessageName, pv::AppendListLineName, pv::CmdListLine, pv::ACK, pv::EOT};
    const double start = CpuSeconds();
    {
        auto log = std::make_shared<pv::WireLog>(argv[2], vocabulary);
        log->Opened("com1: 9600,N,8,1,CD0,CS0,DS0,OP0", "/dev/ttyUSB0");
        pv::WireLogDevice device(std::make_unique<InstantLine>(), log);
        Send(device, lines);
    }
    const double logged = CpuSeconds() - start;  // up to the last line in the file
    InstantLine bare;
    const double plain = Send(bare, lines);
    std::printf("%.6f %.6f\n", logged, plain);
    return 0;
}
