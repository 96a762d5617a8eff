/*
 * Decides which type a plain scalar's text stands for and computes the value of integers and
 * booleans. classify_plain_scalar tries the forms in a fixed order, and what fits none is a
 * string. integer_value and boolean_value don't check their input again, so they must only get
 * texts classified as their type. Classification and conversion share radix_of and without_sign,
 * which keeps them agreed on prefixes and signs.
 */
#include "core/config/yaml_scalar.h"

#include <limits>

namespace zelk::core {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Larger than any radix in use, so a character that is no digit fails the radix comparison.
    return 99;
}

int radix_of(std::string_view text) {
    // At least one character must follow the prefix: a bare "0x" gets radix 10 and ends up as a
    // string.
    if (text.size() > 2 && text[0] == '0') {
        if (text[1] == 'x') return 16;
        if (text[1] == 'o') return 8;
        if (text[1] == 'b') return 2;
    }
    return 10;
}

bool all_digits_in_radix(std::string_view digits, int radix) {
    if (digits.empty()) return false;
    for (char c : digits) {
        if (digit_value(c) >= radix) return false;
    }
    return true;
}

std::string_view without_sign(std::string_view text) {
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
    return text;
}

// A sign hides the prefix from radix_of, so "-0x1F" is a string, not an integer.
bool is_prefixed_integer(std::string_view text) {
    const int radix = radix_of(text);
    return radix != 10 && all_digits_in_radix(text.substr(2), radix);
}

bool is_decimal_digits(std::string_view text) { return all_digits_in_radix(text, 10); }

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? or an infinity or not-a-number.
bool is_float(std::string_view text) {
    const std::string_view body = without_sign(text);
    if (body == ".inf" || body == ".Inf" || body == ".INF") return true;
    // Compared with its sign still on: "-.inf" is a float, but "-.nan" is not.
    if (text == ".nan" || text == ".NaN" || text == ".NAN") return true;
    std::size_t at = 0;
    std::size_t integer_digits = 0;
    while (at < body.size() && is_digit(body[at])) ++at, ++integer_digits;
    std::size_t fraction_digits = 0;
    if (at < body.size() && body[at] == '.') {
        ++at;
        while (at < body.size() && is_digit(body[at])) ++at, ++fraction_digits;
    }
    // Digits on one side of the dot are enough, so "5." and ".5" pass while "." and ".e5" don't.
    if (integer_digits == 0 && fraction_digits == 0) return false;
    if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
        ++at;
        if (at < body.size() && (body[at] == '-' || body[at] == '+')) ++at;
        const std::size_t exponent_start = at;
        while (at < body.size() && is_digit(body[at])) ++at;
        // An exponent needs digits: "1e" and "1e+" are strings.
        if (at == exponent_start) return false;
    }
    return at == body.size();
}

}  // namespace

PlainScalarKind classify_plain_scalar(std::string_view text) {
    if (text == "~" || text == "null" || text == "Null" || text == "NULL") return PlainScalarKind::Null;
    if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" || text == "FALSE") {
        return PlainScalarKind::Boolean;
    }
    if (is_prefixed_integer(text)) return PlainScalarKind::Integer;
    const std::string_view body = without_sign(text);
    // Must come before the float test, which would also accept "12" and "007".
    if (is_decimal_digits(body)) {
        // 007 is a string of digits, not the number 7.
        return body.size() > 1 && body[0] == '0' ? PlainScalarKind::String : PlainScalarKind::Integer;
    }
    if (is_float(text)) return PlainScalarKind::Float;
    return PlainScalarKind::String;
}

IntegerValue integer_value(std::string_view text) {
    IntegerValue result;
    int radix = radix_of(text);
    std::string_view digits = text;
    if (radix != 10) {
        digits.remove_prefix(2);
    } else {
        // A sign is only looked for in decimal texts, as prefixed integers can't have one.
        result.negative = !digits.empty() && digits[0] == '-';
        digits = without_sign(digits);
    }
    constexpr std::uint64_t maximum = std::numeric_limits<std::uint64_t>::max();
    const auto base = static_cast<std::uint64_t>(radix);
    for (char c : digits) {
        const auto digit = static_cast<std::uint64_t>(digit_value(c));
        // Tests for overflow before multiplying. At 1844674407370955161 a further digit 5 gives
        // exactly the 64-bit maximum and passes; a 6 lowers the bound to 1844674407370955160 and
        // saturates.
        if (result.magnitude > (maximum - digit) / base) {
            result.magnitude = maximum;
            result.saturated = true;
            break;
        }
        result.magnitude = result.magnitude * base + digit;
    }
    // "-0" is reported as plain zero, without a sign.
    if (result.magnitude == 0) result.negative = false;
    return result;
}

bool boolean_value(std::string_view text) { return text == "true" || text == "True" || text == "TRUE"; }

}  // namespace zelk::core
