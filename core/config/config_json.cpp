#include "core/config/config_json.h"

#include "core/config/config_fields.h"
#include "core/json/record_json.h"

namespace zelk::core {

std::string serialize_config_json(const Config& config) {
    // Texts come from a UTF-8 file; should one not be valid UTF-8, its bad bytes become
    // U+FFFD rather than failing the whole answer.
    return record_json_text(config);
}

}  // namespace zelk::core
