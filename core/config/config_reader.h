#pragma once

#include <string_view>

#include <tl/expected.hpp>

#include "core/config/config.h"

namespace zelk::core {

// Reads the whole text of config.yml into a complete Config. The text must hold exactly
// one YAML document; keys no record defines are skipped, repeated keys and missing
// required keys fail ("duplicate field `x`", "missing field `x`"), and record-level
// failures name the path of keys in front and the line and column after the message.
tl::expected<Config, YamlError> parse_config(std::string_view text);

}  // namespace zelk::core
