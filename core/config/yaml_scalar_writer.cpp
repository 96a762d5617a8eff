/*
 * Chooses how a text is written in YAML so that it reads back unchanged, and produces that form.
 * analyse scans the text once, rejects invalid UTF-8 and records what rules out the simpler forms.
 * Both formatting functions run it first, because the choice rests on its flags and double_quoted
 * relies on the text being valid. Values may become literal blocks, while keys always stay on one
 * line.
 */
#include "core/config/yaml_scalar_writer.h"

#include <fmt/format.h>

#include "base/result.h"
#include "base/text/utf8.h"
#include "core/config/yaml_scalar.h"

namespace zelk::core {
namespace {

// YAML parsers accept implicit keys of up to 1024 characters.
constexpr std::size_t kMaximumImplicitKeyLength = 1000;

bool is_printable(char32_t c) {
    // Tab is left out, so text with tabs gets escapes. NEL counts as printable here but is caught
    // earlier as a line break.
    return c == 0x0A || (c >= 0x20 && c <= 0x7E) || c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool is_line_break(char32_t c) { return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

struct Analysis {
    bool has_newline = false;        // '\n'
    bool has_other_break = false;    // '\r', NEL, LS, PS
    bool has_unprintable = false;    // tab, other controls, BOM
    bool plain_forbidden = false;    // indicators, outer blanks, ": ", " #"
};

// The end of the text counts as blank, because whatever follows the written scalar may be a line
// break: "a:" is as ambiguous as "a: b".
bool is_blank_or_end(std::string_view text, std::size_t position) {
    return position >= text.size() || text[position] == ' ' || text[position] == '\t' || text[position] == '\n' ||
           text[position] == '\r';
}

tl::expected<Analysis, YamlError> analyse(std::string_view text) {
    Analysis analysis;
    if (text.starts_with("---") || text.starts_with("...")) analysis.plain_forbidden = true;
    // A reader strips outer spaces from a plain scalar. Outer tabs need no test, as they already
    // count as unprintable.
    if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) analysis.plain_forbidden = true;
    std::size_t position = 0;
    bool first = true;
    bool preceded_by_blank = false;
    while (position < text.size()) {
        const std::size_t start = position;
        const auto code_point = text::next_code_point(text, position);
        if (!code_point) return tl::unexpected(YamlError{"text is not valid UTF-8", {}});
        const char32_t c = *code_point;
        // Break tests come before is_printable, which accepts NEL, LS and PS and would let them
        // through unflagged.
        if (c == '\n') {
            analysis.has_newline = true;
        } else if (is_line_break(c)) {
            analysis.has_other_break = true;
        } else if (!is_printable(c)) {
            analysis.has_unprintable = true;
        }
        const bool followed_by_blank = is_blank_or_end(text, position);
        if (first) {
            // The cast keeps only the low byte, so U+0123 would look like '#' (0x23) without the
            // check for ASCII.
            if (std::string_view("#,[]{}&*!|>'\"%@`").find(static_cast<char>(c)) != std::string_view::npos && c < 0x80) {
                analysis.plain_forbidden = true;
            }
            // These three only act as indicators before a blank: "-x" may stay plain, "- x" and a
            // lone "-" may not.
            if ((c == '?' || c == ':' || c == '-') && followed_by_blank) analysis.plain_forbidden = true;
        } else {
            if (c == ':' && followed_by_blank) analysis.plain_forbidden = true;
            // "a#b" stays plain, but in "a #b" the rest would be read as a comment.
            if (c == '#' && preceded_by_blank) analysis.plain_forbidden = true;
        }
        preceded_by_blank = text[start] == ' ' || text[start] == '\t' || is_line_break(c);
        first = false;
    }
    return analysis;
}

// Doubling the quote is the only escape this form has: it's becomes 'it''s'. Line breaks and
// control characters must therefore not reach it.
std::string single_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    out += '\'';
    return out;
}

std::string double_quoted(std::string_view text) {
    std::string out = "\"";
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t start = position;
        const char32_t c = *text::next_code_point(text, position);  // validated by analyse()
        // Each `continue` moves on to the next character of the outer loop. The named escapes come
        // before is_printable, which would copy a line feed, NEL, a no-break space, LS or PS
        // unescaped.
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case 0x00: out += "\\0"; continue;
        case 0x07: out += "\\a"; continue;
        case 0x08: out += "\\b"; continue;
        case 0x09: out += "\\t"; continue;
        case 0x0A: out += "\\n"; continue;
        case 0x0B: out += "\\v"; continue;
        case 0x0C: out += "\\f"; continue;
        case 0x0D: out += "\\r"; continue;
        case 0x1B: out += "\\e"; continue;
        case 0x85: out += "\\N"; continue;
        case 0xA0: out += "\\_"; continue;
        case 0x2028: out += "\\L"; continue;
        case 0x2029: out += "\\P"; continue;
        default: break;
        }
        if (is_printable(c)) {
            out.append(text.substr(start, position - start));
        } else if (c <= 0xFF) {
            out += fmt::format("\\x{:02X}", static_cast<unsigned>(c));
        } else {
            out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        }
    }
    out += '"';
    return out;
}

