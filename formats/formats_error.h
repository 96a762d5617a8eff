#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "base/io_error.h"

namespace zelk::formats {

// The error of the archive and patch-format code. Callers branch on kind(); the display
// text comes from one table (formats_error.cpp).
class FormatsError {
public:
    enum class Kind {
        Io,
        InvalidGrfHeader,
        InvalidGrfVersion,
        InvalidThorHeader,
        InvalidRgzFormat,
        Decompression,
        Compression,
        Decryption,
        FileNotFound,
        InvalidFileEntry,
        Unsupported,
        Custom,
    };

    // An I/O error raised in format code becomes the Io variant.
    FormatsError(IoError io) : kind_(Kind::Io), io_(std::move(io)) {}  // NOLINT: implicit by design

    static FormatsError invalid_grf_header() { return FormatsError(Kind::InvalidGrfHeader); }
    static FormatsError invalid_grf_version(std::uint32_t version);
    static FormatsError invalid_thor_header() { return FormatsError(Kind::InvalidThorHeader); }
    // invalid_rgz_format, compression and decryption are raised by nothing today (there is
    // no RGZ reader, and nothing compresses or decrypts through this type); they stay
    // because the kinds and their display texts are a fixed set, numbered in this order.
    static FormatsError invalid_rgz_format() { return FormatsError(Kind::InvalidRgzFormat); }
    static FormatsError decompression(std::string text) { return FormatsError(Kind::Decompression, std::move(text)); }
    static FormatsError compression(std::string text) { return FormatsError(Kind::Compression, std::move(text)); }
    static FormatsError decryption() { return FormatsError(Kind::Decryption); }
    static FormatsError file_not_found(std::string name) { return FormatsError(Kind::FileNotFound, std::move(name)); }
    static FormatsError invalid_file_entry() { return FormatsError(Kind::InvalidFileEntry); }
    static FormatsError unsupported(std::string text) { return FormatsError(Kind::Unsupported, std::move(text)); }
    static FormatsError custom(std::string text) { return FormatsError(Kind::Custom, std::move(text)); }

    Kind kind() const { return kind_; }
    // The text payload of the text variants (empty otherwise).
    const std::string& text() const { return text_; }
    std::uint32_t version() const { return version_; }
    // The wrapped I/O error: the source of the Io variant; none for every other variant.
    const std::optional<IoError>& io() const { return io_; }
    const IoError* source() const { return io_ ? &*io_ : nullptr; }

    std::string to_string() const;

    bool operator==(const FormatsError&) const = default;

private:
    explicit FormatsError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    std::uint32_t version_ = 0;
    std::optional<IoError> io_;
};

template <typename T>
using FormatsResult = tl::expected<T, FormatsError>;

}  // namespace zelk::formats
