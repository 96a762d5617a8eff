#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zelk::platform {

// How much of a file's start the header checks read. The headers of real programs lie well
// inside it; a PE signature placed further on is refused.
inline constexpr std::size_t executable_header_window = 4096;

// Both take the first bytes of a file (up to executable_header_window of them) and the
// file's whole length. They are portable: each system's build asks for its own.

// An ELF file a 64-bit x86 Linux starts: class 64-bit, little-endian, machine x86-64, type
// EXEC or DYN, and a program-header table of one or more entries of the 64-bit size that
// lies wholly inside the file.
bool is_elf_x86_64_program(std::span<const std::uint8_t> start, std::uint64_t file_size);

// A PE file 64-bit Windows starts: "MZ", the "PE\0\0" signature where the DOS header points
// (inside the file and the window), machine AMD64 and a PE32+ optional header that ends
// inside the file.
bool is_pe_amd64_program(std::span<const std::uint8_t> start, std::uint64_t file_size);

}  // namespace zelk::platform
