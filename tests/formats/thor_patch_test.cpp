/*
 * Checks that THOR patches parse into the right target name, merge flag and ordered entries, and
 * that bad input ends in an exact error text. Input is either described to ThorBuilder and turned
 * into bytes by build(), or laid out by hand with header(); both go to parse_thor_bytes().
 * error_text() turns a failed result into the string to compare, so the wording and the order of
 * the parser's checks are pinned together. Later tests pass inflate limits and thread counts, and
 * expect one outcome whatever the number of threads.
 */
#include "formats/thor_patch.h"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/zlib_stream.h"
#include "lib/thor_builder.h"
#include "support/temp_dir.h"

namespace zelk::formats {
namespace {

using tools::ThorBuilder;
using tools::ThorEntryInput;

constexpr std::string_view kMagic = "ASSF (C) 2007 Aeomin DEV";

// Uses EXPECT because ASSERT can only return from a void function. After a failed build the test
// goes on with an empty vector, so the parse that follows fails too instead of reading a missing
// value.
std::vector<std::uint8_t> build(const ThorBuilder& builder) {
    auto bytes = builder.build();
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes.value_or(std::vector<std::uint8_t>{});
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::uint8_t> deflated(std::string_view text) { return deflate_level6(test::bytes_of(text)).value(); }

// The header prefix: magic, merge byte, file count, mode, then `rest`.
std::vector<std::uint8_t> header(std::uint16_t mode, std::vector<std::uint8_t> rest = {}) {
    std::vector<std::uint8_t> bytes(kMagic.begin(), kMagic.end());
    // The count stays 0 and the mode goes low byte first: 0x0121 becomes 0x21, 0x01. A parser that
    // looked at the low byte alone would take that for single-entry mode.
    bytes.insert(bytes.end(), {1, 0, 0, 0, 0, static_cast<std::uint8_t>(mode), static_cast<std::uint8_t>(mode >> 8)});
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

// Gives a marker when the parse succeeded, as there is no error to read then, and the caller's
// comparison fails with readable text.
std::string error_text(const FormatsResult<ThorPatch>& result) {
    EXPECT_FALSE(result.has_value());
    return result ? std::string("<parsed>") : result.error().to_string();
}

// The magic is checked first, so a file shorter than it is an invalid header, not a failed read.
// The mode is refused before anything after it is read: 31 bytes with mode 0x22 report the mode,
// while 0x21 and 0x30 report the lack of data.
TEST(ThorPatch, HeaderChecksInOrder) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::string expected;
    };
    auto magic_only = header(0x21);
    // Keeps the 24 bytes of magic, the merge byte and three of the four count bytes.
    magic_only.resize(28);
    // Fields cut short are an IO error, whereas an entry or table range that leaves the file is an
    // invalid header. For the table past the end, the 31-byte prefix and nine more bytes make 40,
    // and 4 bytes at offset 38 would end at 42.
    const Case cases[] = {
        {"20 bytes", std::vector<std::uint8_t>(kMagic.begin(), kMagic.begin() + 20), "Invalid THOR header"},
        {"wrong magic", [] { auto b = header(0x21, {0}); b[0] = 'B'; return b; }(), "Invalid THOR header"},
        {"28 bytes with the magic", magic_only, "IO error: failed to fill whole buffer"},
        {"31 bytes, single mode", header(0x21), "IO error: failed to fill whole buffer"},
        {"31 bytes, table mode", header(0x30), "IO error: failed to fill whole buffer"},
        {"31 bytes, mode 0x22", header(0x22), "Unsupported THOR mode: 0x22"},
        {"mode 0x0121", header(0x0121, {0, 0, 0, 0, 0}), "Unsupported THOR mode: 0x121"},
        {"target longer than the file", header(0x30, {5, 'a', 'b'}), "IO error: failed to fill whole buffer"},
        {"single entry cut in its fields", header(0x21, {0, 0, 5, 0, 0}), "IO error: failed to fill whole buffer"},
        {"single entry name cut", header(0x21, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 'a'}),
         "IO error: failed to fill whole buffer"},
        {"single entry data past the end", header(0x21, {0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1, 'a', 0x78}),
         "Invalid THOR header"},
        {"table fields cut", header(0x30, {0, 1, 0, 0, 0, 31}), "IO error: failed to fill whole buffer"},
        {"table past the end", header(0x30, {0, 4, 0, 0, 0, 38, 0, 0, 0}), "Invalid THOR header"},
        // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, which would lie inside the file.
        {"table offset wrapping", header(0x30, {0, 0x20, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF}), "Invalid THOR header"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(parse_thor_bytes(c.file)), c.expected) << c.what;
}

// The header's file count does not decide how many entries are read: one record gives one entry
// whether the count says 0, 7 or the largest 32-bit value.
TEST(ThorPatch, FileCountAndMergeByteValues) {
    for (std::uint32_t count : {0u, 7u, 0xFFFFFFFFu}) {
        auto patch = parse_thor_bytes(build(ThorBuilder::merging().file_count(count).add_file("a", "x")));
        ASSERT_TRUE(patch);
        EXPECT_EQ(patch->entries.size(), 1u);
    }
    struct Case {
        std::uint8_t byte;
        bool merge;
    };
    // Merging needs the byte to be exactly 1. A plain test for nonzero would wrongly accept 2 and
    // 0xFF.
    for (auto [byte, merge] : {Case{0, false}, Case{1, true}, Case{2, false}, Case{0xFF, false}}) {
        auto patch = parse_thor_bytes(build(ThorBuilder::merging().merge_byte(byte).add_file("a", "x")));
        ASSERT_TRUE(patch);
        EXPECT_EQ(patch->merge, merge) << int(byte);
    }
}

TEST(ThorPatch, SingleEntryMode) {
    // The target name is stored in a single-byte encoding and comes out as UTF-8: 0xE9 turns into
    // 0xC3 0xA9.
    auto patch = parse_thor_bytes(build(ThorBuilder::merging("data\xE9.grf").mode(0x21).add_file("a\\b.txt", "content")));
    ASSERT_TRUE(patch) << patch.error().to_string();
    EXPECT_TRUE(patch->merge);
    EXPECT_EQ(patch->target_grf_name, "data\xC3\xA9.grf");
    ASSERT_EQ(patch->entries.size(), 1u);
    EXPECT_EQ(patch->entries[0].name, "a\\b.txt");
    EXPECT_FALSE(patch->entries[0].removal);
    EXPECT_EQ(text_of(patch->entries[0].data), "content");

    // A compressed size of 0 or below is an empty range, which stands for an empty file.
    for (std::int64_t size : {0LL, -1LL, -2147483648LL}) {
        // The lowest 32-bit value matters here: read as unsigned it would be a 2 GiB range past
        // the end of the file.
        ThorEntryInput entry{.name = "empty.txt", .stream = std::vector<std::uint8_t>{}, .compressed_size = size};
        auto empty = parse_thor_bytes(build(ThorBuilder::merging().mode(0x21).add_entry(entry)));
        ASSERT_TRUE(empty) << size << ": " << empty.error().to_string();
        EXPECT_TRUE(empty->entries[0].data.empty());
    }

    ThorEntryInput broken{.name = "b.txt", .stream = test::bytes_of("not zlib")};
    EXPECT_EQ(error_text(parse_thor_bytes(build(ThorBuilder::merging().mode(0x21).add_entry(broken)))),
              "Decompression error: b.txt: incorrect header check");
    // The entry's name opens the text even when it is empty; only the table's failure has none.
    ThorEntryInput broken_unnamed{.name = "", .stream = test::bytes_of("not zlib")};
    EXPECT_EQ(error_text(parse_thor_bytes(build(ThorBuilder::merging().mode(0x21).add_entry(broken_unnamed)))),
              "Decompression error: : incorrect header check");

    // A name length of 0 parses to an empty name; the applier refuses it.
    auto unnamed = parse_thor_bytes(build(ThorBuilder::merging().mode(0x21).add_file("", "x")));
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->entries[0].name, "");
}

TEST(ThorPatch, TableRecordsFlagsAndOrder) {
    ThorBuilder builder = ThorBuilder::client_folder();
    builder.add_file("a.txt", "first").add_removal("gone.txt").add_file("a.txt", "second");
    // Bit 0 of the flags alone marks a removal. 0xFE has every bit but that one and is a file;
    // 0x03 has it beside another bit and is a removal.
    builder.add_entry(ThorEntryInput{.name = "flags-fe.txt", .content = test::bytes_of("fe"), .flags = 0xFE});
    builder.add_entry(ThorEntryInput{.name = "flags-03.txt", .removal = true, .flags = 0x03});
    // A size of 0 in a table record switches the size check off, so the ten unpacked bytes are
    // accepted.
    builder.add_entry(ThorEntryInput{.name = "unsized.txt", .content = test::bytes_of("any length"), .size = 0});
    auto patch = parse_thor_bytes(build(builder));
    ASSERT_TRUE(patch) << patch.error().to_string();
    EXPECT_FALSE(patch->merge);
    ASSERT_EQ(patch->entries.size(), 6u);
    EXPECT_EQ(text_of(patch->entries[0].data), "first");
    EXPECT_TRUE(patch->entries[1].removal);
    EXPECT_EQ(patch->entries[1].name, "gone.txt");
    EXPECT_EQ(text_of(patch->entries[2].data), "second");
    EXPECT_FALSE(patch->entries[3].removal);
    EXPECT_EQ(text_of(patch->entries[3].data), "fe");
    EXPECT_TRUE(patch->entries[4].removal);
    EXPECT_EQ(text_of(patch->entries[5].data), "any length");
}

TEST(ThorPatch, TableEndsAtItsEndOrAtAZeroNameLength) {
    // Without the closing zero byte, the end of the table stops the reading, provided it falls
    // between two records.
    auto without_terminator = parse_thor_bytes(build(ThorBuilder::merging().table_terminator(false).add_file("a", "1")));
    ASSERT_TRUE(without_terminator);
    EXPECT_EQ(without_terminator->entries.size(), 1u);

    // The tail would read as a name of 5 bytes with only four left, which is an error. Success
    // shows that nothing after the zero length is parsed.
    auto with_tail = parse_thor_bytes(
        build(ThorBuilder::merging().add_file("a", "1").table_tail({5, 'j', 'u', 'n', 'k'})));
    ASSERT_TRUE(with_tail);
    EXPECT_EQ(with_tail->entries.size(), 1u);

    auto empty = parse_thor_bytes(build(ThorBuilder::merging()));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty());
}

