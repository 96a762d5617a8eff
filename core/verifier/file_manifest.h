#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/json/record_fields.h"

namespace zelk::core {

// One listed file: its path relative to the game folder as the operator wrote it, the
// SHA-256 digest of its bytes as 64 lower-case hexadecimal digits, and its size (checked
// to be an unsigned 64-bit number when read, never compared with the file).
struct FileEntry {
    std::string path;
    std::string checksum;
    std::uint64_t size = 0;

    bool operator==(const FileEntry&) const = default;
};

// The document "manifest.json".
struct FileManifest {
    std::vector<FileEntry> files;

    bool operator==(const FileManifest&) const = default;
};

template <>
struct RecordFields<FileEntry> {
    ZELK_RECORD_NAME(FileEntry);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("path", r.path);
        v.required("checksum", r.checksum);
        v.required("size", r.size);
    }
};

template <>
struct RecordFields<FileManifest> {
    ZELK_RECORD_NAME(FileManifest);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("files", r.files);
    }
};

// Reads a manifest strictly: UTF-8 JSON, white space around the value and nothing after
// it (a NUL byte included), no byte-order mark, no nesting past text::max_json_nesting
// levels (ignored members included); every member required and none given twice, members of other
// names ignored; `path` and `checksum` strings, `size` a JSON integer from 0 to 2^64 - 1.
// An array of the members in declaration order stands for an object at either level.
// Fails with a short description and the line and column where reading stopped; the
// document's own text is never quoted, since it goes to logs and to the player.
tl::expected<FileManifest, std::string> parse_file_manifest(std::span<const std::uint8_t> document);

}  // namespace zelk::core
