#include "core/verifier/file_manifest.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text/json_nesting.h"
#include "core/json/counting_input.h"
#include "core/json/record_json.h"

namespace zelk::core {

namespace {

using Json = nlohmann::json;

// One field of a record being read: where its value goes and whether its key came.
struct FieldSlot {
    std::string_view key;
    std::variant<std::string*, std::uint64_t*, std::vector<FileEntry>*> target;
    bool set = false;
};

// A record's field list as slots; every field of the manifest's records is required.
struct SlotCollector {
    template <typename T>
    void required(std::string_view key, T& field) {
        slots.push_back(FieldSlot{key, &field});
    }
    std::vector<FieldSlot> slots;
};

template <typename Record>
std::vector<FieldSlot> slots_of(Record& record) {
    SlotCollector collector;
    RecordFields<Record>::visit(record, collector);
    return std::move(collector.slots);
}

constexpr std::size_t no_slot = std::numeric_limits<std::size_t>::max();

enum class FrameKind { Record, Tuple, List, Skipped };

struct Frame {
    FrameKind kind;
    std::vector<FieldSlot> slots{};           // records and tuples
    std::size_t pending = no_slot;            // records: the slot whose value comes next
    std::size_t elements = 0;                 // tuples: values seen so far
    std::vector<FileEntry>* list = nullptr;   // lists: where their records go
    std::size_t skipped_depth = 0;            // skipped values: open containers inside
};

// What the next value fills.
// Overflow: a tuple that has already received all the values it holds.
struct Target {
    enum class Kind { Manifest, Field, Entry, Ignored, Overflow };
    Kind kind;
    FieldSlot* slot = nullptr;
    std::vector<FileEntry>* list = nullptr;

    // The field the value goes to when it holds a T.
    template <typename T>
    T* field() const {
        if (kind != Kind::Field) return nullptr;
        T* const* target = std::get_if<T*>(&slot->target);
        return target ? *target : nullptr;
    }
};

// Builds the records from the reader's events, refusing anything that is not exactly a
// manifest. Returning false stops the reader at once.
class ManifestHandler {
public:
    ManifestHandler(const char* begin, const char* end) : begin_(begin), end_(end), cursor_(begin) {}

    // Hands out the address of a member, so the handler must not be moved or copied while the
    // iterators are in use.
    const char** cursor() { return &cursor_; }
    // Moves the records out, so it is meant for one call after the parse was accepted.
    FileManifest take_manifest() { return std::move(manifest_); }
    const std::string& failure() const { return failure_; }

    bool null() { return scalar("null"); }
    bool boolean(bool) { return scalar("boolean"); }
    bool number_integer(Json::number_integer_t) {
        // Every signed number is negative (or minus zero), which no size can be.
        if (next_target().field<std::uint64_t>())
            return fail("invalid value: negative integer, expected an unsigned 64-bit integer");
        return scalar("integer");
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        if (std::uint64_t* size = next_target().field<std::uint64_t>()) {
            *size = value;
            return value_done();
        }
        return scalar("integer");
    }
    bool number_float(Json::number_float_t, const Json::string_t&) {
        // Also the reader's answer for an integer beyond 2^64 - 1.
        return scalar("floating point number");
    }
    bool string(Json::string_t& value) {
        if (std::string* text = next_target().field<std::string>()) {
            *text = std::move(value);
            return value_done();
        }
        return scalar("string");
    }
    bool binary(Json::binary_t&) { return scalar("binary data"); }

    // The element count is ignored because JSON text does not announce it; tuples count their own
    // values in elements.
    bool start_object(std::size_t) { return open_container(true); }
    bool start_array(std::size_t) { return open_container(false); }

    bool key(Json::string_t& name) {
        Frame& frame = stack_.back();
        if (frame.kind == FrameKind::Skipped) return true;
        // A record object.
        frame.pending = no_slot;
        for (std::size_t index = 0; index < frame.slots.size(); ++index) {
            FieldSlot& slot = frame.slots[index];
            if (slot.key != name) continue;
            if (slot.set) return fail(duplicate_field_text(slot.key));
            slot.set = true;
            frame.pending = index;
            break;
        }
        return true;
    }

