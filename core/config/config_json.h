#pragma once

#include <string>

#include "core/config/config.h"

namespace zelk::core {

// The configuration as one compact JSON object for the front end: every field of every
// record in field order under its key, none as null, lists as arrays, labels as an
// object. Nothing is left out or masked.
std::string serialize_config_json(const Config& config);

}  // namespace zelk::core
