/*
 * Folds only the letters A-Z, independent of locale, so the bytes of multi-byte UTF-8 characters
 * pass through unchanged.
 */
#include "base/text/ascii.h"

namespace zelk::text {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
    // The size test must come first: with a longer suffix the subtraction would wrap around and
    // substr would throw.
    return text.size() >= suffix.size() && ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace zelk::text
