#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zelk::platform {

// The name that release assets built for this system carry ("x86_64-pc-windows-msvc" on
// Windows, "x86_64-unknown-linux-gnu" here): an update only ever takes the asset of the
// system it runs on.
std::string_view release_target();

// What an executable's file name ends with on this system (".exe" on Windows, nothing here).
std::string_view executable_suffix();

// How many of a file's first bytes looks_like_executable needs to see to tell.
inline constexpr std::size_t kExecutableHeadSize = 4096;

// True when the bytes begin as an executable of this system does (ELF here; on Windows MZ, then a PE32+ header for x86-64).
bool looks_like_executable(std::span<const std::uint8_t> start);

}  // namespace zelk::platform