// A literal block keeps every character only when its lines need no indentation
// indicator and it has at least one line with content.
bool literal_can_hold(std::string_view text) {
    const std::size_t first_content = text.find_first_not_of('\n');
    if (first_content == std::string_view::npos) return false;
    // A reader takes the indentation from the first line with content, so a leading space there
    // would be lost as indentation.
    return text[first_content] != ' ' && text[first_content] != '\t';
}

// Expects a text that literal_can_hold accepts. With an indent of 2, "a\nb" gives "|-", "  a", "
// b" on three lines. The result has no break after its last line, so the caller has to add one.
std::string literal_block(std::string_view text, std::size_t content_indent) {
    std::size_t trailing_breaks = 0;
    while (trailing_breaks < text.size() && text[text.size() - 1 - trailing_breaks] == '\n') ++trailing_breaks;
    // The header tells the reader what to do with final breaks: "|-" drops them, "|" keeps one and
    // "|+" keeps all.
    std::string out = trailing_breaks == 0 ? "|-" : trailing_breaks == 1 ? "|" : "|+";
    std::string_view body = text;
    if (trailing_breaks > 0) body.remove_suffix(1);  // the last break ends the last line
    const std::string indent(content_indent, ' ');
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = body.find('\n', start);
        const std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += '\n';
        // Empty lines get no indentation, so no trailing spaces are written.
        if (!line.empty()) {
            out += indent;
            out += line;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// Plain would read back as a null, a boolean or a number, or be a string of digits.
bool plain_reads_as_other(std::string_view text) {
    if (text.empty() || classify_plain_scalar(text) != PlainScalarKind::String) return true;
    // classify_plain_scalar calls 007 a string, so digit-only texts with a leading zero are caught
    // here and written as '007'.
    std::string_view digits = text;
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string format_single_line(std::string_view text, const Analysis& analysis) {
    // Tested first, since single quotes can't escape anything and would fold a line break into a
    // space.
    if (analysis.has_newline || analysis.has_other_break || analysis.has_unprintable) return double_quoted(text);
    if (analysis.plain_forbidden || plain_reads_as_other(text)) return single_quoted(text);
    return std::string(text);
}

}  // namespace

tl::expected<std::string, YamlError> format_yaml_text(std::string_view text, std::size_t content_indent) {
    const Analysis analysis = ZELK_TRY(analyse(text));
    // A literal block has no escapes, so a single tab or carriage return sends the whole text to
    // double quotes, where its breaks become \n.
    if (analysis.has_newline && !analysis.has_other_break && !analysis.has_unprintable && literal_can_hold(text)) {
        return literal_block(text, content_indent);
    }
    return format_single_line(text, analysis);
}

tl::expected<std::string, YamlError> format_yaml_key(std::string_view text) {
    const Analysis analysis = ZELK_TRY(analyse(text));
    return format_single_line(text, analysis);
}

// Counts the bytes as written, quotes and escapes included. Bytes are never fewer than characters,
// so a key that passes stays within the 1024 characters.
bool needs_explicit_key(std::string_view formatted_key) { return formatted_key.size() > kMaximumImplicitKeyLength; }

}  // namespace zelk::core
