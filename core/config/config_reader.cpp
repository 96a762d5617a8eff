#include "core/config/config_reader.h"

#include <functional>
#include <limits>

#include <fmt/format.h>

#include "base/result.h"
#include "core/config/config_fields.h"
#include "core/config/yaml_node.h"
#include "core/config/yaml_scalar.h"
#include "core/json/record_json.h"

namespace zelk::core {
namespace {

using ReadResult = tl::expected<void, YamlError>;

// A scalar counts as plain for type resolution unless it was quoted, a block scalar,
// or explicitly tagged as a string.
bool resolves_as_plain(const YamlNode& node) {
    return node.kind == YamlNode::Kind::Scalar && node.style == YamlNode::Style::Plain && !node.has_tag("str");
}

// A quoted "null" is text and not null. With an explicit null tag the style does not matter, but
// the text must still be a null form.
bool is_null(const YamlNode& node) {
    if (node.kind != YamlNode::Kind::Scalar) return false;
    if (node.has_tag("null")) return classify_plain_scalar(node.value) == PlainScalarKind::Null;
    return resolves_as_plain(node) && classify_plain_scalar(node.value) == PlainScalarKind::Null;
}

// How a node is named in a type message.
std::string describe(const YamlNode& node) {
    if (node.kind == YamlNode::Kind::Sequence) return "sequence";
    if (node.kind == YamlNode::Kind::Mapping) return "map";
    if (node.is_empty_value()) return "empty value";
    // Tested before classification so that a quoted "8080" is reported as string "8080", not as an
    // integer.
    if (!resolves_as_plain(node)) return fmt::format("string {:?}", node.value);
    switch (classify_plain_scalar(node.value)) {
    case PlainScalarKind::Null: return "null";
    case PlainScalarKind::Boolean: return fmt::format("boolean `{}`", node.value);
    case PlainScalarKind::Integer: return fmt::format("integer `{}`", node.value);
    case PlainScalarKind::Float: return fmt::format("floating point `{}`", node.value);
    case PlainScalarKind::String: break;
    }
    return fmt::format("string {:?}", node.value);
}

// Left undefined, so asking for the wording of a type without a specialization fails to compile.
template <typename T>
struct Expected;
template <>
struct Expected<std::string> {
    static constexpr std::string_view text = "a string";
};
template <>
struct Expected<bool> {
    static constexpr std::string_view text = "a boolean";
};
template <>
struct Expected<std::uint16_t> {
    static constexpr std::string_view text = "u16";
};
template <>
struct Expected<std::uint32_t> {
    static constexpr std::string_view text = "u32";
};

class Reader {
public:
    template <typename T>
    ReadResult read(const YamlNode& node, T& out);

    template <DescribedRecord Record>
    ReadResult read_record(const YamlNode& node, Record& out);

    // Builds messages such as "ui.layout: missing field `width`" with the position at the end; at
    // the root the path and its colon are left out.
    YamlError error_at(const YamlNode& node, std::string_view message) const {
        std::string text;
        if (!path_.empty()) text = path_ + ": ";
        text += message;
        text += location_text(node.mark);
        return YamlError{std::move(text), {}};
    }

    YamlError type_error(const YamlNode& node, std::string_view expected) const {
        return error_at(node, fmt::format("invalid type: {}, expected {}", describe(node), expected));
    }

    // Runs `body` with `segment` added to the path of keys.
    template <typename Body>
    ReadResult nested(std::string_view segment, Body&& body) {
        // With path `ui` (length 2), segment `layout` gives `ui.layout`, while an index joins
        // without a dot, as in `mirrors[0]`. Cutting back to 2 is right after a failure too, as
        // the error text was already built inside `body`.
        const std::size_t length = path_.size();
        if (segment.starts_with('[') || path_.empty()) {
            path_ += segment;
        } else {
            path_ += '.';
            path_ += segment;
        }
        ReadResult result = body();
        path_.resize(length);
        return result;
    }

private:
    std::string path_;
};

enum class Presence { Required, Optional, Defaulted };

// `read` holds references to the reader and to one record member, so slots must not outlive the
// `read_record` call that made them.
struct FieldSlot {
    std::string_view key;
    std::string_view alias;
    Presence presence;
    std::function<ReadResult(const YamlNode&)> read;
    // Becomes true once an entry was read; it drives both the duplicate and the missing check.
    bool set = false;
};

// Collects the field list of one record instance as slots that read into its fields.
class SlotCollector {
public:
    explicit SlotCollector(Reader& reader) : reader_(reader) {}

    template <typename T>
    void required(std::string_view key, T& field) {
        add(key, {}, Presence::Required, field);
    }
    template <typename T>
    void defaulted(std::string_view key, T& field) {
        add(key, {}, Presence::Defaulted, field);
    }
    template <typename T>
    void optional(std::string_view key, std::optional<T>& field) {
        optional_with_alias(key, {}, field);
    }
    template <typename T>
    void optional_with_alias(std::string_view key, std::string_view alias, std::optional<T>& field) {
        Reader& reader = reader_;
        slots.push_back(FieldSlot{key, alias, Presence::Optional, [&reader, &field](const YamlNode& node) -> ReadResult {
            // An explicit null tag on other text is an error, even where the field's type would
            // accept that text.
            if (node.has_tag("null") && !is_null(node)) {
                return tl::unexpected(reader.error_at(node, fmt::format("invalid value: {}, expected null", describe(node))));
            }
            if (is_null(node) || (node.is_empty_value() && node.tag.empty())) {
                field.reset();
                return {};
            }
            // Read into a local first, so a failed read leaves the member as it was.
            T value{};
            ZELK_TRY_VOID(reader.read(node, value));
            field = std::move(value);
            return {};
        }});
    }

