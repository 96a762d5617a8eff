#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/core_error.h"

namespace zelk::core {

// Where a node starts in the text; all counted from 0.
struct YamlMark {
    std::size_t index = 0;
    std::size_t line = 0;
    std::size_t column = 0;
};

// One node of a YAML document, keeping what the configuration reading rules depend on
// and a generic YAML library would fold away: whether a scalar was plain or quoted, its
// explicit tag, and where it stands. Aliases share the node of their anchor.
struct YamlNode {
    enum class Kind { Scalar, Sequence, Mapping };
    enum class Style { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

    Kind kind = Kind::Scalar;
    Style style = Style::Plain;
    // The explicit tag as resolved by the parser ("tag:yaml.org,2002:null"); empty when
    // the node has none.
    std::string tag;
    std::string value;
    std::vector<std::shared_ptr<const YamlNode>> items;
    std::vector<std::pair<std::shared_ptr<const YamlNode>, std::shared_ptr<const YamlNode>>> entries;
    YamlMark mark;

    // A node with no content at all: `a:` followed by nothing, a lone `-`, an empty document.
    bool is_empty_value() const { return kind == Kind::Scalar && style == Style::Plain && value.empty(); }
    bool has_tag(std::string_view short_name) const;
};

using YamlNodePointer = std::shared_ptr<const YamlNode>;

// The first document of a YAML text. `root` is absent when the text holds no document
// (empty, or comments only); `end` is then where the text ends.
struct YamlDocument {
    YamlNodePointer root;
    YamlMark end;
};

// Reads a YAML text document by document with libyaml's event parser, so that the
// caller can interpret the first document before the rest of the text is looked at.
class YamlLoader {
public:
    explicit YamlLoader(std::string_view text);
    ~YamlLoader();
    YamlLoader(const YamlLoader&) = delete;
    YamlLoader& operator=(const YamlLoader&) = delete;

    // The first document as a node tree. Fails with the parser's syntax message, or when
    // an alias names an unknown anchor, nesting is deeper than 64 levels, or aliases would
    // expand the document beyond a few million nodes and bytes.
    tl::expected<YamlDocument, YamlError> first_document();

    // Succeeds when nothing but the end of the text follows the first document; fails
    // when a further document starts or the rest of the text is not valid YAML.
    tl::expected<void, YamlError> expect_end();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// " at line L column C" for a mark past the very start of the text, else nothing.
std::string location_text(const YamlMark& mark);

}  // namespace zelk::core
