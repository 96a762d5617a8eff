#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "base/hash.h"
#include "base/io_error.h"

namespace zelk::core {

// The digest of a file's whole content, read to its end through one fixed buffer so that
// a file of any size costs the same memory. Fails with the system's error when the file
// cannot be opened or a read fails (a folder fails at its first read, "Is a directory").
tl::expected<std::vector<std::uint8_t>, IoError> digest_file(Digest::Algorithm algorithm,
                                                             const std::filesystem::path& path);

// The SHA-256 digest of a file as 64 lower-case hexadecimal digits.
tl::expected<std::string, IoError> sha256_file_hex(const std::filesystem::path& path);

}  // namespace zelk::core
