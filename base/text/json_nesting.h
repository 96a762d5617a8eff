#pragma once

#include <cstddef>
#include <string_view>

namespace zelk::text {

// The deepest nesting of arrays and objects any JSON reader of the program accepts, the
// outermost value counting as one level. No document it reads comes near it; a deeper one
// is refused before it is built, so that a few bytes a level cannot make it hold far more.
inline constexpr std::size_t max_json_nesting = 64;

// The deepest nesting of arrays and objects in JSON text, counted without parsing it; stops
// counting past `limit`. Brackets inside strings do not count. Text that is not JSON may
// be miscounted, but the parser refuses such text anyway.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit);

}  // namespace zelk::text
