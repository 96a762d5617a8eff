#include "base/error_report.h"

#include <fmt/format.h>

#include "base/log.h"

namespace zelk {

namespace {

// Writes one cause; its further lines are indented to line up under its first.
void append_cause(std::string& out, const std::string& cause, bool numbered, std::size_t index) {
    out += '\n';
    std::string continuation;
    if (numbered) {
        out += fmt::format("{:>5}: ", index);
        continuation = std::string(7, ' ');
    } else {
        out += "    ";
        continuation = std::string(4, ' ');
    }
    std::size_t start = 0;
    bool first = true;
    while (true) {
        std::size_t end = cause.find('\n', start);
        std::string_view line(cause.data() + start, (end == std::string::npos ? cause.size() : end) - start);
        if (!first) {
            out += '\n';
            out += continuation;
        }
        out += log::escape_control(line);
        first = false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

}  // namespace

std::string format_error_description(const std::string& message, const std::vector<std::string>& causes) {
    // Outside text (a patch name, a server's answer) reaches these lines as it reaches the
    // log, so control characters are escaped as the log escapes them: nothing can move the
    // cursor, recolour the terminal or start a line of its own. Line feeds inside a cause
    // stay line breaks, each continuation indented under the cause's first line.
    std::string out = log::escape_control(message);
    if (causes.empty()) return out;
    out += "\n\nCaused by:";
    bool numbered = causes.size() > 1;
    for (std::size_t i = 0; i < causes.size(); ++i) append_cause(out, causes[i], numbered, i);
    return out;
}

std::string format_error_report(const std::string& message, const std::vector<std::string>& causes) {
    return "Error: " + format_error_description(message, causes) + "\n";
}

}  // namespace zelk
