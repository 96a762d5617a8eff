#include "platform/executable_header.h"

namespace zelk::platform {
namespace {

std::uint64_t little_endian(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = value << 8 | bytes[offset + i];
    return value;
}

// True when `length` bytes from `offset` lie inside a file of `size` bytes, without overflow.
bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

}  // namespace

bool is_elf_x86_64_program(std::span<const std::uint8_t> start, std::uint64_t file_size) {
    constexpr std::size_t header_size = 64;
    constexpr std::uint64_t program_header_size = 56;
    if (start.size() < header_size || file_size < header_size) return false;
    if (start[0] != 0x7F || start[1] != 'E' || start[2] != 'L' || start[3] != 'F') return false;
    constexpr std::uint8_t class_64 = 2, little = 1;
    if (start[4] != class_64 || start[5] != little) return false;
    const std::uint64_t type = little_endian(start, 16, 2);
    constexpr std::uint64_t exec = 2, dyn = 3, x86_64 = 62;
    if (type != exec && type != dyn) return false;
    if (little_endian(start, 18, 2) != x86_64) return false;
    const std::uint64_t table = little_endian(start, 32, 8);
    const std::uint64_t entry_size = little_endian(start, 54, 2);
    const std::uint64_t entries = little_endian(start, 56, 2);
    // The loader maps the program from this table: without one, or with entries of another
    // size, nothing can be started.
    if (entry_size != program_header_size || entries == 0) return false;
    return inside(table, entries * entry_size, file_size);
}

bool is_pe_amd64_program(std::span<const std::uint8_t> start, std::uint64_t file_size) {
    constexpr std::size_t dos_header_size = 64;
    if (start.size() < dos_header_size || file_size < dos_header_size) return false;
    if (start[0] != 'M' || start[1] != 'Z') return false;
    const std::uint64_t signature = little_endian(start, 0x3C, 4);
    // Signature (4), file header (20), then the optional header's magic (2).
    constexpr std::uint64_t through_magic = 4 + 20 + 2;
    if (!inside(signature, through_magic, file_size) || !inside(signature, through_magic, start.size())) return false;
    if (start[signature] != 'P' || start[signature + 1] != 'E' || start[signature + 2] != 0 || start[signature + 3] != 0)
        return false;
    constexpr std::uint64_t amd64 = 0x8664, pe32_plus = 0x20B;
    if (little_endian(start, signature + 4, 2) != amd64) return false;
    // PE32+ has 112 bytes of fixed fields before its data directories.
    constexpr std::uint64_t pe32_plus_fixed = 112;
    const std::uint64_t optional_size = little_endian(start, signature + 20, 2);
    if (optional_size < pe32_plus_fixed || !inside(signature + 24, optional_size, file_size)) return false;
    return little_endian(start, signature + 24, 2) == pe32_plus;
}

}  // namespace zelk::platform
