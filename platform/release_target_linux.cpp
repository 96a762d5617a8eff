/*
 * Gives the Linux answers as string literals, so the returned views never dangle, and leaves the
 * header check to is_elf_x86_64_program.
 */
#include "platform/release_target.h"

#include "platform/executable_header.h"

namespace zelk::platform {

std::string_view release_target() { return "x86_64-unknown-linux-gnu"; }

std::string_view executable_suffix() { return ""; }

bool is_program_of_this_system(std::span<const std::uint8_t> start, std::uint64_t file_size) {
    return is_elf_x86_64_program(start, file_size);
}

}  // namespace zelk::platform
