#include "platform/executable_header.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/release_target.h"
#include "support/temp_dir.h"
#include "support/version_probes.h"

namespace zelk::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// The smallest ELF a loader would look at: the 64-byte header and one program header.
Bytes tiny_elf() {
    Bytes bytes(64 + 56, 0);
    bytes[0] = 0x7F;
    bytes[1] = 'E';
    bytes[2] = 'L';
    bytes[3] = 'F';
    bytes[4] = 2;                // 64-bit
    bytes[5] = 1;                // little-endian
    bytes[6] = 1;                // version
    put(bytes, 16, 3, 2);        // DYN
    put(bytes, 18, 62, 2);       // x86-64
    put(bytes, 32, 64, 8);       // program headers right after the header
    put(bytes, 52, 64, 2);       // header size
    put(bytes, 54, 56, 2);       // program header size
    put(bytes, 56, 1, 2);        // one of them
    return bytes;
}

// The smallest PE32+ header: DOS header, signature at 64, file header, a 240-byte optional header.
Bytes tiny_pe() {
    Bytes bytes(64 + 4 + 20 + 240, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    put(bytes, 0x3C, 64, 4);
    bytes[64] = 'P';
    bytes[65] = 'E';
    put(bytes, 68, 0x8664, 2);   // AMD64
    put(bytes, 84, 240, 2);      // optional header size
    put(bytes, 88, 0x20B, 2);    // PE32+
    return bytes;
}

struct Case {
    std::string name;
    std::function<void(Bytes&)> change;
    bool program;
};

void check_cases(const Bytes& fixture, const std::vector<Case>& cases,
                 bool (*check)(std::span<const std::uint8_t>, std::uint64_t)) {
    for (const Case& c : cases) {
        Bytes bytes = fixture;
        c.change(bytes);
        // As the updater hands them over: the file's start up to the window, and its length.
        const std::span<const std::uint8_t> start(bytes.data(), std::min(bytes.size(), executable_header_window));
        EXPECT_EQ(check(start, bytes.size()), c.program) << c.name;
    }
}

TEST(ExecutableHeader, ElfOfThisKindOnly) {
    const std::vector<Case> cases = {
        {"as built", [](Bytes&) {}, true},
        {"type EXEC", [](Bytes& b) { put(b, 16, 2, 2); }, true},
        {"extra bytes after the table", [](Bytes& b) { b.resize(4096, 0); }, true},
        {"the magic alone", [](Bytes& b) { b.resize(4); }, false},
        {"the header alone: its table lies past the end", [](Bytes& b) { b.resize(64); }, false},
        {"table cut short", [](Bytes& b) { b.pop_back(); }, false},
        {"wrong magic", [](Bytes& b) { b[1] = 'e'; }, false},
        {"32-bit", [](Bytes& b) { b[4] = 1; }, false},
        {"big-endian", [](Bytes& b) { b[5] = 2; }, false},
        {"relocatable", [](Bytes& b) { put(b, 16, 1, 2); }, false},
        {"core dump", [](Bytes& b) { put(b, 16, 4, 2); }, false},
        {"AArch64", [](Bytes& b) { put(b, 18, 183, 2); }, false},
        {"i386", [](Bytes& b) { put(b, 18, 3, 2); }, false},
        {"no program headers", [](Bytes& b) { put(b, 56, 0, 2); }, false},
        {"program headers of another size", [](Bytes& b) { put(b, 54, 32, 2); }, false},
        {"table offset past the end", [](Bytes& b) { put(b, 32, 4096, 8); }, false},
        {"table offset that wraps around", [](Bytes& b) { put(b, 32, ~std::uint64_t{0} - 8, 8); }, false},
        {"more entries than the file holds", [](Bytes& b) { put(b, 56, 0xFFFF, 2); }, false},
    };
    check_cases(tiny_elf(), cases, is_elf_x86_64_program);
}

TEST(ExecutableHeader, PeOfThisKindOnly) {
    const std::vector<Case> cases = {
        {"as built", [](Bytes&) {}, true},
        {"signature further on", [](Bytes& b) { b.insert(b.begin() + 64, 64, 0); put(b, 0x3C, 128, 4); }, true},
        {"the magic alone", [](Bytes& b) { b.resize(2); }, false},
        {"DOS header alone", [](Bytes& b) { b.resize(64); }, false},
        {"optional header cut short", [](Bytes& b) { b.pop_back(); }, false},
        {"wrong magic", [](Bytes& b) { b[1] = 'X'; }, false},
        {"signature misplaced", [](Bytes& b) { put(b, 0x3C, 60, 4); }, false},
        {"signature pointer past the end", [](Bytes& b) { put(b, 0x3C, 0xFFFFFFF0, 4); }, false},
        {"signature past the header window", [](Bytes& b) {
             b.insert(b.begin() + 64, executable_header_window, 0);
             put(b, 0x3C, 64 + executable_header_window, 4);
         }, false},
        {"wrong signature", [](Bytes& b) { b[66] = 'X'; }, false},
        {"i386", [](Bytes& b) { put(b, 68, 0x14C, 2); }, false},
        {"ARM64", [](Bytes& b) { put(b, 68, 0xAA64, 2); }, false},
        {"PE32", [](Bytes& b) { put(b, 88, 0x10B, 2); }, false},
        {"optional header too small for PE32+", [](Bytes& b) { put(b, 84, 2, 2); }, false},
        {"optional header larger than the file", [](Bytes& b) { put(b, 84, 0xFFFF, 2); }, false},
        {"an ELF", [](Bytes& b) { b = tiny_elf(); }, false},
    };
    check_cases(tiny_pe(), cases, is_pe_amd64_program);
}

TEST(ExecutableHeader, TheBuiltProgramsPassAndTheWindowLimitsWhatIsRead) {
    const auto bytes = test::read_file(test::new_version_probe());
    const std::span<const std::uint8_t> start(bytes.data(), std::min(bytes.size(), executable_header_window));
    EXPECT_TRUE(is_program_of_this_system(start, bytes.size()));
    EXPECT_FALSE(is_pe_amd64_program(start, bytes.size()));
    // The header seen, the file itself shorter than its table: refused.
    EXPECT_FALSE(is_program_of_this_system(start.first(64), 64));
    EXPECT_FALSE(is_elf_x86_64_program(tiny_pe(), tiny_pe().size()));
}

}  // namespace
}  // namespace zelk::platform
