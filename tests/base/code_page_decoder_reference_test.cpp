// Differential test of the code-page decoders against two independent WHATWG Encoding
// implementations run by Node.js (installed by scripts/install-deps into
// tools/whatwg_reference/node_modules): every one- and two-byte input, every GBK
// four-byte code, byte-order-mark inputs and random longer names, in fatal mode and in
// replacement mode.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text/code_page_decoder.h"
#include "support/temp_dir.h"

namespace {

using Answers = std::vector<std::optional<std::string>>;
using Inputs = std::vector<std::string>;

const std::filesystem::path reference_folder = std::filesystem::path(ZELK_SOURCE_DIR) / "tools" / "whatwg_reference";
constexpr const char* old_library = "text-encoding";         // index data of 2018
constexpr const char* current_library = "@kayahr/text-encoding";  // the current indexes

const char* label_of(unsigned code_page) {
    switch (code_page) {
        case 949: return "euc-kr";
        case 932: return "shift_jis";
        case 936: return "gbk";
        default: return "big5";
    }
}

std::string hex(std::string_view bytes) {
    std::string out;
    for (unsigned char byte : bytes) out += fmt::format("{:02X} ", byte);
    if (!out.empty()) out.pop_back();
    return out;
}

void store_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Runs the reference decoder over the inputs (in fatal mode, else in "replacement" mode);
// a missing installation fails the test.
Answers reference_answers(const std::string& library, const char* label, const Inputs& inputs,
                          std::string_view mode = "fatal") {
    std::filesystem::path package = reference_folder / "node_modules" / library / "package.json";
    if (!std::filesystem::exists(package)) {
        ADD_FAILURE() << "The WHATWG reference decoders are not installed (" << package
                      << " is missing): run scripts/install-deps, or npm ci --prefix tools/whatwg_reference";
        return {};
    }
    zelk::test::TempDir folder;
    std::string records;
    for (const auto& input : inputs) {
        store_u32(records, static_cast<std::uint32_t>(input.size()));
        records += input;
    }
    zelk::test::write_file(folder / "inputs", records);
    std::string command = fmt::format("node '{}' '{}' '{}' '{}' '{}' '{}'", (reference_folder / "decode.mjs").string(),
                                      library, label, (folder / "inputs").string(), (folder / "answers").string(), mode);
    int status = std::system(command.c_str());
    if (status != 0) {
        ADD_FAILURE() << "The reference decoder failed (status " << status << "): " << command;
        return {};
    }
    auto bytes = zelk::test::read_file(folder / "answers");
    Answers answers;
    std::size_t position = 0;
    while (position + 5 <= bytes.size()) {
        bool decoded = bytes[position] == 1;
        std::uint32_t length = static_cast<std::uint32_t>(bytes[position + 1]) | static_cast<std::uint32_t>(bytes[position + 2]) << 8 |
                               static_cast<std::uint32_t>(bytes[position + 3]) << 16 | static_cast<std::uint32_t>(bytes[position + 4]) << 24;
        position += 5;
        if (length > bytes.size() - position) break;
        std::string text(reinterpret_cast<const char*>(bytes.data() + position), length);
        position += length;
        answers.push_back(decoded ? std::optional<std::string>(text) : std::nullopt);
    }
    EXPECT_EQ(answers.size(), inputs.size()) << "the reference's answers are cut short";
    return answers;
}

// The inputs on which ours and the reference differ.
std::vector<std::string> differences(unsigned code_page, const std::string& library, const Inputs& inputs) {
    Answers answers = reference_answers(library, label_of(code_page), inputs);
    std::vector<std::string> differing;
    if (answers.size() != inputs.size()) {
        differing.push_back("(no answers)");
        return differing;
    }
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (zelk::text::decode_with_code_page(code_page, inputs[i]) != answers[i]) differing.push_back(inputs[i]);
    return differing;
}

std::string describe(unsigned code_page, const std::string& library, const std::vector<std::string>& differing) {
    std::string out = fmt::format("{} inputs decode differently from {} in code page {}:", differing.size(), library, code_page);
    for (std::size_t i = 0; i < differing.size() && i < 20; ++i) {
        auto ours = zelk::text::decode_with_code_page(code_page, differing[i]);
        out += fmt::format("\n  {} -> ours {}", hex(differing[i]), ours ? hex(*ours) : "malformed");
    }
    return out;
}

Inputs every_short_input() {
    Inputs inputs;
    for (unsigned byte = 0; byte < 256; ++byte) inputs.push_back(std::string(1, static_cast<char>(byte)));
    for (unsigned pair = 0; pair < 65536; ++pair)
        inputs.push_back({static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF)});
    return inputs;
}

