#include "platform/release_target.h"

#include <cstddef>

namespace zelk::platform {

std::string_view release_target() { return "x86_64-pc-windows-msvc"; }

std::string_view executable_suffix() { return ".exe"; }

// A 64-bit Windows program: the DOS header's "MZ", then at the offset it names the "PE\0\0"
// signature, a file header for x86-64 (machine 0x8664) and a PE32+ optional header (magic
// 0x20B), all inside the bytes given.
bool looks_like_executable(std::span<const std::uint8_t> start) {
    constexpr std::size_t kNewHeaderOffsetField = 0x3C;
    if (start.size() < kNewHeaderOffsetField + 4 || start[0] != 'M' || start[1] != 'Z') return false;
    const std::size_t pe = std::size_t{start[kNewHeaderOffsetField]} | std::size_t{start[kNewHeaderOffsetField + 1]} << 8 |
                           std::size_t{start[kNewHeaderOffsetField + 2]} << 16 |
                           std::size_t{start[kNewHeaderOffsetField + 3]} << 24;
    // Signature (4), file header (20), the optional header's magic (2).
    constexpr std::size_t kMagicOffset = 4 + 20;
    if (pe > start.size() || start.size() - pe < kMagicOffset + 2) return false;
    const bool signature = start[pe] == 'P' && start[pe + 1] == 'E' && start[pe + 2] == 0 && start[pe + 3] == 0;
    const bool x86_64 = start[pe + 4] == 0x64 && start[pe + 5] == 0x86;
    const bool pe32_plus = start[pe + kMagicOffset] == 0x0B && start[pe + kMagicOffset + 1] == 0x02;
    return signature && x86_64 && pe32_plus;
}

}  // namespace zelk::platform