    std::vector<FieldSlot> slots;

private:
    template <typename T>
    void add(std::string_view key, std::string_view alias, Presence presence, T& field) {
        Reader& reader = reader_;
        slots.push_back(FieldSlot{key, alias, presence, [&reader, &field](const YamlNode& node) { return reader.read(node, field); }});
    }

    Reader& reader_;
};

template <DescribedRecord Record>
ReadResult Reader::read_record(const YamlNode& node, Record& out) {
    const bool mapping = node.kind == YamlNode::Kind::Mapping;
    if (!mapping && !node.is_empty_value()) {
        return tl::unexpected(type_error(node, fmt::format("struct {}", RecordFields<Record>::name)));
    }
    SlotCollector collector(*this);
    RecordFields<Record>::visit(out, collector);
    std::vector<FieldSlot>& slots = collector.slots;

    for (const auto& [key, value] : node.entries) {
        if (key->kind != YamlNode::Kind::Scalar) return tl::unexpected(type_error(*key, "a field name"));
        FieldSlot* slot = nullptr;
        for (FieldSlot& candidate : slots) {
            if (key->value == candidate.key || (!candidate.alias.empty() && key->value == candidate.alias)) {
                slot = &candidate;
                break;
            }
        }
        if (!slot) continue;  // unknown keys are skipped whole, unread
        if (slot->set) return tl::unexpected(error_at(*key, duplicate_field_text(slot->key)));
        // Captured by name: clang before 16 takes no structured binding into a lambda.
        ZELK_TRY_VOID(nested(slot->key, [slot, &value = value] { return slot->read(*value); }));
        slot->set = true;
    }
    for (const FieldSlot& slot : slots) {
        if (!slot.set && slot.presence == Presence::Required) {
            return tl::unexpected(error_at(node, missing_field_text(slot.key)));
        }
    }
    return {};
}

template <typename T>
ReadResult Reader::read(const YamlNode& node, T& out) {
    if constexpr (DescribedRecord<T>) {
        return read_record(node, out);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (node.kind != YamlNode::Kind::Scalar) return tl::unexpected(type_error(node, Expected<T>::text));
        out = node.value;
        return {};
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!resolves_as_plain(node) || classify_plain_scalar(node.value) != PlainScalarKind::Boolean) {
            return tl::unexpected(type_error(node, Expected<T>::text));
        }
        out = boolean_value(node.value);
        return {};
    } else if constexpr (std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t>) {
        if (!resolves_as_plain(node) || classify_plain_scalar(node.value) != PlainScalarKind::Integer) {
            return tl::unexpected(type_error(node, Expected<T>::text));
        }
        const IntegerValue value = integer_value(node.value);
        if (value.negative || value.saturated || value.magnitude > std::numeric_limits<T>::max()) {
            return tl::unexpected(
                error_at(node, fmt::format("invalid value: integer `{}`, expected {}", node.value, Expected<T>::text)));
        }
        out = static_cast<T>(value.magnitude);
        return {};
    } else if constexpr (IsVector<T>::value) {
        out.clear();
        if (node.is_empty_value()) return {};
        if (node.kind != YamlNode::Kind::Sequence) return tl::unexpected(type_error(node, "a sequence"));
        for (std::size_t index = 0; index < node.items.size(); ++index) {
            typename T::value_type item{};
            ZELK_TRY_VOID(nested(fmt::format("[{}]", index), [&] { return read(*node.items[index], item); }));
            out.push_back(std::move(item));
        }
        return {};
    } else {
        static_assert(std::is_same_v<T, std::map<std::string, std::string>>);
        out.clear();
        if (node.is_empty_value()) return {};
        if (node.kind != YamlNode::Kind::Mapping) return tl::unexpected(type_error(node, "a map"));
        for (const auto& [key, value] : node.entries) {
            std::string key_text;
            ZELK_TRY_VOID(read(*key, key_text));
            std::string value_text;
            ZELK_TRY_VOID(nested(key_text, [this, &value = value, &value_text] { return read(*value, value_text); }));
            out.insert_or_assign(std::move(key_text), std::move(value_text));
        }
        return {};
    }
}

}  // namespace

tl::expected<Config, YamlError> parse_config(std::string_view text) {
    YamlLoader loader(text);
    const YamlDocument document = ZELK_TRY(loader.first_document());
    YamlNode empty_document;
    // A text without a document is read as an empty node placed at the document's end, which gives
    // the missing-field error a position.
    empty_document.mark = document.end;
    const YamlNode& root = document.root ? *document.root : empty_document;

    Config config;
    Reader reader;
    ZELK_TRY_VOID(reader.read(root, config));
    // Checked last, so a fault inside the first document is reported before any further content.
    ZELK_TRY_VOID(loader.expect_end());
    return config;
}

}  // namespace zelk::core