    bool end_object() {
        --depth_;
        Frame& frame = stack_.back();
        if (frame.kind == FrameKind::Skipped) return close_skipped();
        for (const FieldSlot& slot : frame.slots) {
            if (!slot.set) return fail(missing_field_text(slot.key));
        }
        return close_frame();
    }

    bool end_array() {
        --depth_;
        Frame& frame = stack_.back();
        if (frame.kind == FrameKind::Skipped) return close_skipped();
        if (frame.kind == FrameKind::Tuple && frame.elements != frame.slots.size())
            return fail_length(frame.elements, frame.slots.size());
        return close_frame();
    }

    // A NUL byte after the manifest, where the reader stops as if the input ended there.
    bool trailing_nul() {
        const std::string_view text(begin_, static_cast<std::size_t>(end_ - begin_));
        const std::size_t nul = text.find('\0');
        if (nul == std::string_view::npos) return false;
        failure_ = fmt::format("trailing characters at {}", location(nul + 1));
        return true;
    }

    // Called for the parser's own syntax errors. A refusal by the handler has already filled
    // failure_ and does not come through here.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
        // The reader's own message quotes the text around the error; only its position and
        // whether the input ran out are kept.
        std::string_view what = "syntax error";
        if (finished_)
            what = "trailing characters";
        else if (std::string_view(error.what()).find("unexpected end of input") != std::string_view::npos)
            what = "unexpected end of input";
        failure_ = fmt::format("{} at {}", what, location(position));
        return false;
    }

private:
    // What a value arriving now would fill, Ignored inside skipped values.
    Target next_target() {
        if (stack_.empty()) return {Target::Kind::Manifest};
        Frame& frame = stack_.back();
        switch (frame.kind) {
        case FrameKind::Record:
            if (frame.pending == no_slot) return {Target::Kind::Ignored};
            return {Target::Kind::Field, &frame.slots[frame.pending]};
        case FrameKind::Tuple:
            if (frame.elements == frame.slots.size()) return {Target::Kind::Overflow};
            return {Target::Kind::Field, &frame.slots[frame.elements]};
        case FrameKind::List: return {Target::Kind::Entry, nullptr, frame.list};
        case FrameKind::Skipped: return {Target::Kind::Ignored};
        }
        return {Target::Kind::Ignored};
    }

    static std::string expectation(const Target& target) {
        switch (target.kind) {
        case Target::Kind::Manifest: return "a manifest object";
        case Target::Kind::Entry: return "a file entry object";
        case Target::Kind::Field:
            return std::visit(
                [](auto* field) -> std::string {
                    using Field = std::remove_pointer_t<decltype(field)>;
                    if constexpr (IsVector<Field>::value)
                        return "an array of file entries";
                    else
                        return expected_text(json_expectation<Field>());
                },
                target.slot->target);
        case Target::Kind::Ignored:
        case Target::Kind::Overflow: return "any value";
        }
        return "a value";
    }

    // A scalar that is not one of the typed members.
    bool scalar(std::string_view found) {
        const Target target = next_target();
        if (target.kind == Target::Kind::Overflow) return fail_overflow();
        if (target.kind != Target::Kind::Ignored)
            return fail(fmt::format("invalid type: {}, expected {}", found, expectation(target)));
        if (!stack_.empty() && stack_.back().kind == FrameKind::Skipped) return true;
        return value_done();
    }

