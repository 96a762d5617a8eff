#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelk::core {

// What a plain scalar's text stands for under the YAML core schema. Decimal integers
// with a leading zero (007) are not numbers; they stay strings.
enum class PlainScalarKind { Null, Boolean, Integer, Float, String };

PlainScalarKind classify_plain_scalar(std::string_view text);

// A plain integer's value: the magnitude (saturated at the largest 64-bit value) and
// whether it carries a minus sign. Only for texts that classify as Integer.
struct IntegerValue {
    std::uint64_t magnitude = 0;
    bool negative = false;
    bool saturated = false;
};
IntegerValue integer_value(std::string_view text);

// True for "true", "True", "TRUE"; false for the three false spellings. Only for texts
// that classify as Boolean.
bool boolean_value(std::string_view text);

}  // namespace zelk::core
