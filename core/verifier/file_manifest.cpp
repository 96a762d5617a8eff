/*
 * Turns manifest bytes into FileEntry records in one pass, without building a JSON tree.
 * parse_file_manifest refuses a byte-order mark, then runs the nlohmann SAX parser over
 * CountingIterator, which writes its position into the handler's cursor_. ManifestHandler keeps a
 * stack of frames for the open containers: expected_slot reads the top frame to decide what the
 * next value fills, and value_done moves that frame on. A refusal stores its text in failure_ and
 * returns false, which ends the parse.
 */
#include "core/verifier/file_manifest.h"

#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zelk::core {

namespace {

using Json = nlohmann::json;

// The reader's input: bytes of the document that record how far the lexer has read, so
// that errors found while building the records can name a line and column too.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The cursor is borrowed from the handler and shared by copies of the iterator, so the handler
    // must outlive the parse and stay at the same address.
    CountingIterator(const char* position, const char** cursor) : position_(position), cursor_(cursor) {}

    reference operator*() const { return *position_; }
    CountingIterator& operator++() {
        // Publishing the position after the step makes the cursor equal the number of bytes
        // consumed, which is what location expects.
        ++position_;
        *cursor_ = position_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    // Positions alone decide equality, so the begin and end iterators can share one cursor.
    bool operator==(const CountingIterator& other) const { return position_ == other.position_; }

private:
    const char* position_;
    const char** cursor_;
};

// What the next value fills.
// Overflow: a tuple that has already received all the values it holds.
enum class Slot { Manifest, Files, Entry, Path, Checksum, Size, Ignored, Overflow };

// The two tuple kinds are the array forms of a manifest and an entry. Skipped covers the object or
// array given to a member whose name is not known.
enum class FrameKind { ManifestObject, ManifestTuple, FilesArray, EntryObject, EntryTuple, Skipped };

// State of one open container. Containers nested inside a Skipped one get no frame of their own;
// they only raise skipped_depth.
struct Frame {
    FrameKind kind;
    std::size_t elements = 0;        // tuples: values seen so far
    Slot pending = Slot::Ignored;    // objects: the member whose value comes next
    // The has_ flags are set when the key arrives, before its value. That is enough for the
    // missing-field checks, because a value of the wrong type stops the parse before the object
    // can end.
    bool has_files = false;
    bool has_path = false;
    bool has_checksum = false;
    bool has_size = false;
    std::size_t skipped_depth = 0;   // skipped values: open containers inside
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
    // The parser sends integers written with a minus sign here, "-0" included, so a size of -0 is
    // refused like -5. In other places the sign does not matter and the generic type check
    // answers.
    bool number_integer(Json::number_integer_t) {
        if (expected_slot() == Slot::Size) return fail("invalid value: negative integer, expected an unsigned 64-bit integer");
        return scalar("integer");
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        Slot slot = expected_slot();
        if (slot == Slot::Size) {
            entry_.size = value;
            return value_done();
        }
        return scalar("integer");
    }
    // A size written as 1.0 or 1e3 also arrives here and is refused, although its value is whole.
    bool number_float(Json::number_float_t, const Json::string_t&) {
        // Also the reader's answer for an integer beyond 2^64 - 1.
        return scalar("floating point number");
    }
    // Moves the text out of the parser's buffer to avoid a copy. Neither the form of the path nor
    // the length and digits of the checksum is checked here.
    bool string(Json::string_t& value) {
        Slot slot = expected_slot();
        if (slot == Slot::Path || slot == Slot::Checksum) {
            (slot == Slot::Path ? entry_.path : entry_.checksum) = std::move(value);
            return value_done();
        }
        return scalar("string");
    }
    bool binary(Json::binary_t&) { return scalar("binary data"); }

    // The element count is ignored because JSON text does not announce it; tuples count their own
    // values in elements.
    bool start_object(std::size_t) { return open_container(true); }
    bool start_array(std::size_t) { return open_container(false); }