    // An object or array: a record (either form), the list of entries, or an ignored value.
    bool open_container(bool object) {
        if (++depth_ > text::max_json_nesting)
            return fail(fmt::format("nested deeper than {} levels", text::max_json_nesting));
        const Target target = next_target();
        if (target.kind == Target::Kind::Overflow) return fail_overflow();
        if (target.kind == Target::Kind::Ignored) {
            if (!stack_.empty() && stack_.back().kind == FrameKind::Skipped) {
                ++stack_.back().skipped_depth;
                return true;
            }
            stack_.push_back(Frame{FrameKind::Skipped});
            return true;
        }
        const FrameKind record = object ? FrameKind::Record : FrameKind::Tuple;
        switch (target.kind) {
        case Target::Kind::Manifest: stack_.push_back(Frame{record, slots_of(manifest_)}); return true;
        case Target::Kind::Entry:
            stack_.push_back(Frame{record, slots_of(target.list->emplace_back())});
            return true;
        default:
            if (std::vector<FileEntry>* files = target.field<std::vector<FileEntry>>(); files && !object) {
                stack_.push_back(Frame{FrameKind::List, {}, no_slot, 0, files});
                return true;
            }
            break;
        }
        return fail(fmt::format("invalid type: {}, expected {}", object ? "object" : "array", expectation(target)));
    }

    bool close_skipped() {
        Frame& frame = stack_.back();
        if (frame.skipped_depth > 0) {
            --frame.skipped_depth;
            return true;
        }
        return close_frame();
    }

    // The container on top is complete: it is one value of the frame below.
    bool close_frame() {
        // Popping ends the life of references to the top frame, so callers do this as their last
        // step. The pop must precede value_done, which updates the parent frame.
        stack_.pop_back();
        return value_done();
    }

    // A value has been completed in the frame on top.
    bool value_done() {
        if (stack_.empty()) {
            finished_ = true;
            return true;
        }
        Frame& frame = stack_.back();
        frame.pending = no_slot;
        ++frame.elements;
        return true;
    }

    bool fail_overflow() {
        const Frame& frame = stack_.back();
        return fail_length(frame.elements + 1, frame.slots.size());
    }

    bool fail_length(std::size_t length, std::size_t wanted) {
        return fail(fmt::format("invalid length {}, expected an array of {} element{}", length, wanted,
                                wanted == 1 ? "" : "s"));
    }

    // Locates the error by the bytes the lexer has read. A number ends only once the byte after it
    // is read, so {"files":5} is reported at column 11 although the 5 is at column 10.
    bool fail(std::string text) {
        failure_ = fmt::format("{} at {}", text, location(static_cast<std::size_t>(cursor_ - begin_)));
        return false;
    }

    // "line L column C" of the last byte read before the given count of bytes, counted from 1.
    std::string location(std::size_t consumed) const {
        const TextPosition position =
            text_position(std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)), consumed);
        return fmt::format("line {} column {}", position.line, position.column);
    }

    const char* begin_;
    const char* end_;
    const char* cursor_;
    std::vector<Frame> stack_;
    // Arrays and objects open, skipped ones included.
    std::size_t depth_ = 0;
    FileManifest manifest_;
    std::string failure_;
    bool finished_ = false;
};

}  // namespace

tl::expected<FileManifest, std::string> parse_file_manifest(std::span<const std::uint8_t> document) {
    const char* begin = reinterpret_cast<const char*>(document.data());
    const char* end = begin + document.size();
    // The JSON reader would pass over a byte-order mark silently.
    static constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (std::string_view(begin, document.size()).starts_with(byte_order_mark))
        return tl::unexpected(std::string("byte-order mark before the JSON value at line 1 column 1"));

    ManifestHandler handler(begin, end);
    bool accepted = false;
    try {
        accepted = Json::sax_parse(CountingIterator(begin, handler.cursor()), CountingIterator(end, handler.cursor()),
                                   &handler, Json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
    } catch (const Json::exception&) {
        // The reader reports through parse_error; this is a guard for its other paths.
        return tl::unexpected(std::string("invalid JSON document"));
    }
    if (!accepted || handler.trailing_nul()) return tl::unexpected(handler.failure());
    return handler.take_manifest();
}

}  // namespace zelk::core
