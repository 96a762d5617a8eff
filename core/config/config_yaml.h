#pragma once

#include <string>

#include "core/config/config.h"

namespace zelk::core {

// The YAML text of config.yml: block style, two blanks per level, every field of every
// present record in field order, none as null, empty lists as [] and an empty map as {},
// texts quoted only where a plain scalar would read back differently. Fails with the
// Config variant when a text cannot be written (not valid UTF-8).
CoreResult<std::string> serialize_config_yaml(const Config& config);

}  // namespace zelk::core
