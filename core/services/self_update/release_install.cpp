#include "core/services/self_update/release_install.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "base/text/ascii.h"
#include "core/services/self_update/update_failure.h"
#include "platform/executable_header.h"
#include "platform/archive_file.h"
#include "platform/program_swap.h"
#include "platform/release_target.h"

namespace zelk::core {
namespace {

constexpr std::size_t read_block = 64 * 1024;

using ArchiveHandle = std::unique_ptr<archive, decltype(&archive_read_free)>;

std::string archive_fault(archive* reader) {
    const char* text = archive_error_string(reader);
    return text ? std::string(text) : std::string("unknown archive error");
}

// The output file with what the checks after writing need to know. It refuses to grow past
// max_program_size: an archive can unpack to far more than it weighs, and the program goes
// in place of the running one.
class ExecutableWriter {
public:
    static CoreResult<ExecutableWriter> open(const std::filesystem::path& executable,
                                                            std::string_view executable_name) {
        auto file = platform::WorkFile::create(executable);
        if (!file) return update_failure("Failed to unpack the new program: {}", file.error().to_string());
        return ExecutableWriter(std::move(*file), executable_name);
    }

    CoreResult<void> write(std::span<const std::uint8_t> piece) {
        if (piece.size() > max_program_size - written_) {
            return update_failure("The unpacked {} is larger than {} MiB", executable_name_, max_program_size >> 20);
        }
        const std::size_t kept = std::min(piece.size(), start_.size() - start_length_);
        std::copy_n(piece.begin(), kept, start_.begin() + static_cast<std::ptrdiff_t>(start_length_));
        start_length_ += kept;
        written_ += piece.size();
        auto result = file_.append(piece);
        if (!result) return update_failure("Failed to write the new program: {}", result.error().to_string());
        return {};
    }

    CoreResult<platform::WorkFile> finish() && {
        if (written_ == 0) return update_failure("The unpacked {} is empty", executable_name_);
        if (!platform::is_program_of_this_system(std::span(start_.data(), start_length_), written_)) {
            return update_failure("The unpacked {} is not a program of this system", executable_name_);
        }
        auto synced = file_.finish(0755);
        if (!synced) return update_failure("Failed to write the new program: {}", synced.error().to_string());
        return std::move(file_);
    }

private:
    ExecutableWriter(platform::WorkFile file, std::string_view executable_name)
        : file_(std::move(file)), executable_name_(executable_name) {}
    platform::WorkFile file_;
    std::string executable_name_;
    std::array<std::uint8_t, platform::executable_header_window> start_{};
    std::size_t start_length_ = 0;
    std::uint64_t written_ = 0;
};

bool names_executable(std::string_view entry_path, std::string_view executable_name) {
    if (entry_path.starts_with("./")) entry_path.remove_prefix(2);
    return entry_path == executable_name;
}

CoreResult<void> copy_plain(const std::filesystem::path& asset_file, ExecutableWriter& writer) {
    std::ifstream input(asset_file, std::ios::binary);
    if (!input) return update_failure("Failed to read the download {}", asset_file.string());
    std::vector<char> block(read_block);
    while (input) {
        input.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto length = static_cast<std::size_t>(input.gcount());
        auto written = writer.write(std::span(reinterpret_cast<const std::uint8_t*>(block.data()), length));
        if (!written) return written;
    }
    if (!input.eof()) return update_failure("Failed to read the download {}", asset_file.string());
    return {};
}

CoreResult<void> unpack(const std::filesystem::path& asset_file, AssetPacking packing,
                                       std::string_view executable_name, ExecutableWriter& writer) {
    ArchiveHandle reader(archive_read_new(), archive_read_free);
    if (!reader) return update_failure("Failed to set up the archive reader");
    switch (packing) {
    case AssetPacking::Zip: archive_read_support_format_zip(reader.get()); break;
    case AssetPacking::TarGzip:
        archive_read_support_filter_gzip(reader.get());
        archive_read_support_format_tar(reader.get());
        break;
    case AssetPacking::Gzip:
        archive_read_support_filter_gzip(reader.get());
        archive_read_support_format_raw(reader.get());
        break;
    case AssetPacking::Plain: return copy_plain(asset_file, writer);
    }
    if (platform::open_archive_file(reader.get(), asset_file, read_block) != ARCHIVE_OK) {
        return update_failure("Failed to open the release archive: {}", archive_fault(reader.get()));
    }
    archive_entry* entry = nullptr;
    while (true) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) {
            return update_failure("Failed to read the release archive: {}", archive_fault(reader.get()));
        }
        const char* entry_path = archive_entry_pathname(entry);
        // A gzip file has one nameless stream: that is the program.
        const bool wanted = packing == AssetPacking::Gzip ||
                            (entry_path && archive_entry_filetype(entry) == AE_IFREG &&
                             names_executable(entry_path, executable_name));
        if (!wanted) continue;
        std::vector<std::uint8_t> block(read_block);
        while (true) {
            const la_ssize_t length = archive_read_data(reader.get(), block.data(), block.size());
            if (length < 0) {
                return update_failure("Failed to unpack {}: {}", executable_name, archive_fault(reader.get()));
            }
            if (length == 0) return {};
            auto written = writer.write(std::span(block.data(), static_cast<std::size_t>(length)));
            if (!written) return written;
        }
    }
    return update_failure("No executable named {} in the release archive", executable_name);
}

}  // namespace

AssetPacking asset_packing(std::string_view asset_name) {
    if (text::ascii_iends_with(asset_name, ".zip")) return AssetPacking::Zip;
    if (text::ascii_iends_with(asset_name, ".tar.gz") || text::ascii_iends_with(asset_name, ".tgz")) {
        return AssetPacking::TarGzip;
    }
    if (text::ascii_iends_with(asset_name, ".gz")) return AssetPacking::Gzip;
    return AssetPacking::Plain;
}

CoreResult<platform::WorkFile> extract_executable(const std::filesystem::path& asset_file,
                                                                AssetPacking packing, std::string_view executable_name,
                                                                const std::filesystem::path& executable) {
    auto writer = ExecutableWriter::open(executable, executable_name);
    if (!writer) return tl::unexpected(std::move(writer.error()));
    if (auto unpacked = unpack(asset_file, packing, executable_name, *writer); !unpacked)
        return tl::unexpected(std::move(unpacked.error()));
    return std::move(*writer).finish();
}

CoreResult<void> replace_executable(platform::WorkFile& new_program, const std::filesystem::path& executable,
                                                   const platform::ProgramSwapOperations& operations) {
    std::filesystem::path old = executable;
    old += ".old";
    auto swapped = platform::swap_in_program(new_program, executable, old, operations);
    if (swapped) return {};
    const std::string reason = swapped.error().error.to_string();
    if (swapped.error().step == platform::ProgramSwapError::Step::KeepOld)
        return update_failure("Failed to move {} aside: {}", executable.string(), reason);
    return update_failure("Failed to put the new program in place of {}: {}", executable.string(), reason);
}

}  // namespace zelk::core
