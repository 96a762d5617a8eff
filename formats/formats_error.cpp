/*
 * Builds the error that carries a version number and gives each error kind its display text,
 * adding the stored payload where the kind has one.
 */
#include "formats/formats_error.h"

#include <fmt/format.h>

namespace zelk::formats {

FormatsError FormatsError::invalid_grf_version(std::uint32_t version) {
    FormatsError error(Kind::InvalidGrfVersion);
    // Set afterwards because the private constructor takes only a kind and a text.
    error.version_ = version;
    return error;
}

std::string FormatsError::to_string() const {
    switch (kind_) {
    // The dereference relies on the IoError constructor being the only one that sets Kind::Io, and
    // it fills io_ too.
    case Kind::Io: return "IO error: " + io_->to_string();
    case Kind::InvalidGrfHeader: return "Invalid GRF header";
    // Hexadecimal with its prefix: 512 is shown as 0x200.
    case Kind::InvalidGrfVersion: return fmt::format("Invalid GRF version: {:#x}", version_);
    case Kind::InvalidThorHeader: return "Invalid THOR header";
    case Kind::InvalidRgzFormat: return "Invalid RGZ format";
    case Kind::Decompression: return "Decompression error: " + text_;
    case Kind::Compression: return "Compression error: " + text_;
    case Kind::Decryption: return "Decryption error";
    case Kind::FileNotFound: return "File not found: " + text_;
    case Kind::InvalidFileEntry: return "Invalid file entry";
    case Kind::Unsupported: return "Unsupported operation: " + text_;
    case Kind::Custom: return text_;
    }
    return text_;
}

}  // namespace zelk::formats
