/*
 * Gives the Windows answers as string literals, so the returned views never dangle, and leaves the
 * header check to is_pe_amd64_program.
 */
#include "platform/release_target.h"

#include "platform/executable_header.h"

namespace zelk::platform {

std::string_view release_target() { return "x86_64-pc-windows-msvc"; }

std::string_view executable_suffix() { return ".exe"; }

bool is_program_of_this_system(std::span<const std::uint8_t> start, std::uint64_t file_size) {
    return is_pe_amd64_program(start, file_size);
}

}  // namespace zelk::platform
