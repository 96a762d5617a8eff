#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/core_error.h"

namespace zelk::core {

// The written form of one text value, as it stands after "key: " or "- ": plain when
// YAML allows it and it reads back as the same text; in single quotes when a plain
// scalar would read as something else (null, a boolean, a number, the empty text) or
// may not be plain (indicators, ": ", " #", outer blanks); a literal block when it holds
// line breaks; double quotes with escapes for what neither can hold. Non-ASCII is
// written as it is and nothing is ever folded. `content_indent` is the indentation of a
// literal block's lines. Fails on text that is not valid UTF-8.
tl::expected<std::string, YamlError> format_yaml_text(std::string_view text, std::size_t content_indent);

// The written form of a mapping key: as a text value but never a block scalar.
tl::expected<std::string, YamlError> format_yaml_key(std::string_view text);

// Whether a key is too long for YAML's implicit key form and must be written after "? ".
bool needs_explicit_key(std::string_view formatted_key);

}  // namespace zelk::core