// The GBK four-byte codes: every code of a lead, digit, lead and digit, ten at a time in
// one input (the ten codes that share their first three bytes), and one at a time, with
// their three-byte prefixes and wrong fourth bytes, under the first bytes that hold an
// edge (the ranges' starts below 0x85, the end of the Basic Multilingual Plane part, the
// start of the supplementary planes at 0x90 and their end in 0xE3).
Inputs gbk_four_byte_inputs() {
    Inputs inputs;
    auto code = [](unsigned first, unsigned second, unsigned third, unsigned fourth) {
        return std::string{static_cast<char>(first), static_cast<char>(second), static_cast<char>(third), static_cast<char>(fourth)};
    };
    for (unsigned first = 0x81; first <= 0xFE; ++first) {
        bool one_at_a_time = first <= 0x85 || first == 0x8F || first == 0x90 || first == 0xE3 || first == 0xE4 || first == 0xFE;
        for (unsigned second = 0x30; second <= 0x39; ++second)
            for (unsigned third = 0; third < 256; ++third) {
                bool third_valid = third >= 0x81 && third <= 0xFE;
                if (third_valid) {
                    std::string ten;
                    for (unsigned fourth = 0x30; fourth <= 0x39; ++fourth) ten += code(first, second, third, fourth);
                    inputs.push_back(ten);
                }
                if (!one_at_a_time) continue;
                inputs.push_back(code(first, second, third, 0).substr(0, 3));
                if (!third_valid) continue;
                for (unsigned fourth = 0x30; fourth <= 0x39; ++fourth) inputs.push_back(code(first, second, third, fourth));
                for (unsigned fourth : {0x00u, 0x2Fu, 0x3Au, 0x81u, 0xFFu}) inputs.push_back(code(first, second, third, fourth));
            }
    }
    return inputs;
}

// Names built from pieces that are often valid, so that most of them get far.
Inputs random_names(unsigned code_page, std::size_t count) {
    std::mt19937 random(code_page * 7919u);
    auto in = [&](unsigned low, unsigned high) { return static_cast<char>(std::uniform_int_distribution<unsigned>(low, high)(random)); };
    Inputs inputs;
    for (std::size_t n = 0; n < count; ++n) {
        std::string name;
        unsigned pieces = std::uniform_int_distribution<unsigned>(1, 8)(random);
        for (unsigned p = 0; p < pieces; ++p) {
            switch (std::uniform_int_distribution<unsigned>(0, 9)(random)) {
                case 0: name += in(0x20, 0x7E); break;
                case 1: name += in(0x80, 0xFF); break;
                case 2:
                    if (code_page == 936) {
                        name += in(0x81, 0xFE); name += in(0x30, 0x39); name += in(0x81, 0xFE); name += in(0x30, 0x39);
                        break;
                    }
                    [[fallthrough]];
                default: name += in(0x81, 0xFE); name += in(0x40, 0xFE); break;
            }
        }
        inputs.push_back(name);
    }
    return inputs;
}

// Inputs that open with a byte order mark, which switches any of the four to UTF-8 or UTF-16.
Inputs byte_order_mark_inputs() {
    Inputs inputs;
    std::mt19937 random(65001);
    auto byte = [&] { return static_cast<char>(std::uniform_int_distribution<unsigned>(0, 255)(random)); };
    for (std::string mark : {std::string("\xEF\xBB\xBF"), std::string("\xFF\xFE"), std::string("\xFE\xFF")}) {
        inputs.push_back(mark);
        for (unsigned value = 0; value < 256; ++value) inputs.push_back(mark + static_cast<char>(value));
        for (unsigned value = 0; value < 65536; ++value)
            inputs.push_back(mark + static_cast<char>(value >> 8) + static_cast<char>(value & 0xFF));
        for (int n = 0; n < 20000; ++n) {
            std::string input = mark;
            int length = std::uniform_int_distribution<int>(3, 9)(random);
            for (int i = 0; i < length; ++i) input += byte();
            inputs.push_back(input);
        }
    }
    // UTF-16 surrogates against each kind of following unit, in both byte orders.
    for (unsigned high = 0xD800; high <= 0xDFFF; high += 0x3F)
        for (unsigned next : {0x0041u, 0xD7FFu, 0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0xE000u, 0xFFFFu}) {
            inputs.push_back(std::string("\xFF\xFE") + static_cast<char>(high & 0xFF) + static_cast<char>(high >> 8) +
                             static_cast<char>(next & 0xFF) + static_cast<char>(next >> 8));
            inputs.push_back(std::string("\xFE\xFF") + static_cast<char>(high >> 8) + static_cast<char>(high & 0xFF) +
                             static_cast<char>(next >> 8) + static_cast<char>(next & 0xFF));
        }
    // UTF-8 three- and four-byte forms around the overlong, surrogate and U+10FFFF edges.
    for (unsigned lead : {0xE0u, 0xEDu, 0xEFu, 0xF0u, 0xF4u, 0xF5u})
        for (unsigned second = 0x70; second <= 0xC0; ++second)
            for (unsigned third : {0x7Fu, 0x80u, 0xBFu, 0xC0u}) {
                std::string input = std::string("\xEF\xBB\xBF") + static_cast<char>(lead) + static_cast<char>(second) + static_cast<char>(third);
                inputs.push_back(input);
                inputs.push_back(input + '\x80');
            }
    return inputs;
}

