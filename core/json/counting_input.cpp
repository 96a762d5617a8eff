#include "core/json/counting_input.h"

#include <algorithm>

namespace zelk::core {

TextPosition text_position(std::string_view text, std::size_t consumed) {
    const std::size_t limit = std::min(consumed, text.size());
    TextPosition position;
    std::size_t line_start = 0;
    for (std::size_t index = 0; index < limit; ++index) {
        if (text[index] == '\n') {
            ++position.line;
            line_start = index + 1;
        }
    }
    position.column = limit - line_start;
    return position;
}

}  // namespace zelk::core
