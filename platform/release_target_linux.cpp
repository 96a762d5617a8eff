/*
 * Answers for x86-64 Linux with fixed strings and a check of the first four bytes; input shorter
 * than that is refused before any comparison.
 */
#include "platform/release_target.h"

#include <algorithm>
#include <array>

namespace zelk::platform {

std::string_view release_target() { return "x86_64-unknown-linux-gnu"; }

std::string_view executable_suffix() { return ""; }

bool looks_like_executable(std::span<const std::uint8_t> start) {
    constexpr std::array<std::uint8_t, 4> elf_magic{0x7F, 'E', 'L', 'F'};
    return start.size() >= elf_magic.size() && std::equal(elf_magic.begin(), elf_magic.end(), start.begin());
}

}  // namespace zelk::platform
