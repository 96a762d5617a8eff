#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace zelk::core {

enum class DuplicateKeys { KeepLast, Refuse };

// One JSON document; only white space may follow it (a NUL byte anywhere is refused), and no
// array or object may nest deeper than text::max_json_nesting levels. With DuplicateKeys::Refuse a key given
// twice in a record object fails ("duplicate field `name`"): the records are the document's
// own object and, when `record_list` names one of its members, each object directly in the
// array that member holds. Any other object is the value of an ignored member and keeps the
// last of a repeated key. The error texts name the kind of fault with its line and column,
// never a piece of the input: a server's answer may carry a secret (an access token) that
// must not reach the page or the log. When `chain` names a key, the document's own object and
// each object under that key of one on the chain form a chain that counts as one level of
// nesting however long it is: a reader that walks it level by level reads every one.
tl::expected<nlohmann::json, std::string> parse_json_document(std::string_view text, DuplicateKeys duplicates,
                                                              std::string_view record_list = {},
                                                              std::string_view chain = {});

// The value of a JSON number holding a non-negative integer, minus zero included; nullopt for
// a fraction, an exponent, a negative integer, an integer beyond 64 bits or no number at all.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value);

// The JSON type of a value as error texts name it ("boolean", "string", "floating point number").
std::string_view json_type_text(const nlohmann::json& value);

}  // namespace zelk::core
