/*
 * Builds a tree of shared YamlNode objects from libyaml's event stream, pulling one event at a
 * time. first_document steps over the stream and document starts, and read_node then consumes the
 * root's events recursively. State carries what the recursion shares: the parser, the anchors seen
 * so far and the running weight that bounds alias expansion. expect_end goes on from where the
 * same parser stopped, so it has to be called after first_document. Failures come back as
 * YamlError values with any position already written into the message.
 */
#include "core/config/yaml_node.h"

#include "base/result.h"

#include <limits>
#include <map>
#include <new>

#include <fmt/format.h>
#include <yaml.h>

namespace zelk::core {
namespace {

// Far beyond any configuration, far below what would exhaust memory or time.
constexpr std::size_t kMaximumDepth = 64;
// Weight is 1 per node plus the bytes of a scalar's value, and an alias counts as much as the
// whole node it repeats.
constexpr std::size_t kMaximumExpandedWeight = 4'000'000;

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

YamlMark mark_of(const yaml_mark_t& mark) { return YamlMark{mark.index, mark.line, mark.column}; }

YamlNode::Style style_of(yaml_scalar_style_t style) {
    switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return YamlNode::Style::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return YamlNode::Style::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return YamlNode::Style::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return YamlNode::Style::Folded;
    default: return YamlNode::Style::Plain;
    }
}

std::string text_of(const yaml_char_t* text) { return text ? std::string(reinterpret_cast<const char*>(text)) : std::string(); }

// Owns one parsed event.
class Event {
public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() {
        if (filled_) yaml_event_delete(&event_);
    }
    // Frees the previous event first, so one Event can be passed to the parser repeatedly. The
    // pointers inside the old event are dead after this call.
    yaml_event_t* fill() {
        if (filled_) yaml_event_delete(&event_);
        filled_ = true;
        return &event_;
    }
    const yaml_event_t& get() const { return event_; }

private:
    yaml_event_t event_{};
    bool filled_ = false;
};

// Compares against the room left above b, because a + b itself could wrap round to a small number
// and slip under the limit.
std::size_t saturating_add(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

}  // namespace

bool YamlNode::has_tag(std::string_view short_name) const {
    // The length test makes this an exact match: "null" needs a tag of 18 + 4 characters.
    return tag.size() == kTagPrefix.size() + short_name.size() && tag.starts_with(kTagPrefix) &&
           std::string_view(tag).substr(kTagPrefix.size()) == short_name;
}

std::string location_text(const YamlMark& mark) {
    if (mark.index == 0) return {};
    return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
}

struct YamlLoader::State {
    struct Anchor {
        YamlNodePointer node;  // null while the anchored node is still being read
        std::size_t weight = 0;
    };

    // The parser reads straight from this buffer, so it must stay unchanged and outlive the
    // parser.
    std::string text;
    yaml_parser_t parser{};
    bool stream_ended = false;
    // An entry with a null node marks an anchor whose content is still being read.
    std::map<std::string, Anchor, std::less<>> anchors;
    std::size_t total_weight = 0;

    YamlError parser_error() const {
        std::string message = parser.problem ? parser.problem : "unknown YAML error";
        // Reader errors concern the raw input, before it is split into lines, so they carry an
        // offset instead of a mark.
        if (parser.error == YAML_READER_ERROR) {
            message += fmt::format(" at position {}", parser.problem_offset);
        } else {
            message += location_text(mark_of(parser.problem_mark));
            if (parser.context) message += fmt::format(", {}{}", parser.context, location_text(mark_of(parser.context_mark)));
        }
        return YamlError{message, {}};
    }

    tl::expected<void, YamlError> next(Event& event) {
        if (!yaml_parser_parse(&parser, event.fill())) return tl::unexpected(parser_error());
        if (event.get().type == YAML_STREAM_END_EVENT) stream_ended = true;
        return {};
    }

    // Adds to the document's total and fails once it passes the limit; a total of exactly
    // 4,000,000 is still accepted.
    tl::expected<void, YamlError> charge(std::size_t weight, const YamlMark& mark) {
        total_weight = saturating_add(total_weight, weight);
        if (total_weight > kMaximumExpandedWeight) {
            return tl::unexpected(YamlError{"repetition limit exceeded" + location_text(mark), {}});
        }
        return {};
    }

