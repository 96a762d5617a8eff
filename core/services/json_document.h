#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace zelk::core {

enum class DuplicateKeys { KeepLast, Refuse };

// One JSON document; only white space may follow it. With DuplicateKeys::Refuse a key given
// twice in one object fails ("duplicate field `name`"). The error texts name the kind of
// fault with its line and column, never a piece of the input: a server's answer may carry a
// secret (an access token) that must not reach the page or the log.
tl::expected<nlohmann::json, std::string> parse_json_document(std::string_view text, DuplicateKeys duplicates);

// The JSON type of a value as error texts name it ("boolean", "string", "floating point number").
std::string_view json_type_text(const nlohmann::json& value);

}  // namespace zelk::core
