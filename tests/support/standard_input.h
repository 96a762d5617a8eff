#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace zelk::test {

// Feeds std::cin from a text for the life of the object (the self-updater's confirmation
// reads standard input, which a test run must never wait on).
class StandardInput {
public:
    explicit StandardInput(std::string text) : text_(std::move(text)), previous_(std::cin.rdbuf(text_.rdbuf())) {}
    ~StandardInput() {
        std::cin.rdbuf(previous_);
        std::cin.clear();
    }
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;

private:
    std::istringstream text_;
    std::streambuf* previous_;
};

}  // namespace zelk::test
