#include "base/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/text/utf8.h"

namespace zelk::log {

namespace {

// Atomic because write reads it without holding either mutex while set_colours may change it.
std::atomic<bool> g_colours{false};
std::once_flag g_init;

std::mutex g_output_mutex;  // one line at a time on standard output
// Guards g_captures. write holds it while add takes the capture's own mutex, so code holding a
// capture's mutex must not then lock this one.
std::mutex g_capture_mutex;
std::vector<Capture*> g_captures;

std::string timestamp_now() {
    auto now = std::chrono::system_clock::now();
    auto since_epoch = now.time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - seconds).count();
    if (micros < 0) micros += 1000000;
    // The civil calendar in UTC, without gmtime_r (which Windows does not have).
    const std::chrono::sys_seconds whole{seconds};
    const auto day = std::chrono::floor<std::chrono::days>(whole);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{whole - day};
    int year = static_cast<int>(date.year());
    std::string year_text = year > 9999 ? fmt::format("+{}", year) : fmt::format("{:04}", year);
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", year_text, static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count(),
                       time.seconds().count(), micros);
}

int level_colour(Level level) {
    switch (level) {
    case Level::Trace: return 35;
    case Level::Debug: return 34;
    case Level::Info: return 32;
    case Level::Warn: return 33;
    case Level::Error: return 31;
    }
    return 0;
}

}  // namespace

// Each text is five characters wide, with INFO and WARN padded on the left, so the targets line
// up.
std::string_view level_text(Level level) {
    switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
    }
    return "?????";
}

void init_logging() {
    std::call_once(g_init, [] {
#ifdef SIGPIPE  // Windows has none: a write to a closed pipe fails there instead
        std::signal(SIGPIPE, SIG_IGN);
#endif
        // A value that is not valid text counts as absent, like an empty one.
        const char* no_colour = std::getenv("NO_COLOR");
        g_colours = no_colour == nullptr || no_colour[0] == '\0' || !text::is_valid_utf8(no_colour);
    });
}

void set_colours(bool on) { g_colours = on; }

std::string escape_control(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The bytes must be unsigned: as signed char, those from 0x80 up would be negative, pass the
    // "< 0x20" test and break UTF-8 text into escapes.
    for (unsigned char c : text) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // The other control characters become hexadecimal, so an escape byte is written as the
            // four characters \x1b and cannot start a terminal sequence.
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\x{:02x}", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

std::string format_line(const Record& record, bool colours) {
    std::string time = timestamp_now();
    if (!colours) return fmt::format("{} {} {}: {}", time, level_text(record.level), record.target, record.message);
    return fmt::format("\x1b[2m{}\x1b[0m \x1b[{}m{}\x1b[0m \x1b[2m{}:\x1b[0m {}", time, level_colour(record.level),
                       level_text(record.level), record.target, record.message);
}

void write(Level level, std::string_view target, std::string message) {
    if (level > max_level) return;
    Record record{level, std::string(target), escape_control(message)};
    // Read once, so that the printed line and the choice of the plain text below agree even if
    // another thread switches colours in between.
    bool colours = g_colours.load();
    std::string line = format_line(record, colours) + "\n";
    {
        std::lock_guard lock(g_output_mutex);
        // A closed or missing standard output drops the line; nothing else changes.
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    // The output lock is already released here, so a slow capture does not hold up printing by
    // other threads.
    std::lock_guard lock(g_capture_mutex);
    if (g_captures.empty()) return;
    // An uncoloured line is reused without its line feed; a coloured one is formatted afresh
    // without colours.
    std::string plain = colours ? format_line(record, false) : line.substr(0, line.size() - 1);
    for (Capture* capture : g_captures) capture->add(record, plain);
}

Capture::Capture() {
    std::lock_guard lock(g_capture_mutex);
    g_captures.push_back(this);
}

Capture::~Capture() {
    // Waits for a write that is walking the list, so add is not called on a capture that has left
    // it.
    std::lock_guard lock(g_capture_mutex);
    g_captures.erase(std::remove(g_captures.begin(), g_captures.end(), this), g_captures.end());
}

void Capture::add(const Record& record, const std::string& plain_line) {
    // Both vectors grow under one lock, so records_[i] and lines_[i] belong to the same record;
    // clear empties them together for the same reason.
    std::lock_guard lock(mutex_);
    records_.push_back(record);
    lines_.push_back(plain_line);
}

std::vector<Record> Capture::records() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so the caller can walk it while other threads go on
    // logging.
    return records_;
}

std::vector<std::string> Capture::messages(Level level, std::string_view target) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Record& record : records_)
        if (record.level == level && record.target == target) out.push_back(record.message);
    return out;
}

std::vector<std::string> Capture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void Capture::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
    lines_.clear();
}

}  // namespace zelk::log
