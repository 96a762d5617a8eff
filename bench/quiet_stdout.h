#pragma once

// Log lines of the program go to standard output; timed code sends them to /dev/null while
// this object lives, so that the report stays readable (their cost stays in the measurement).

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace zelk::bench {

class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = ::dup(1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_;
};

}  // namespace zelk::bench
