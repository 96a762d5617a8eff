/*
 * Gathers entries through chained calls and writes them as one ZELK archive. build goes over the
 * entries twice: the first pass checks them, makes their stored bytes and adds up the table's
 * size, and the second writes the records with data offsets that depend on that size. The stored
 * blocks follow in the same order, so blocks and entries_ must stay parallel. Failures come back
 * as text, and write creates no output when build fails.
 */
#include "lib/zelk_builder.h"

#include <algorithm>

#include "base/hash.h"
#include "base/zlib_stream.h"
#include "lib/byte_writer.h"
#include "lib/grf_builder.h"

namespace zelk::tools {

namespace {

constexpr std::string_view kMagic = "ZELK";
constexpr std::size_t kHeaderSize = 64;

// An explicit stored override wins even for a sealed entry. A sealed payload is opaque and goes in
// as it is; other content is deflated.
tl::expected<std::vector<std::uint8_t>, std::string> stored_bytes(const ZelkEntryInput& entry) {
    if (entry.stored) return *entry.stored;
    if (entry.sealed) return entry.content;
    auto deflated = deflate_level6(entry.content);
    if (!deflated) return tl::unexpected("cannot deflate " + entry.name + ": " + deflated.error().message);
    return std::move(*deflated);
}

}  // namespace

ZelkBuilder& ZelkBuilder::add_file(std::string name, std::span<const std::uint8_t> content,
                                   std::optional<std::string> target) {
    ZelkEntryInput entry;
    entry.name = std::move(name);
    entry.content.assign(content.begin(), content.end());
    entry.target_name = std::move(target);
    return add_entry(std::move(entry));
}

ZelkBuilder& ZelkBuilder::add_file(std::string name, std::string_view content, std::optional<std::string> target) {
    return add_file(std::move(name), std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
                    std::move(target));
}

// The original size has to be passed in because the payload's length says nothing about the file
// it stands for.
ZelkBuilder& ZelkBuilder::add_sealed(std::string name, std::span<const std::uint8_t> payload,
                                     std::uint32_t original_size, std::optional<std::string> target) {
    ZelkEntryInput entry;
    entry.name = std::move(name);
    entry.content.assign(payload.begin(), payload.end());
    entry.sealed = true;
    entry.original_size = original_size;
    entry.target_name = std::move(target);
    return add_entry(std::move(entry));
}

ZelkBuilder& ZelkBuilder::add_entry(ZelkEntryInput entry) {
    entries_.push_back(std::move(entry));
    return *this;
}

tl::expected<std::vector<std::uint8_t>, std::string> ZelkBuilder::build() const {
    // Only version 2 has the flags byte; another version number is written with the record layout
    // that lacks it.
    const bool has_flags = version_ == 2;
    std::vector<std::vector<std::uint8_t>> blocks;
    std::size_t table_size = 0;
    for (const auto& entry : entries_) {
        if (entry.name.size() > 255 || (entry.target_name && entry.target_name->size() > 255))
            return tl::unexpected("ZELK names hold at most 255 bytes: " + entry.name);
        // Length 0 is how a record says it has no target, so an empty target name could not be
        // told from a missing one.
        if (entry.target_name && entry.target_name->empty())
            return tl::unexpected("a ZELK target name cannot be empty (length 0 means none): " + entry.name);
        if (entry.sealed && !entry.original_size)
            return tl::unexpected("a sealed entry needs its original size: " + entry.name);
        if (entry.sealed && !has_flags) return tl::unexpected("only version 2 marks sealed entries: " + entry.name);
        auto stored = stored_bytes(entry);
        if (!stored) return tl::unexpected(stored.error());
        blocks.push_back(std::move(*stored));
        // 34 is the fixed part of a record: two length bytes, 16 of MD5, two 4-byte sizes and an
        // 8-byte offset. This sum must match what the second loop writes, or the data offsets will
        // be wrong.
        table_size += 34 + entry.name.size() + entry.target_name.value_or("").size() + (has_flags ? 1 : 0);
    }

    ByteWriter out;
    out.text(kMagic);
    out.u32le(version_);
    out.u32le(entry_count_.value_or(static_cast<std::uint32_t>(entries_.size())));
    out.zeros(kHeaderSize - out.size());

    // Data starts right after the table. One version 2 entry with a 5-byte name and no target
    // takes 34 + 5 + 1 = 40 bytes, so its block begins at 64 + 40 = 104.
    std::uint64_t data_position = kHeaderSize + table_size;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto& entry = entries_[i];
        const auto& block = blocks[i];
        out.u8(static_cast<std::uint8_t>(entry.name.size()));
        out.text(entry.name);
        // The digest of a plain entry covers the uncompressed content, that of a sealed entry the
        // bytes actually stored.
        auto digest = Digest::of(Digest::Algorithm::Md5, entry.sealed ? std::span(block) : std::span(entry.content));
        if (entry.md5) digest.assign(entry.md5->begin(), entry.md5->end());
        out.bytes(digest);
        out.u32le(entry.stored_size.value_or(static_cast<std::uint32_t>(block.size())));
        out.u32le(entry.original_size.value_or(static_cast<std::uint32_t>(entry.content.size())));
        out.u64le(entry.data_offset.value_or(data_position));
        // Without a target this binds to a temporary string, which the const reference keeps alive
        // for the rest of the iteration.
        const std::string& target = entry.target_name ? *entry.target_name : std::string();
        out.u8(static_cast<std::uint8_t>(target.size()));
        out.text(target);
        if (has_flags) out.u8(entry.flags.value_or(entry.sealed ? 0x01 : 0x00));
        // Advances by the block's real size, so overriding one entry's size or offset does not
        // shift the entries after it.
        data_position += block.size();
    }
    for (const auto& block : blocks) out.bytes(block);
    return out.take();
}

tl::expected<void, std::string> ZelkBuilder::write(const std::filesystem::path& path) const {
    auto bytes = build();
    if (!bytes) return tl::unexpected(bytes.error());
    return write_bytes(path, *bytes);
}

}  // namespace zelk::tools
