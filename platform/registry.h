#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/io_error.h"

namespace zelk::platform {

// The value types of the Windows registry, numbered as Windows numbers them so that a
// Win32 version hands them through unchanged. Other numbers may occur and are kept.
enum class RegistryType : std::uint32_t {
    None = 0,
    String = 1,  // REG_SZ
    Binary = 3,
    Dword = 4,           // REG_DWORD, little-endian
    DwordBigEndian = 5,  // REG_DWORD_BIG_ENDIAN
    Qword = 11,
};

// A value as the registry stores it: its type and its raw bytes. Telling what the bytes
// mean is the caller's work, so that every platform version answers alike.
struct RegistryValue {
    RegistryType type = RegistryType::None;
    std::vector<std::uint8_t> data;
    bool operator==(const RegistryValue&) const = default;
};

// A REG_DWORD as Windows stores it: 4 bytes, little-endian.
RegistryValue dword_registry_value(std::uint32_t value);

// An open key. Destroying it closes it; a failure to close is of no use to anyone and
// is ignored.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;

    // The value of that name, whole; a missing value fails with NotFound.
    virtual tl::expected<RegistryValue, IoError> query_value(std::string_view name) const = 0;
    // Sets the value as a REG_DWORD of 4 little-endian bytes. A key opened for reading
    // refuses with PermissionDenied.
    virtual tl::expected<void, IoError> set_dword(std::string_view name, std::uint32_t value) = 0;
};

// The registry of the current user (HKEY_CURRENT_USER). Key paths are separated by
// backslashes, as Windows writes them ("Software\\Maker\\Program").
class Registry {
public:
    virtual ~Registry() = default;

    // Opens an existing key for reading; a key that does not exist fails with NotFound.
    virtual tl::expected<std::unique_ptr<RegistryKey>, IoError> open_for_reading(std::string_view path) = 0;
    // Opens the key with all access, creating it when missing.
    virtual tl::expected<std::unique_ptr<RegistryKey>, IoError> create(std::string_view path) = 0;
};

// The system's registry of the current user. On Linux, where there is none, keys are
// kept as files in a folder of the user's: $XDG_CONFIG_HOME (when set to an absolute
// path), else $HOME/.config, then "zelk-patcher/registry", looked up at every open. Each
// key is one small JSON document; each save goes to a temporary file that is synced and
// renamed over the key's file, so a crash never leaves a half-written key, and a file
// that does not read as a key counts as a missing key.
std::shared_ptr<Registry> current_user_registry();

}  // namespace zelk::platform
