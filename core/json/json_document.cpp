#include "core/json/json_document.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/text/json_nesting.h"
#include "core/json/counting_input.h"
#include "core/json/record_json.h"

namespace zelk::core {

namespace {

// The library's own text without its id prefix, cut before the part that quotes the input
// ("; last read: '...'" of a syntax error, " parsing '...'" of a number overflow).
std::string fault_text(const nlohmann::json::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with('[')) {
        const std::size_t end = text.find("] ");
        if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    for (std::string_view quoting : {"; last read: ", " parsing '"}) {
        const std::size_t start = text.find(quoting);
        if (start != std::string_view::npos) text = text.substr(0, start);
    }
    return std::string(text);
}

using Json = nlohmann::json;

// Builds the value from the reader's events and checks each record object's keys as they
// arrive, against that object's own members: the work per key does not grow with what was
// read before, so a document costs time in proportion to its length.
class DocumentBuilder {
public:
    DocumentBuilder(Json& root, std::string_view text, DuplicateKeys duplicates, std::string_view record_list,
                    std::string_view chain)
        : root_(root), text_(text), cursor_(text.data()), refuse_(duplicates == DuplicateKeys::Refuse),
          record_list_(record_list), chain_(chain) {}

    const char** cursor() { return &cursor_; }

    const std::optional<std::string>& failure() const { return failure_; }

    bool null() { return place(nullptr); }
    bool boolean(bool value) { return place(value); }
    bool number_integer(Json::number_integer_t value) { return place(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return place(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return place(value); }
    bool string(Json::string_t& value) { return place(std::move(value)); }
    bool binary(Json::binary_t& value) { return place(Json::binary_t(std::move(value))); }

    bool start_object(std::size_t) {
        const bool chained = !chain_.empty() && (open_.empty() || open_.back().member_is_chain);
        if (!chained && too_deep()) return false;
        // The document's own object is a record, and so is each object directly in the
        // record list; every other object is inside an ignored member.
        const bool record = refuse_ && (open_.empty() || (open_.back().is_array && open_.back().holds_records));
        Json* object = slot(Json::value_t::object);
        open_.push_back({object, false, record, false, chained});
        if (chained) ++chained_;
        return true;
    }

    bool start_array(std::size_t) {
        if (too_deep()) return false;
        const bool list = open_.size() == 1 && open_.back().member_is_list;
        Json* array = slot(Json::value_t::array);
        open_.push_back({array, true, list, false, false, false});
        return true;
    }

    bool end_object() {
        if (open_.back().chained) --chained_;
        open_.pop_back();
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }

    bool key(Json::string_t& name) {
        Open& object = open_.back();
        object.member_is_list = !record_list_.empty() && name == record_list_;
        object.member_is_chain = object.chained && name == chain_;
        auto& members = object.value->get_ref<Json::object_t&>();
        auto [member, added] = members.try_emplace(std::move(name));
        if (!added && object.holds_records) {
            failure_ = duplicate_field_text(member->first);
            return false;
        }
        // A repeated key of an ignored object keeps the later value.
        member_ = &member->second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        failure_ = fault_text(error);
        return false;
    }

    // A NUL byte after the document, where the reader stops as if the input ended there: it
    // fails the document as any other stray byte after it does.
    bool trailing_nul() {
        const std::size_t nul = text_.find('\0');
        if (nul == std::string_view::npos) return false;
        failure_ = fmt::format("{}: syntax error while parsing value - invalid literal", at(nul + 1));
        return true;
    }

private:
    // "parse error at line L, column C", the reader's own words, for the last of the first
    // `consumed` bytes.
    std::string at(std::size_t consumed) const {
        const TextPosition position = text_position(text_, consumed);
        return fmt::format("parse error at line {}, column {}", position.line, position.column);
    }

    // An array or object about to open past the deepest nesting allowed: refused before
    // anything of it is built.
    bool too_deep() {
        // The chain's objects count as one level together.
        const std::size_t depth = open_.size() - chained_ + (chained_ > 0 ? 1 : 0);
        if (depth < text::max_json_nesting) return false;
        failure_ = fmt::format("{}: nested deeper than {} levels", at(static_cast<std::size_t>(cursor_ - text_.data())),
                               text::max_json_nesting);
        return true;
    }

    struct Open {
        Json* value;
        bool is_array;
        // An array: its objects are records. An object: it is a record itself.
        bool holds_records;
        // An object: the member being read is the record list.
        bool member_is_list;
        // An object on the chain, and whether the member being read continues it.
        bool chained = false;
        bool member_is_chain = false;
    };

    // Where the next value goes: the root, the end of the open array, or the member whose
    // key came last.
    template <typename Value>
    Json* slot(Value&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Open& parent = open_.back();
        if (parent.is_array) {
            auto& elements = parent.value->get_ref<Json::array_t&>();
            elements.emplace_back(std::forward<Value>(value));
            return &elements.back();
        }
        *member_ = Json(std::forward<Value>(value));
        return member_;
    }

    template <typename Value>
    bool place(Value&& value) {
        slot(std::forward<Value>(value));
        return true;
    }

    Json& root_;
    const std::string_view text_;
    const char* cursor_;
    const bool refuse_;
    const std::string_view record_list_;
    const std::string_view chain_;
    std::vector<Open> open_;
    // The chain's objects open, always the outermost ones.
    std::size_t chained_ = 0;
    Json* member_ = nullptr;
    std::optional<std::string> failure_;
};

}  // namespace

tl::expected<nlohmann::json, std::string> parse_json_document(std::string_view text, DuplicateKeys duplicates,
                                                              std::string_view record_list, std::string_view chain) {
    Json value;
    DocumentBuilder builder(value, text, duplicates, record_list, chain);
    const char* begin = text.data();
    const char* end = begin + text.size();
    // Strict: only white space may follow the document.
    if (!Json::sax_parse(CountingIterator(begin, builder.cursor()), CountingIterator(end, builder.cursor()), &builder,
                         Json::input_format_t::json, true) ||
        builder.trailing_nul()) {
        return tl::unexpected(builder.failure().value_or("unreadable document"));
    }
    return value;
}

std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // The reader keeps "-0" as a signed integer; it is still the integer 0.
    if (value.is_number_integer() && value.get<std::int64_t>() == 0) return 0;
    return std::nullopt;
}

std::string_view json_type_text(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::number_unsigned: return "integer";
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>() < 0 ? "negative integer" : "integer";
    case nlohmann::json::value_t::number_float: return "floating point number";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::array: return "array";
    default: return "value";
    }
}

}  // namespace zelk::core