class CodePageAgainstReference : public testing::TestWithParam<unsigned> {};

TEST_P(CodePageAgainstReference, EveryShortInputAndRandomNamesMatchTheCurrentStandard) {
    unsigned code_page = GetParam();
    Inputs inputs = every_short_input();
    for (auto& name : random_names(code_page, 30000)) inputs.push_back(std::move(name));
    if (code_page == 936)
        for (auto& code : gbk_four_byte_inputs()) inputs.push_back(std::move(code));
    auto differing = differences(code_page, current_library, inputs);
    EXPECT_TRUE(differing.empty()) << describe(code_page, current_library, differing);
}

// The older implementation differs only where the Standard changed since: the 18 GBK
// codes that GB18030-2022 moved out of the Private Use Area.
TEST_P(CodePageAgainstReference, EveryShortInputMatchesTheOlderImplementationBarTheRealignedCodes) {
    unsigned code_page = GetParam();
    Inputs inputs = every_short_input();
    if (code_page == 936)
        for (auto& code : gbk_four_byte_inputs()) inputs.push_back(std::move(code));
    auto differing = differences(code_page, old_library, inputs);
    std::set<std::string> expected;
    if (code_page == 936)
        for (const char* code : {"\xA6\xD9", "\xA6\xDA", "\xA6\xDB", "\xA6\xDC", "\xA6\xDD", "\xA6\xDE", "\xA6\xDF", "\xA6\xEC",
                                 "\xA6\xED", "\xA6\xF3", "\xFE\x59", "\xFE\x61", "\xFE\x66", "\xFE\x67", "\xFE\x6D", "\xFE\x7E",
                                 "\xFE\x90", "\xFE\xA0"})
            expected.insert(code);
    EXPECT_EQ(std::set<std::string>(differing.begin(), differing.end()), expected)
        << describe(code_page, old_library, differing);
}

INSTANTIATE_TEST_SUITE_P(FourCodePages, CodePageAgainstReference, testing::Values(949u, 932u, 936u, 950u),
                         [](const testing::TestParamInfo<unsigned>& param) { return std::to_string(param.param); });

TEST(CodePageAgainstReference, ByteOrderMarksMatchTheCurrentStandardInEveryCodePage) {
    Inputs inputs = byte_order_mark_inputs();
    // The mark is read before the code page's own decoder; the others get a sample.
    Inputs sample;
    for (std::size_t i = 0; i < inputs.size(); i += 97) sample.push_back(inputs[i]);
    for (unsigned code_page : {949u, 932u, 936u, 950u}) {
        auto differing = differences(code_page, current_library, code_page == 949 ? inputs : sample);
        EXPECT_TRUE(differing.empty()) << describe(code_page, current_library, differing);
    }
}

// Replacement mode, where an error becomes U+FFFD and decoding goes on (as documents are
// read), has its own rules for the bytes read again after an error.
TEST(CodePageAgainstReference, ReplacementModeMatchesTheCurrentStandard) {
    using zelk::text::MultibyteEncoding;
    struct Case {
        MultibyteEncoding encoding;
        const char* label;
        unsigned code_page;  // for the random names' shape
    };
    const Case cases[] = {
        {MultibyteEncoding::EucKr, "euc-kr", 949},     {MultibyteEncoding::ShiftJis, "shift_jis", 932},
        {MultibyteEncoding::Gb18030, "gb18030", 936},  {MultibyteEncoding::Big5, "big5", 950},
        {MultibyteEncoding::Utf16Le, "utf-16le", 1200}, {MultibyteEncoding::Utf16Be, "utf-16be", 1201},
    };
    for (const Case& item : cases) {
        Inputs inputs = every_short_input();
        for (auto& name : random_names(item.code_page, 30000)) inputs.push_back(std::move(name));
        if (item.code_page == 936) {
            Inputs codes = gbk_four_byte_inputs();
            for (std::size_t i = 0; i < codes.size(); i += 7) inputs.push_back(std::move(codes[i]));
        }
        Answers answers = reference_answers(current_library, item.label, inputs, "replacement");
        ASSERT_EQ(answers.size(), inputs.size()) << item.label;
        std::vector<std::string> differing;
        for (std::size_t i = 0; i < inputs.size(); ++i)
            if (zelk::text::decode_replacing(item.encoding, inputs[i]) != answers[i]) differing.push_back(inputs[i]);
        std::string shown;
        for (std::size_t i = 0; i < differing.size() && i < 20; ++i) {
            std::string ours = zelk::text::decode_replacing(item.encoding, differing[i]);
            shown += fmt::format("\n  {} -> ours {}", hex(differing[i]), hex(ours));
        }
        EXPECT_TRUE(differing.empty()) << differing.size() << " inputs differ in " << item.label << ":" << shown;
    }
}

}  // namespace