TEST(ThorPatch, TableFailures) {
    struct Case {
        const char* what;
        ThorBuilder builder;
        std::string expected;
    };
    // Literals are split after a hex escape, which would otherwise swallow letters such as a and b
    // as more digits. The case with cut numbers passes a length of 5 because its zero flags byte
    // would end a C string. In the case outside the file, the content x deflates to 9 bytes, hence
    // the range 1000..1009.
    Case cases[] = {
        {"table not zlib", ThorBuilder::merging().table_stream(test::bytes_of("garbage!")),
         "Decompression error: incorrect header check"},
        {"table stream cut short", ThorBuilder::merging().table_stream([] {
             auto stream = deflated("\x01" "a");
             // Losing one byte of the four-byte checksum that ends a zlib stream is enough to fail
             // the table, though its data is all there.
             stream.pop_back();
             return stream;
         }()),
         "Decompression error: corrupt deflate stream"},
        {"record name cut", ThorBuilder::merging().table_terminator(false).table_stream(deflated("\x05" "ab")),
         "IO error: failed to fill whole buffer"},
        {"flags byte missing", ThorBuilder::merging().table_stream(deflated("\x01" "a")),
         "IO error: failed to fill whole buffer"},
        {"file record numbers cut", ThorBuilder::merging().table_stream(deflated(std::string("\x01" "a\x00\x01\x02", 5))),
         "IO error: failed to fill whole buffer"},
        {"entry outside the file",
         ThorBuilder::merging().add_entry(ThorEntryInput{.name = "far", .content = test::bytes_of("x"), .data_offset = 1000}),
         "THOR entry 'far' points outside the archive (1000..1009 of 73 bytes)"},
        // 0xFFFFFFFF + 2 wraps to 1 in 32 bits.
        {"entry end wrapping",
         ThorBuilder::merging().add_entry(
             ThorEntryInput{.name = "wrap", .content = test::bytes_of("x"), .data_offset = 0xFFFFFFFF, .compressed_size = 2}),
         "THOR entry 'wrap' points outside the archive (4294967295..4294967297 of 73 bytes)"},
        {"size differs", ThorBuilder::merging().add_entry(ThorEntryInput{.name = "s", .content = test::bytes_of("abc"), .size = 4}),
         "THOR entry 's' unpacked to 3 bytes, header says 4"},
        {"entry stream cut short",
         ThorBuilder::merging().add_entry(ThorEntryInput{.name = "cut", .content = test::bytes_of("hello hello"), .stream = [] {
             auto stream = deflated("hello hello");
             // Removes just the checksum. The text still inflates in full and to the right size,
             // yet a stream without its end counts as corrupt.
             stream.resize(stream.size() - 4);
             return stream;
         }()}),
         "Decompression error: cut: corrupt deflate stream"},
    };
    for (auto& c : cases) {
        auto bytes = build(c.builder);
        EXPECT_EQ(error_text(parse_thor_bytes(bytes)), c.expected) << c.what;
    }
}