    // Reads the node that `event` starts, with everything nested in it. `weight` receives
    // the node's size counted with its aliases expanded.
    tl::expected<YamlNodePointer, YamlError> read_node(const yaml_event_t& event, std::size_t depth, std::size_t& weight) {
        const YamlMark mark = mark_of(event.start_mark);
        if (event.type == YAML_ALIAS_EVENT) {
            const std::string name = text_of(event.data.alias.anchor);
            const auto found = anchors.find(name);
            if (found == anchors.end()) {
                return tl::unexpected(YamlError{fmt::format("unknown anchor `{}`{}", name, location_text(mark)), {}});
            }
            // The placeholder is still there, so the alias stands inside the node it names.
            // Sharing that node would make the tree a cycle.
            if (!found->second.node) {
                return tl::unexpected(YamlError{fmt::format("recursive alias `{}`{}", name, location_text(mark)), {}});
            }
            // Nothing is copied, but the full expanded weight is charged again, since a reader of
            // the tree walks the shared node each time. With `&a [x, x]` weighing 1 + 2 + 2 = 5,
            // `&b [*a, *a]` weighs 1 + 5 + 5 = 11, so nested aliases reach the limit quickly even
            // in a short text.
            weight = found->second.weight;
            ZELK_TRY_VOID(charge(weight, mark));
            return found->second.node;
        }
        // The root is read at depth 1, so 64 nested levels pass and a node at level 65 fails. This
        // also bounds the recursion of this method.
        if (depth > kMaximumDepth) return tl::unexpected(YamlError{"recursion limit exceeded" + location_text(mark), {}});

        auto node = std::make_shared<YamlNode>();
        node->mark = mark;
        const yaml_char_t* anchor = nullptr;
        const yaml_char_t* tag = nullptr;
        weight = 1;
        switch (event.type) {
        case YAML_SCALAR_EVENT:
            anchor = event.data.scalar.anchor;
            tag = event.data.scalar.tag;
            node->kind = YamlNode::Kind::Scalar;
            node->style = style_of(event.data.scalar.style);
            // Uses the explicit length, so a NUL character inside the value doesn't cut it short.
            node->value.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
            weight = saturating_add(weight, node->value.size());
            break;
        case YAML_SEQUENCE_START_EVENT:
            anchor = event.data.sequence_start.anchor;
            tag = event.data.sequence_start.tag;
            node->kind = YamlNode::Kind::Sequence;
            break;
        case YAML_MAPPING_START_EVENT:
            anchor = event.data.mapping_start.anchor;
            tag = event.data.mapping_start.tag;
            node->kind = YamlNode::Kind::Mapping;
            break;
        default: return tl::unexpected(YamlError{"unexpected YAML event" + location_text(mark), {}});
        }
        node->tag = text_of(tag);
        const std::string anchor_name = text_of(anchor);
        // Registered before the children are read, so that an alias to this node from inside it
        // finds the null placeholder and not an earlier anchor of the same name.
        if (anchor) anchors[anchor_name] = Anchor{};
        // Charges only the node itself. Children charge themselves when they are read, and adding
        // their weight below serves the anchor table, not the total.
        ZELK_TRY_VOID(charge(weight, mark));

        if (node->kind != YamlNode::Kind::Scalar) {
            const yaml_event_type_t end_type =
                node->kind == YamlNode::Kind::Sequence ? YAML_SEQUENCE_END_EVENT : YAML_MAPPING_END_EVENT;
            // Children of a mapping arrive as key, value, key, value. A key waits here until its
            // value is read; null means that the next child is a key. Pairs are appended in text
            // order, and repeated keys are all kept.
            YamlNodePointer pending_key;
            for (;;) {
                Event child;
                ZELK_TRY_VOID(next(child));
                // An end event of the other kind would go to read_node and fail there as
                // unexpected.
                if (child.get().type == end_type) break;
                std::size_t child_weight = 0;
                YamlNodePointer value = ZELK_TRY(read_node(child.get(), depth + 1, child_weight));
                weight = saturating_add(weight, child_weight);
                if (node->kind == YamlNode::Kind::Sequence) {
                    node->items.push_back(std::move(value));
                } else if (!pending_key) {
                    pending_key = std::move(value);
                } else {
                    node->entries.emplace_back(std::move(pending_key), std::move(value));
                    pending_key.reset();
                }
            }
        }
        // Replaces the placeholder, so later aliases get the finished node and its expanded
        // weight.
        if (anchor) anchors[anchor_name] = Anchor{node, weight};
        return YamlNodePointer(std::move(node));
    }
};

YamlLoader::YamlLoader(std::string_view text) : state_(std::make_unique<State>()) {
    state_->text.assign(text);
    if (!yaml_parser_initialize(&state_->parser)) throw std::bad_alloc();
    yaml_parser_set_input_string(&state_->parser, reinterpret_cast<const unsigned char*>(state_->text.data()),
                                 state_->text.size());
}

// The parser is deleted while the text it points into still exists; the state is released
// afterwards.
YamlLoader::~YamlLoader() { yaml_parser_delete(&state_->parser); }

tl::expected<YamlDocument, YamlError> YamlLoader::first_document() {
    Event event;
    ZELK_TRY_VOID(state_->next(event));  // the stream start
    ZELK_TRY_VOID(state_->next(event));
    // After the stream start comes either a document start or, for a text with no document, the
    // stream end.
    if (event.get().type == YAML_STREAM_END_EVENT) return YamlDocument{nullptr, mark_of(event.get().start_mark)};

    Event root_event;
    ZELK_TRY_VOID(state_->next(root_event));
    std::size_t weight = 0;
    YamlDocument document;
    document.root = ZELK_TRY(state_->read_node(root_event.get(), 1, weight));
    ZELK_TRY_VOID(state_->next(event));  // the document end
    document.end = mark_of(event.get().end_mark);
    return document;
}

tl::expected<void, YamlError> YamlLoader::expect_end() {
    // For an empty text first_document has already consumed the stream end, so there is nothing
    // left to ask the parser for.
    if (state_->stream_ended) return {};
    Event event;
    ZELK_TRY_VOID(state_->next(event));
    // Only the next event is examined. Malformed text before it makes next() fail with the
    // parser's own message.
    if (event.get().type == YAML_DOCUMENT_START_EVENT) {
        return tl::unexpected(YamlError{"deserializing from YAML containing more than one document is not supported", {}});
    }
    return {};
}

}  // namespace zelk::core