    // The parser reports keys only inside an open object, so the stack is not empty here.
    bool key(Json::string_t& name) {
        Frame& frame = stack_.back();
        // Names inside an ignored value have no meaning, so repeated ones are accepted there.
        if (frame.kind == FrameKind::Skipped) return true;
        if (frame.kind == FrameKind::ManifestObject) {
            frame.pending = Slot::Ignored;
            if (name == "files") {
                if (frame.has_files) return fail("duplicate field `files`");
                frame.has_files = true;
                frame.pending = Slot::Files;
            }
            return true;
        }
        // An entry object.
        frame.pending = Slot::Ignored;
        // Marks a member as seen and directs the next value to its slot. An unknown name calls
        // nothing here and leaves pending at Ignored, so its value is dropped.
        auto claim = [&](bool& seen, Slot slot, std::string_view member) {
            if (seen) return fail(fmt::format("duplicate field `{}`", member));
            seen = true;
            frame.pending = slot;
            return true;
        };
        if (name == "path") return claim(frame.has_path, Slot::Path, "path");
        if (name == "checksum") return claim(frame.has_checksum, Slot::Checksum, "checksum");
        if (name == "size") return claim(frame.has_size, Slot::Size, "size");
        return true;
    }

    bool end_object() {
        Frame& frame = stack_.back();
        switch (frame.kind) {
        case FrameKind::Skipped: return close_skipped();
        case FrameKind::ManifestObject:
            if (!frame.has_files) return fail("missing field `files`");
            break;
        case FrameKind::EntryObject:
            // The order of these tests decides which name is reported when several members are
            // missing: an empty entry object reports `path`.
            if (!frame.has_path) return fail("missing field `path`");
            if (!frame.has_checksum) return fail("missing field `checksum`");
            if (!frame.has_size) return fail("missing field `size`");
            keep_entry();
            break;
        default: break;
        }
        return close_frame();
    }

