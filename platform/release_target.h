#pragma once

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

// True when a file whose first bytes are `start` (up to executable_header_window of them,
// platform/executable_header.h) and whose length is `file_size` has the header of a program
// this system starts (ELF x86-64 here, PE32+ AMD64 on Windows).
bool is_program_of_this_system(std::span<const std::uint8_t> start, std::uint64_t file_size);

}  // namespace zelk::platform
