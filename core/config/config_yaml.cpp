#include "core/config/config_yaml.h"

#include <fmt/format.h>

#include "base/result.h"
#include "core/config/config_fields.h"
#include "core/config/yaml_scalar_writer.h"

namespace zelk::core {
namespace {

// Writes records in block style. Each entry starts with `line_start`: the indentation,
// or for the first field of a list item the indentation of the "- " marker and the marker.
class BlockWriter {
public:
    template <DescribedRecord Record>
    void record(const Record& value, std::size_t indent, std::string first_line_start) {
        FieldWriter fields(*this, indent, std::move(first_line_start));
        RecordFields<Record>::visit(value, fields);
    }

    // A none is the plain scalar null.
    template <typename T>
    void entry(const std::string& line_start, std::string_view key, const std::optional<T>& value, std::size_t indent) {
        // Dereferencing leads to the other overload, so a present value is written just like one
        // that is not optional.
        if (value) return entry(line_start, key, *value, indent);
        out += line_start;
        out += key;
        out += ": null\n";
    }

    // "key: value" or "key:" and the nested block, for a value of any other field kind.
    template <typename T>
    void entry(const std::string& line_start, std::string_view key, const T& value, std::size_t indent) {
        if (error) return;
        out += line_start;
        out += key;
        out += ':';
        if constexpr (DescribedRecord<T>) {
            out += '\n';
            record(value, indent + 2, std::string(indent + 2, ' '));
        } else if constexpr (IsVector<T>::value) {
            if (value.empty()) {
                out += " []\n";
                return;
            }
            out += '\n';
            const std::string marker = std::string(indent, ' ') + "- ";
            for (const auto& item : value) {
                if constexpr (DescribedRecord<typename T::value_type>) {
                    record(item, indent + 2, marker);
                } else {
                    out += marker;
                    scalar(item, indent + 2);
                }
            }
        } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
            if (value.empty()) {
                out += " {}\n";
                return;
            }
            out += '\n';
            const std::string inner(indent + 2, ' ');
            for (const auto& [label, text] : value) {
                auto formatted = format_yaml_key(label);
                if (!formatted) {
                    error = formatted.error();
                    return;
                }
                if (needs_explicit_key(*formatted)) {
                    out += inner + "? " + *formatted + "\n" + inner + ": ";
                } else {
                    out += inner + *formatted + ": ";
                }
                scalar(text, indent + 4);
            }
        } else {
            out += ' ';
            scalar(value, indent + 2);
        }
    }

    std::string out;
    std::optional<YamlError> error;

private:
    struct FieldWriter : EveryFieldAlike<FieldWriter> {
        FieldWriter(BlockWriter& target, std::size_t field_indent, std::string first_line_start)
            : writer(target), indent(field_indent), line_start(std::move(first_line_start)) {}

        template <typename T>
        void field(std::string_view key, const T& value) {
            writer.entry(line_start, key, value, indent);
            // Only the first field may carry the list marker; the following ones get plain
            // indentation.
            line_start.assign(indent, ' ');
        }

        BlockWriter& writer;
        std::size_t indent;
        std::string line_start;
    };

    // A scalar value and its line end; `indent` is where a literal block's lines stand.
    template <typename T>
    void scalar(const T& value, std::size_t indent) {
        if constexpr (std::is_same_v<T, bool>) {
            out += value ? "true" : "false";
        } else if constexpr (std::is_integral_v<T>) {
            out += fmt::format("{}", value);
        } else {
            auto formatted = format_yaml_text(value, indent);
            if (!formatted) {
                error = formatted.error();
                return;
            }
            out += *formatted;
        }
        out += '\n';
    }
};

}  // namespace

CoreResult<std::string> serialize_config_yaml(const Config& config) {
    BlockWriter writer;
    // Top-level keys start at column zero with no marker.
    writer.record(config, 0, "");
    if (writer.error) return tl::unexpected(CoreError(*writer.error));
    // `out` is a member, so without std::move it would be copied.
    return std::move(writer.out);
}

}  // namespace zelk::core
