/*
 * Packs entries in memory with libarchive and returns the finished bytes. The three public
 * functions differ only in the packing they pass to one shared routine, which picks format and
 * filter, opens the writer on a callback, writes header and data per entry, then closes. Failures
 * surface as std::runtime_error with libarchive's own text.
 */
#include "support/release_assets.h"

#include <memory>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>

namespace zelk::test {
namespace {

enum class Packing { Zip, TarGzip, Gzip };

// Libarchive's write callback: it appends to the vector passed as client data. Returning the full
// length reports that everything was consumed.
la_ssize_t append(archive*, void* buffer, const void* data, size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(buffer);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + length);
    return static_cast<la_ssize_t>(length);
}

// Libarchive's status codes fall with severity, so a plain warning passes and anything worse
// throws.
void check(archive* writer, int status) {
    if (status < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(writer));
}

std::vector<std::uint8_t> pack(Packing packing, const std::vector<ArchiveEntry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    switch (packing) {
    case Packing::Zip: check(writer.get(), archive_write_set_format_zip(writer.get())); break;
    case Packing::TarGzip:
        // Format and filter must be set before the writer is opened.
        check(writer.get(), archive_write_set_format_pax_restricted(writer.get()));
        check(writer.get(), archive_write_add_filter_gzip(writer.get()));
        break;
    case Packing::Gzip:
        // The raw format adds no container around the data, so it suits just one entry.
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
        // The header is written before the data, so the size has to be known here.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
        check(writer.get(), archive_write_header(writer.get(), entry.get()));
        if (archive_write_data(writer.get(), bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size())) {
            throw std::runtime_error(archive_error_string(writer.get()));
        }
    }
    // Closing writes what is still buffered and the archive's trailer, so the vector is complete
    // only afterwards.
    check(writer.get(), archive_write_close(writer.get()));
    return out;
}

}  // namespace

std::vector<std::uint8_t> zip_archive(const std::vector<ArchiveEntry>& entries) { return pack(Packing::Zip, entries); }

std::vector<std::uint8_t> tar_gz_archive(const std::vector<ArchiveEntry>& entries) {
    return pack(Packing::TarGzip, entries);
}

std::vector<std::uint8_t> gzip_file(const std::vector<std::uint8_t>& bytes) {
    // The name is a placeholder, since the raw format has no place for it.
    return pack(Packing::Gzip, {{"data", bytes}});
}

}  // namespace zelk::test