// The entries around the bad one are sound, but the caller gets the error alone and no partial
// list it could apply.
TEST(ThorPatch, CorruptThirdEntryFailsTheWholePatch) {
    auto builder = ThorBuilder::merging();
    builder.add_file("a", "1").add_file("b", "2");
    builder.add_entry(ThorEntryInput{.name = "c", .content = test::bytes_of("3"), .stream = test::bytes_of("xx")});
    builder.add_file("d", "4");
    EXPECT_EQ(error_text(parse_thor_bytes(build(builder))), "Decompression error: c: incorrect header check");
}

TEST(ThorPatch, EntryInflatingPastItsHeaderStopsOneBytePastIt) {
    // Eight MiB of one letter deflate to under 100,000 bytes. Inflation stops at the header's 100
    // bytes plus one, and that extra byte is what shows the stream is too long. The 101 in the
    // text is thus where it stopped, not the full size.
    std::vector<std::uint8_t> huge(8 << 20, 'z');
    auto stream = deflate_level6(huge).value();
    ASSERT_LT(stream.size(), 100'000u);
    auto bomb = ThorBuilder::merging().add_entry(ThorEntryInput{.name = "bomb", .stream = stream, .size = 100});
    EXPECT_EQ(error_text(parse_thor_bytes(build(bomb))), "THOR entry 'bomb' unpacked to 101 bytes, header says 100");
}

TEST(ThorPatch, InflateLimitsForUnsizedEntriesAndTheWholePatch) {
    std::vector<std::uint8_t> block(4096, 'q');
    // The entry limit is one byte below the block's 4096, so the smallest overrun must be caught.
    // A record with size 0 sets no bound of its own and relies on this limit.
    ThorInflateLimits limits{.entry = 4095, .patch = 10000};

    auto unsized = build(ThorBuilder::merging().add_entry(ThorEntryInput{.name = "u", .content = block, .size = 0}));
    EXPECT_EQ(error_text(parse_thor_bytes(unsized, limits)), "Decompression error: u: inflated data exceeds 4095 bytes");
    auto single = build(ThorBuilder::merging().mode(0x21).add_file("s", block));
    EXPECT_EQ(error_text(parse_thor_bytes(single, limits)), "Decompression error: s: inflated data exceeds 4095 bytes");

    // Now each entry fits and only the total counts: two blocks take 8192 bytes, and the third
    // would bring them past 10000.
    limits.entry = 8192;
    auto builder = ThorBuilder::merging();
    builder.add_file("one", block).add_file("two", block).add_file("three", block);
    EXPECT_EQ(error_text(parse_thor_bytes(build(builder), limits)),
              "Decompression error: three: the patch inflates to more than 10000 bytes in total");
    // Three blocks make 12288 bytes. The table's records take 17, 17 and 19 bytes and the
    // terminator 1, which gives 12342 and fits within 12388.
    limits.patch = 3 * 4096 + 100;  // the table counts as well
    EXPECT_TRUE(parse_thor_bytes(build(builder), limits));
}

// A patch whose records all name one stream: `count` records of `content`, the first
// carrying the stream and the others pointing at it.
std::vector<std::uint8_t> shared_stream_patch(const std::vector<std::uint8_t>& content, std::size_t count) {
    auto stream = deflate_level6(content).value();
    auto builder = ThorBuilder::merging();
    builder.add_entry(ThorEntryInput{.name = "e0", .content = content});
    // This first build only shows where the stream lands. The search needs the builder to pack
    // content into the same bytes as deflate_level6(), or it yields the end of the file. The
    // offset must also still hold in the final build, whose table is longer.
    auto first = build(builder);
    auto at = std::search(first.begin(), first.end(), stream.begin(), stream.end());
    auto offset = static_cast<std::uint32_t>(at - first.begin());
    // These records add no data of their own. Each states the true unpacked size, so it passes the
    // size check and only the total can stop it.
    for (std::size_t i = 1; i < count; ++i)
        builder.add_entry(ThorEntryInput{.name = fmt::format("e{}", i), .stream = std::vector<std::uint8_t>{},
                                         .size = static_cast<std::uint32_t>(content.size()), .data_offset = offset,
                                         .compressed_size = static_cast<std::int64_t>(stream.size())});
    return build(builder);
}

// zlib expands a stream by at most about 1032 times, so only records that share data can
// make a patch unpack to more than that for each byte of its file.
TEST(ThorPatch, RecordsSharingOneStreamStopAtThePatchFilesBound) {
    std::vector<std::uint8_t> zeros(1 << 20, 0);
    const std::size_t count = 64;
    auto bytes = shared_stream_patch(zeros, count);
    std::uint64_t total = 1032 * bytes.size();
    // The inflated table counts first: a length byte, the name, flags and three u32 per record, and the terminator.
    std::uint64_t used = 1;
    // Records e0 to e9 take 16 bytes and e10 to e63 take 17, so the table comes to 160 + 918 + 1 =
    // 1079 bytes.
    for (std::size_t i = 0; i < count; ++i) used += 1 + fmt::format("e{}", i).size() + 1 + 12;
    // Whole division gives how many 1 MiB entries fit in what the table leaves, which is also the
    // zero-based number of the first that does not.
    std::size_t failing = (total - used) / zeros.size();
    ASSERT_LT(failing, count);
    for (unsigned threads : {1u, 8u})
        EXPECT_EQ(error_text(parse_thor_bytes(bytes, {}, threads)),
                  fmt::format("Decompression error: e{}: the patch inflates to more than {} bytes in total", failing,
                              total))
            << threads;
    // With the bound lifted, the last record unpacks to the right bytes, so the shared offset is
    // valid and the failure above came from the bound alone.
    ThorInflateLimits roomy{.per_file_byte = std::uint64_t{1} << 40};
    auto unbounded = parse_thor_bytes(bytes, roomy);
    ASSERT_TRUE(unbounded) << unbounded.error().to_string();
    EXPECT_EQ(unbounded->entries.back().data, zeros);
}

// Entries inflate side by side with the outcome of inflating them one by one: the same
// bytes, and the error of the first entry in table order that fails.
TEST(ThorPatch, EntriesInflatedSideBySideGiveTheOrderedOutcome) {
    auto corrupt = ThorEntryInput{.name = "corrupt", .content = test::bytes_of("x"), .stream = test::bytes_of("xx")};
    auto wrong_size = ThorEntryInput{.name = "sized", .content = test::bytes_of("abc"), .size = 4};
    // Lays out 40 records, where those in odd take over their zero-based position, even one due
    // for a removal. The files grow from 1000 bytes towards 39883, which gives the threads uneven
    // work.
    auto many = [](ThorBuilder builder, std::vector<std::pair<std::size_t, ThorEntryInput>> odd) {
        for (std::size_t i = 0; i < 40; ++i) {
            auto found = std::find_if(odd.begin(), odd.end(), [&](const auto& item) { return item.first == i; });
            if (found != odd.end())
                builder.add_entry(found->second);
            else if (i % 7 == 3)
                builder.add_removal(fmt::format("gone{}", i));
            else
                builder.add_file(fmt::format("f{}", i), std::string(1000 + i * 997, static_cast<char>('a' + i % 26)));
        }
        return builder;
    };
    struct Case {
        const char* what;
        ThorBuilder builder;
        std::string expected;  // empty: parses
    };
    // Position 4 is the 5th record. The two mixed cases swap which kind of failure comes first, so
    // the expected error has to follow table order, not the kind of error or the thread that
    // finishes first.
    const Case cases[] = {
        {"all good", many(ThorBuilder::merging(), {}), ""},
        {"corrupt 5th, wrong size 30th", many(ThorBuilder::merging(), {{4, corrupt}, {29, wrong_size}}),
         "Decompression error: corrupt: incorrect header check"},
        {"wrong size 2nd, corrupt 39th", many(ThorBuilder::merging(), {{1, wrong_size}, {38, corrupt}}),
         "THOR entry 'sized' unpacked to 3 bytes, header says 4"},
        {"corrupt last", many(ThorBuilder::merging(), {{39, corrupt}}),
         "Decompression error: corrupt: incorrect header check"},
    };
    for (const auto& c : cases) {
        auto bytes = build(c.builder);
        auto ordered = parse_thor_bytes(bytes, {}, 1);
        if (c.expected.empty())
            ASSERT_TRUE(ordered) << c.what << ": " << ordered.error().to_string();
        else
            EXPECT_EQ(error_text(ordered), c.expected) << c.what;
        for (unsigned threads : {2u, 8u}) {
            auto side_by_side = parse_thor_bytes(bytes, {}, threads);
            ASSERT_EQ(side_by_side.has_value(), ordered.has_value()) << c.what;
            // Failed parses have no entries to compare, so the whole error must be equal and the
            // loop moves on.
            if (!ordered) {
                EXPECT_EQ(side_by_side.error(), ordered.error()) << c.what;
                continue;
            }
            ASSERT_EQ(side_by_side->entries.size(), ordered->entries.size());
            for (std::size_t i = 0; i < ordered->entries.size(); ++i) {
                EXPECT_EQ(side_by_side->entries[i].name, ordered->entries[i].name);
                EXPECT_EQ(side_by_side->entries[i].removal, ordered->entries[i].removal);
                EXPECT_EQ(side_by_side->entries[i].data, ordered->entries[i].data) << c.what << " " << i;
            }
        }
    }
}

TEST(ThorPatch, EveryPrefixOfAPatchFails) {
    auto builder = ThorBuilder::merging("t.grf");
    builder.add_file("a", "alpha").add_removal("b").add_file("c", "gamma");
    auto bytes = build(builder);
    // The full patch has to parse, or failing prefixes would prove nothing. Lengths run up to one
    // byte short of the whole, so even the last byte is needed.
    ASSERT_TRUE(parse_thor_bytes(bytes));
    for (std::size_t length = 0; length < bytes.size(); ++length)
        EXPECT_FALSE(parse_thor_bytes(std::span(bytes).first(length))) << length;

    auto single = build(ThorBuilder::merging("t.grf").mode(0x21).add_file("a", "alpha"));
    for (std::size_t length = 0; length < single.size(); ++length)
        EXPECT_FALSE(parse_thor_bytes(std::span(single).first(length))) << length;
}

TEST(ThorPatch, ReadsFromAPath) {
    test::TempDir dir;
    ASSERT_TRUE(ThorBuilder::merging().add_file("a", "x").write(dir / "p.thor"));
    auto patch = parse_thor_patch(dir / "p.thor");
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->entries.size(), 1u);
    auto missing = parse_thor_patch(dir / "missing.thor");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), FormatsError::Kind::Io);
}

// The whole name is compared without regard to case. A folder in front, a trailing space or
// another character in place of the dot makes it an ordinary name.
TEST(ThorPatch, IntegrityFileNames) {
    EXPECT_TRUE(is_integrity_file("data.integrity"));
    EXPECT_TRUE(is_integrity_file("DATA.INTEGRITY"));
    EXPECT_TRUE(is_integrity_file("Data.Integrity"));
    EXPECT_FALSE(is_integrity_file("data\\data.integrity"));
    EXPECT_FALSE(is_integrity_file("data.integrity "));
    EXPECT_FALSE(is_integrity_file("data_integrity"));
}

}  // namespace
}  // namespace zelk::formats
