/*
 * Builds compressed test files in memory and returns their bytes. Three of the builders only
 * choose a Packing and share pack(), which sets up a libarchive writer, writes each entry as a
 * header followed by its data, and closes it. The zero-filled stream goes through zlib directly,
 * so that its unpacked content never has to exist in memory as a whole. Failures are thrown as
 * std::runtime_error.
 */
#include "support/release_assets.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

namespace zelk::test {
namespace {

// Gzip uses libarchive's raw format, which stores no header for an entry and takes a single entry.
enum class Packing { Zip, TarGzip, Gzip };

// libarchive's write callback: buffer is the pointer given to archive_write_open, here pack's
// vector. Returning the full length tells libarchive that the whole block was taken.
la_ssize_t append(archive*, void* buffer, const void* data, size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(buffer);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + length);
    return static_cast<la_ssize_t>(length);
}

void check(archive* writer, int status) {
    // The status codes fall as they get worse (ARCHIVE_OK is 0, ARCHIVE_WARN -20, ARCHIVE_FAILED
    // -25, ARCHIVE_FATAL -30), so a warning passes and a failure throws.
    if (status < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(writer));
}

std::vector<std::uint8_t> pack(Packing packing, const std::vector<ArchiveEntry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    switch (packing) {
    case Packing::Zip: check(writer.get(), archive_write_set_format_zip(writer.get())); break;
    case Packing::TarGzip:
        check(writer.get(), archive_write_set_format_pax_restricted(writer.get()));
        check(writer.get(), archive_write_add_filter_gzip(writer.get()));
        break;
    case Packing::Gzip:
        check(writer.get(), archive_write_set_format_raw(writer.get()));
        check(writer.get(), archive_write_add_filter_gzip(writer.get()));
        break;
    }
    std::vector<std::uint8_t> out;
    check(writer.get(), archive_write_open(writer.get(), &out, nullptr, append, nullptr));
    for (const auto& [path, bytes] : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), path.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0755);
        // The size must be set before the header is written, because a tar header records it ahead
        // of the data.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
        check(writer.get(), archive_write_header(writer.get(), entry.get()));
        if (archive_write_data(writer.get(), bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size())) {
            throw std::runtime_error(archive_error_string(writer.get()));
        }
    }
    // Closing writes what ends the file, such as a zip's central directory or the gzip trailer, so
    // out is complete only after it.
    check(writer.get(), archive_write_close(writer.get()));
    return out;
}

}  // namespace

std::vector<std::uint8_t> zip_archive(const std::vector<ArchiveEntry>& entries) { return pack(Packing::Zip, entries); }

std::vector<std::uint8_t> tar_gz_archive(const std::vector<ArchiveEntry>& entries) {
    return pack(Packing::TarGzip, entries);
}

std::vector<std::uint8_t> gzip_file(const std::vector<std::uint8_t>& bytes) {
    // The entry needs a path for pack(), but the raw format does not store it.
    return pack(Packing::Gzip, {{"data", bytes}});
}

std::vector<std::uint8_t> gzip_zero_filled(const std::vector<std::uint8_t>& start, std::uint64_t total) {
    z_stream stream{};
    // 15 window bits plus 16: a gzip wrapper.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> piece(1 << 20);
    std::vector<std::uint8_t> compressed(1 << 16);
    std::uint64_t fed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // deflate reads straight from piece, so it is refilled only when all its input is used. A
        // total of 2.5 MiB is fed as 1 MiB, 1 MiB and 0.5 MiB; a total of 0 goes straight to
        // Z_FINISH and gives an empty gzip stream.
        if (stream.avail_in == 0 && fed < total) {
            const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), total - fed));
            std::fill(piece.begin(), piece.end(), 0);
            // i counts from the start of the whole content. With 1.5 MiB in start, the second
            // round copies from offset 1048576 into piece[0] onwards, and the rest of piece stays
            // zero. A start longer than total is cut off.
            for (std::uint64_t i = fed; i < start.size() && i < fed + length; ++i) piece[i - fed] = start[i];
            stream.next_in = piece.data();
            stream.avail_in = static_cast<uInt>(length);
            fed += length;
        }
        stream.next_out = compressed.data();
        stream.avail_out = static_cast<uInt>(compressed.size());
        // Once the last piece is loaded, Z_FINISH is repeated until deflate reports Z_STREAM_END,
        // which ends the loop.
        status = deflate(&stream, fed == total ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR) {
            deflateEnd(&stream);
            throw std::runtime_error("deflate failed");
        }
        out.insert(out.end(), compressed.data(), compressed.data() + (compressed.size() - stream.avail_out));
    }
    deflateEnd(&stream);
    return out;
}

}  // namespace zelk::test
