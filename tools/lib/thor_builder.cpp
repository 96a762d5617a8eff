/*
 * Collects entries and header settings through chained calls, then lays them out as one THOR patch
 * in build. After the common header the mode picks the rest: the first entry inline, or the
 * entries' streams with a table of records behind them. The table's size and position stand before
 * the data they describe, so build reserves their place and patches it last. Overrides of recorded
 * sizes and offsets change the number written, not the bytes it describes.
 */
#include "lib/thor_builder.h"

#include "base/zlib_stream.h"
#include "lib/byte_writer.h"
#include "lib/grf_builder.h"

namespace zelk::tools {

namespace {

constexpr std::string_view kMagic = "ASSF (C) 2007 Aeomin DEV";

tl::expected<std::vector<std::uint8_t>, std::string> stream_of(const ThorEntryInput& entry) {
    // A given stream is stored untouched, even if it is empty or not zlib data; content is then
    // left out of the stream and counts only for the recorded size.
    if (entry.stream) return *entry.stream;
    auto deflated = deflate_level6(entry.content);
    if (!deflated) return tl::unexpected("cannot deflate " + entry.name + ": " + deflated.error().message);
    return std::move(*deflated);
}

// Name lengths are stored in one byte. A 256-byte name would be recorded as length 0, which in the
// table reads as the terminator.
tl::expected<void, std::string> check_name(const std::string& name) {
    if (name.size() > 255) return tl::unexpected("THOR names hold at most 255 bytes: " + name);
    return {};
}

}  // namespace

ThorBuilder ThorBuilder::merging(std::string target) {
    ThorBuilder builder;
    builder.target_ = std::move(target);
    return builder;
}

// Merge byte 0 selects the client folder; the default of 1 set in the class means merging into an
// archive.
ThorBuilder ThorBuilder::client_folder() {
    ThorBuilder builder;
    builder.merge_byte_ = 0;
    return builder;
}

ThorBuilder& ThorBuilder::add_file(std::string name, std::span<const std::uint8_t> content) {
    ThorEntryInput entry;
    entry.name = std::move(name);
    entry.content.assign(content.begin(), content.end());
    return add_entry(std::move(entry));
}

ThorBuilder& ThorBuilder::add_file(std::string name, std::string_view content) {
    return add_file(std::move(name), std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
}

ThorBuilder& ThorBuilder::add_removal(std::string name) {
    ThorEntryInput entry;
    entry.name = std::move(name);
    entry.removal = true;
    return add_entry(std::move(entry));
}

ThorBuilder& ThorBuilder::add_entry(ThorEntryInput entry) {
    entries_.push_back(std::move(entry));
    return *this;
}

tl::expected<std::vector<std::uint8_t>, std::string> ThorBuilder::build() const {
    auto target_ok = check_name(target_);
    if (!target_ok) return tl::unexpected(target_ok.error());
    // Names are checked up front, so the u8 casts below cannot cut a length.
    for (const auto& entry : entries_) {
        auto ok = check_name(entry.name);
        if (!ok) return tl::unexpected(ok.error());
    }

    ByteWriter out;
    out.text(kMagic);
    out.u8(merge_byte_);
    out.u32le(file_count_.value_or(static_cast<std::uint32_t>(entries_.size())));
    out.u16le(mode_);
    out.u8(static_cast<std::uint8_t>(target_.size()));
    out.text(target_);

    // This layout has no flags field, so the entry's flags and removal setting have no effect
    // here.
    if (mode_ == kThorSingleMode) {
        if (entries_.empty()) return tl::unexpected(std::string("a single-entry THOR patch needs one entry"));
        const auto& entry = entries_.front();
        auto stream = stream_of(entry);
        if (!stream) return tl::unexpected(stream.error());
        out.u8(0);
        // The override is wider than the field and is narrowed to 32 signed bits, so -1 can be
        // recorded and is stored as four 0xFF bytes.
        out.i32le(static_cast<std::int32_t>(entry.compressed_size.value_or(static_cast<std::int64_t>(stream->size()))));
        out.u32le(0);
        out.u8(static_cast<std::uint8_t>(entry.name.size()));
        out.text(entry.name);
        out.bytes(*stream);
        return out.take();
    }

    // Remembers where the two placeholders stand. With an empty target the header takes 24 + 1 + 4
    // + 2 + 1 = 32 bytes, so they start at 32 and the first stream at 40.
    std::size_t table_fields = out.size();
    out.u32le(0);
    out.u32le(0);
    ByteWriter table;
    for (const auto& entry : entries_) {
        table.u8(static_cast<std::uint8_t>(entry.name.size()));
        table.text(entry.name);
        table.u8(entry.flags.value_or(entry.removal ? 0x01 : 0x00));
        // A removal's record ends with its flags byte and has no stream. The removal setting
        // decides this, not the flags value, so overriding the flags leaves the record's shape
        // alone.
        if (entry.removal) continue;
        auto stream = stream_of(entry);
        if (!stream) return tl::unexpected(stream.error());
        // Taken before the stream is appended, so it is the stream's start, counted from the
        // beginning of the patch.
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        out.bytes(*stream);
        table.u32le(entry.data_offset.value_or(offset));
        table.u32le(static_cast<std::uint32_t>(entry.compressed_size.value_or(static_cast<std::int64_t>(stream->size()))));
        table.u32le(entry.size.value_or(static_cast<std::uint32_t>(entry.content.size())));
    }
    if (table_terminator_) table.u8(0);
    table.bytes(table_tail_);

    std::vector<std::uint8_t> stored_table;
    // A supplied table stream replaces the records built above, but the entries' streams are
    // already in the output and stay there.
    if (table_stream_) {
        stored_table = *table_stream_;
    } else {
        auto deflated = deflate_level6(table.view());
        if (!deflated) return tl::unexpected("cannot deflate the table: " + deflated.error().message);
        stored_table = std::move(*deflated);
    }
    std::uint32_t table_position = static_cast<std::uint32_t>(out.size());
    out.bytes(stored_table);
    out.patch_u32le(table_fields, table_size_.value_or(static_cast<std::uint32_t>(stored_table.size())));
    out.patch_u32le(table_fields + 4, table_offset_.value_or(table_position));
    return out.take();
}

tl::expected<void, std::string> ThorBuilder::write(const std::filesystem::path& path) const {
    auto bytes = build();
    if (!bytes) return tl::unexpected(bytes.error());
    return write_bytes(path, *bytes);
}

}  // namespace zelk::tools
