#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace zelk::core {

// A JSON reader's input: bytes of the document that record how far the lexer has read, so
// that faults found by a handler, outside the reader's own errors, can name a line and
// column too.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* position, const char** cursor) : position_(position), cursor_(cursor) {}

    reference operator*() const { return *position_; }
    CountingIterator& operator++() {
        ++position_;
        *cursor_ = position_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return position_ == other.position_; }

private:
    const char* position_;
    const char** cursor_;
};

// The line and column, counted from 1, of the last of the first `consumed` bytes of `text`.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 0;
};
TextPosition text_position(std::string_view text, std::size_t consumed);

}  // namespace zelk::core