    bool end_array() {
        Frame& frame = stack_.back();
        switch (frame.kind) {
        case FrameKind::Skipped: return close_skipped();
        case FrameKind::ManifestTuple:
            // Only a short tuple can fail here, since a surplus value is refused on arrival by
            // fail_overflow. An entry array of two strings gives "invalid length 2, expected an
            // array of 3 elements".
            if (frame.elements != 1) return fail_length(frame.elements, 1);
            break;
        case FrameKind::EntryTuple:
            if (frame.elements != 3) return fail_length(frame.elements, 3);
            keep_entry();
            break;
        default: break;
        }
        return close_frame();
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
    // The slot that a value arriving now would fill, or Ignored inside skipped values.
    Slot expected_slot() {
        // No frame is open before the top-level value, so an empty stack means the manifest itself
        // is due.
        if (stack_.empty()) return Slot::Manifest;
        Frame& frame = stack_.back();
        switch (frame.kind) {
        case FrameKind::ManifestObject:
        case FrameKind::EntryObject: return frame.pending;
        case FrameKind::ManifestTuple: return frame.elements == 0 ? Slot::Files : Slot::Overflow;
        case FrameKind::FilesArray: return Slot::Entry;
        case FrameKind::EntryTuple:
            if (frame.elements == 0) return Slot::Path;
            if (frame.elements == 1) return Slot::Checksum;
            if (frame.elements == 2) return Slot::Size;
            return Slot::Overflow;
        case FrameKind::Skipped: return Slot::Ignored;
        }
        return Slot::Ignored;
    }

    static std::string_view expectation(Slot slot) {
        switch (slot) {
        case Slot::Manifest: return "a manifest object";
        case Slot::Files: return "an array of file entries";
        case Slot::Entry: return "a file entry object";
        case Slot::Path:
        case Slot::Checksum: return "a string";
        case Slot::Size: return "an unsigned 64-bit integer";
        case Slot::Ignored:
        case Slot::Overflow: return "any value";
        }
        return "a value";
    }

    // A scalar that is not one of the typed members.
    bool scalar(std::string_view found) {
        Slot slot = expected_slot();
        // Checked before the type, so a fourth value in an entry array is reported as a wrong
        // length whatever its type.
        if (slot == Slot::Overflow) return fail_overflow();
        if (slot != Slot::Ignored) return fail(fmt::format("invalid type: {}, expected {}", found, expectation(slot)));
        // Scalars inside a skipped container are not counted. One that is itself the value of an
        // ignored member goes on to value_done like other completed values.
        if (!stack_.empty() && stack_.back().kind == FrameKind::Skipped) return true;
        return value_done();
    }

    // Opens a frame when the slot allows this kind of container. Manifest and entry slots take an
    // object or an array, the files slot takes an array only, and the string and number slots take
    // neither.
    bool open_container(bool object) {
        Slot slot = expected_slot();
        if (slot == Slot::Overflow) return fail_overflow();
        if (slot == Slot::Ignored) {
            if (!stack_.empty() && stack_.back().kind == FrameKind::Skipped) {
                // One counter replaces a frame per nested level. For the ignored value [[1],{}]
                // the outer bracket pushes the frame, the depth goes 1, 0, 1, 0, and the last
                // bracket closes the frame.
                ++stack_.back().skipped_depth;
                return true;
            }
            stack_.push_back(Frame{FrameKind::Skipped});
            return true;
        }
        std::string_view found = object ? "object" : "array";
        switch (slot) {
        case Slot::Manifest:
            stack_.push_back(Frame{object ? FrameKind::ManifestObject : FrameKind::ManifestTuple});
            return true;
        case Slot::Files:
            if (object) break;
            stack_.push_back(Frame{FrameKind::FilesArray});
            return true;
        case Slot::Entry:
            stack_.push_back(Frame{object ? FrameKind::EntryObject : FrameKind::EntryTuple});
            return true;
        default: break;
        }
        return fail(fmt::format("invalid type: {}, expected {}", found, expectation(slot)));
    }

    bool close_skipped() {
        Frame& frame = stack_.back();
        if (frame.skipped_depth > 0) {
            --frame.skipped_depth;
            return true;
        }
        return close_frame();
    }

    // One entry_ is enough because entries cannot nest. It is reset after the move so that the
    // next entry starts from empty members.
    void keep_entry() {
        manifest_.files.push_back(std::move(entry_));
        entry_ = {};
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
        // The stack is empty here only after the outermost container has closed, since a bare
        // scalar at top level is refused earlier.
        if (stack_.empty()) {
            finished_ = true;
            return true;
        }
        Frame& frame = stack_.back();
        // Clears the slot so that it cannot apply to a later value. The count below goes up for
        // objects too, but only tuples read it.
        frame.pending = Slot::Ignored;
        ++frame.elements;
        return true;
    }

    bool fail_overflow() {
        const Frame& frame = stack_.back();
        // Adds one for the value now arriving, which value_done has not counted: [[],[]] gives
        // "invalid length 2, expected an array of 1 element".
        return fail_length(frame.elements + 1, frame.kind == FrameKind::ManifestTuple ? 1 : 3);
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
        // The lexer counts its read of the end of input as well, so a position can be one more
        // than the document size; the limit keeps the loop inside the bytes.
        std::size_t limit = std::min(consumed, static_cast<std::size_t>(end_ - begin_));
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t index = 0; index < limit; ++index) {
            if (begin_[index] == '\n') {
                ++line;
                line_start = index + 1;
            }
        }
        // Columns count bytes, not characters. The column is 0 when the last byte read was a line
        // feed.
        return fmt::format("line {} column {}", line, limit - line_start);
    }

    // These point into the caller's document, which must stay alive while the handler is in use.
    const char* begin_;
    const char* end_;
    const char* cursor_;
    std::vector<Frame> stack_;
    FileEntry entry_;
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

    // Declared before the iterators because they write through its cursor until the parse ends.
    // When the parse fails, the records gathered so far are discarded with it.
    ManifestHandler handler(begin, end);
    bool accepted = false;
    try {
        accepted = Json::sax_parse(CountingIterator(begin, handler.cursor()), CountingIterator(end, handler.cursor()),
                                   &handler, Json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
    } catch (const Json::exception&) {
        // The reader reports through parse_error; this is a guard for its other paths.
        return tl::unexpected(std::string("invalid JSON document"));
    }
    if (!accepted) return tl::unexpected(handler.failure());
    return handler.take_manifest();
}

}  // namespace zelk::core
