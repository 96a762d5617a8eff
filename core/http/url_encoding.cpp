#include "core/http/url_encoding.h"

namespace zelk::core {

namespace {

bool is_ascii_alphanumeric(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
}

// The high four bits pick the first digit and the low four the second: "/" is 0x2F and gives
// "%2F".
void append_escaped(std::string& out, unsigned char byte) {
    constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

void append_form_encoded(std::string& out, std::string_view text) {
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (is_ascii_alphanumeric(byte) || byte == '*' || byte == '-' || byte == '.' || byte == '_') {
            out += character;
        } else if (byte == ' ') {
            out += '+';
        } else {
            append_escaped(out, byte);
        }
    }
}

}  // namespace

std::string percent_encode_unreserved(std::string_view text) {
    std::string out;
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (is_ascii_alphanumeric(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += character;
        } else {
            append_escaped(out, byte);
        }
    }
    return out;
}

std::string percent_encode_path_segment(std::string_view text) {
    constexpr std::string_view kept = "-._~!$&'()*+,;=:@";
    std::string out;
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (is_ascii_alphanumeric(byte) || kept.find(character) != std::string_view::npos) {
            out += character;
        } else {
            append_escaped(out, byte);
        }
    }
    return out;
}

std::string form_urlencode(const FormFields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // Works as a "not the first field" test even for an empty name and value, since "=" is
        // written for each field.
        if (!out.empty()) out += '&';
        append_form_encoded(out, name);
        out += '=';
        append_form_encoded(out, value);
    }
    return out;
}

}  // namespace zelk::core
