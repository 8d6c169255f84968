// A disc that is full after a number of bytes: the host's limit on the size
// of a file written, for as long as this lives. It gives the same short write
// the system gives on a full disc.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace pv::test {

class DiscFullAfter {
public:
    explicit DiscFullAfter(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~DiscFullAfter() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousSignal_);
    }
    DiscFullAfter(const DiscFullAfter&) = delete;
    DiscFullAfter& operator=(const DiscFullAfter&) = delete;

private:
    rlimit saved_{};
    void (*previousSignal_)(int) = nullptr;
};

}  // namespace pv::test
