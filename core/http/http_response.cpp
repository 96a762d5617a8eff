/*
 * Reads facts out of the raw header lines of a response: its body length, whether it offers byte
 * ranges, which range it carries and its charset. The readers that take a head look their header
 * up through values or first_value, which match names without regard to case, and then parse the
 * text. A missing header gives an empty or false result; only a bad Content-Length is reported as
 * an error.
 */
#include "core/http/http_response.h"

#include "base/text/ascii.h"
#include "base/text/decimal.h"

namespace zelk::core {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

// Returns the values in the order the lines arrived, without leading blanks. They are views into
// `header_lines`, so they are valid only as long as the head lives and its lines stay unchanged.
std::vector<std::string_view> HttpResponseHead::values(std::string_view name) const {
    std::vector<std::string_view> found;
    for (const std::string& line : header_lines) {
        std::string_view view = line;
        auto colon = view.find(':');
        // A line without a colon is no header field and is skipped.
        if (colon == std::string_view::npos || !text::ascii_iequals(view.substr(0, colon), name)) continue;
        std::string_view value = view.substr(colon + 1);
        while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
        found.push_back(value);
    }
    return found;
}

std::optional<std::string_view> HttpResponseHead::first_value(std::string_view name) const {
    auto found = values(name);
    if (found.empty()) return std::nullopt;
    return found.front();
}

// Accepts repeated lengths as long as they agree, across several lines and within one: "42, 42"
// gives 42, "42, 43" fails. Success with nullopt means that no length was declared.
tl::expected<std::optional<std::uint64_t>, std::string> content_length(const HttpResponseHead& head) {
    std::optional<std::uint64_t> length;
    for (std::string_view value : head.values("content-length")) {
        std::string_view rest = value;
        while (true) {
            auto comma = rest.find(',');
            // Without a comma, `comma` is npos and substr takes all that is left, so the last item
            // needs no special case.
            std::string_view item = trim_blanks(rest.substr(0, comma));
            auto parsed = text::parse_decimal_u64(item);
            if (!parsed || (length && *length != *parsed)) {
                return tl::unexpected("Invalid Content-Length header: " + std::string(value));
            }
            length = parsed;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return length;
}

bool accepts_byte_ranges(const HttpResponseHead& head) {
    auto value = head.first_value("accept-ranges");
    if (!value) return false;
    for (char c : *value) {
        // Compared as unsigned, so that bytes above 0x7F do not turn negative where char is
        // signed.
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
    }
    return text::ascii_iequals(*value, "bytes");
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
    value = trim_blanks(value);
    constexpr std::string_view unit = "bytes ";
    if (value.size() < unit.size() || !text::ascii_iequals(value.substr(0, unit.size()), unit)) return std::nullopt;
    value.remove_prefix(unit.size());
    auto dash = value.find('-');
    auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    auto first = text::parse_decimal_u64(value.substr(0, dash));
    // In "0-99/200" the dash is at 1 and the slash at 4, so two characters are taken from position
    // 2. The check that the slash follows the dash keeps this count from wrapping around.
    auto last = text::parse_decimal_u64(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *first > *last) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    std::string_view length_text = value.substr(slash + 1);
    if (length_text != "*") {
        auto length = text::parse_decimal_u64(length_text);
        // Positions count from 0, so the last one must be below the length: 199 fits a length of
        // 200, 200 does not.
        if (!length || *last >= *length) return std::nullopt;
        range.complete_length = *length;
    }
    return range;
}

// Turns 'text/html; Charset="UTF-8"' into "utf-8". Without such a parameter the result is empty,
// which decode_body_text reads as UTF-8.
std::string response_charset(const HttpResponseHead& head) {
    auto content_type = head.first_value("content-type");
    if (!content_type) return {};
    std::string_view rest = *content_type;
    while (true) {
        auto semicolon = rest.find(';');
        if (semicolon == std::string_view::npos) return {};
        // The first pass drops the media type, later ones a parameter that was not the charset.
        rest.remove_prefix(semicolon + 1);
        std::string_view parameter = trim_blanks(rest.substr(0, rest.find(';')));
        auto equals = parameter.find('=');
        if (equals != std::string_view::npos && text::ascii_iequals(trim_blanks(parameter.substr(0, equals)), "charset")) {
            std::string_view charset = trim_blanks(parameter.substr(equals + 1));
            // The size test keeps a lone quote from being taken for both the opening and the
            // closing one.
            if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"') {
                charset = charset.substr(1, charset.size() - 2);
            }
            return text::ascii_lowercase(charset);
        }
    }
}

}  // namespace zelk::core
