#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace zelk::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// The fixed maximum level: DEBUG and TRACE events are dropped, always.
inline constexpr Level max_level = Level::Info;

struct Record {
    Level level;
    std::string target;
    std::string message;
};

// Installs the process-wide console logger: reads NO_COLOR once (colours stay on when it
// is absent or empty), ignores SIGPIPE so that a closed standard output cannot end the
// process. Calling it again does nothing.
void init_logging();

// Colours for lines written from now on (tests; init_logging decides from NO_COLOR).
void set_colours(bool on);

// One console line, without its line end: time stamp, level, target, message.
std::string format_line(const Record& record, bool colours);

// The five-character level field (" INFO", " WARN", "ERROR", "DEBUG", "TRACE").
std::string_view level_text(Level level);

// Control characters in interpolated values would let outside text forge log lines;
// they are written as escapes (\n, \r, \t, \x1b ...).
std::string escape_control(std::string_view text);

void write(Level level, std::string_view target, std::string message);

// Captures the records written while it lives (tests), in addition to standard output.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // The messages of the records at a level and target, in order.
    std::vector<std::string> messages(Level level, std::string_view target) const;
    // The lines as written without colours.
    std::vector<std::string> lines() const;
    void clear();

private:
    friend void write(Level, std::string_view, std::string);
    void add(const Record& record, const std::string& plain_line);
    mutable std::mutex mutex_;
    std::vector<Record> records_;
    std::vector<std::string> lines_;
};

template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Error, target, fmt::format(format, std::forward<Args>(args)...));
}

// Below the maximum level: nothing is formatted.
template <typename... Args>
void debug(std::string_view, fmt::format_string<Args...>, Args&&...) {}

template <typename... Args>
void trace(std::string_view, fmt::format_string<Args...>, Args&&...) {}

}  // namespace zelk::log
