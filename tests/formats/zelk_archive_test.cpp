#include "formats/zelk_archive.h"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash.h"
#include "base/zlib_stream.h"
#include "lib/zelk_builder.h"
#include "support/temp_dir.h"

namespace zelk::formats {
namespace {

using tools::ZelkBuilder;
using tools::ZelkEntryInput;

class ZelkArchiveTest : public ::testing::Test {
protected:
    std::filesystem::path write(const ZelkBuilder& builder, const std::string& name = "patch.zelk") {
        auto path = dir_ / name;
        auto written = builder.write(path);
        EXPECT_TRUE(written) << written.error();
        return path;
    }
    // A failed open is recorded, and the test goes on with an empty archive, because ASSERT cannot
    // be used in a function that returns a value. Lookups on it then find nothing.
    ZelkArchive open(const ZelkBuilder& builder) {
        auto archive = open_zelk_archive(write(builder));
        EXPECT_TRUE(archive) << archive.error().to_string();
        return archive.value_or(ZelkArchive{});
    }
    // Takes raw bytes, so a header can be cut anywhere or hold any version and count. A file that
    // opens gives a marker, as there is no error to read then.
    std::string open_error(const std::vector<std::uint8_t>& bytes) {
        test::write_file(dir_ / "raw.zelk", bytes);
        auto archive = open_zelk_archive(dir_ / "raw.zelk");
        EXPECT_FALSE(archive);
        return archive ? "<opened>" : archive.error().to_string();
    }
    test::TempDir dir_;
};

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::string> names_of(const ZelkArchive& archive) {
    std::vector<std::string> names;
    for (const auto& entry : archive.entries) names.push_back(entry.name);
    return names;
}

// Every entry's bytes as texts, and the error that ended them ("" when none did).
std::pair<std::vector<std::string>, std::string> unpacked(const ZelkArchive& archive) {
    auto extraction = extract_entries(archive, {.threads = 1});
    std::vector<std::string> texts;
    for (const auto& content : extraction.contents) texts.push_back(text_of(content));
    return {texts, extraction.error ? extraction.error->to_string() : ""};
}

using Texts = std::vector<std::string>;

// Numbers go low byte first. The length both pads and cuts: 64 fills up with zeros, 12 ends right
// after the count, 10 halves the count and 8 leaves it out.
std::vector<std::uint8_t> header(std::uint32_t version, std::uint32_t count, std::size_t length = 64) {
    std::vector<std::uint8_t> bytes{'Z', 'E', 'L', 'K'};
    for (std::uint32_t value : {version, count})
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    bytes.resize(length, 0);
    return bytes;
}

TEST_F(ZelkArchiveTest, VersionsZeroToTwoReadTheirRecords) {
    for (std::uint32_t version : {0u, 1u, 2u}) {
        ZelkBuilder builder(version);
        builder.add_file("one.txt", "first", "data\\one.txt").add_file("two.txt", "second");
        auto archive = open(builder);
        EXPECT_EQ(archive.version, version);
        ASSERT_EQ(names_of(archive), (Texts{"one.txt", "two.txt"})) << version;
        const ZelkEntry& one = archive.entries[0];
        EXPECT_EQ(one.target_name, std::optional<std::string>("data\\one.txt"));
        EXPECT_EQ(one.original_size, 5u);
        EXPECT_FALSE(one.sealed);
        EXPECT_EQ(archive.entries[1].target_name, std::nullopt);
        EXPECT_EQ(unpacked(archive), std::pair(Texts{"first", "second"}, std::string())) << version;
    }
}

TEST_F(ZelkArchiveTest, HeaderFailures) {
    auto bad_magic = header(0, 0);
    bad_magic[0] = 'X';
    EXPECT_EQ(open_error(bad_magic), "Invalid ZELK magic header");
    EXPECT_EQ(open_error(header(3, 0)), "ZELK archive version 3 was written by a newer tool than this build understands");
    // The version is checked before the count is read.
    EXPECT_EQ(open_error(header(7, 0, 8)), "ZELK archive version 7 was written by a newer tool than this build understands");
    EXPECT_EQ(open_error(header(2, 0, 10)), "IO error: failed to fill whole buffer");
    EXPECT_EQ(open_error({'Z', 'E', 'L'}), "IO error: failed to fill whole buffer");
    EXPECT_EQ(open_error(header(1, 1, 12)), "IO error: failed to fill whole buffer");
    // A count far beyond what the file can hold fails before anything is made for it.
    EXPECT_EQ(open_error(header(2, 0xFFFFFFFF, 200)), "IO error: failed to fill whole buffer");

    test::write_file(dir_ / "short.zelk", header(2, 0, 12));
    auto empty = open_zelk_archive(dir_ / "short.zelk");
    ASSERT_TRUE(empty) << empty.error().to_string();
    EXPECT_TRUE(empty->entries.empty());
    EXPECT_EQ(open_zelk_archive(dir_ / "missing.zelk").error().kind(), FormatsError::Kind::Io);
}

TEST_F(ZelkArchiveTest, FlagsBitZeroAloneSeals) {
    ZelkBuilder builder(2);
    builder.add_entry(ZelkEntryInput{.name = "fe", .content = test::bytes_of("plain"), .flags = 0xFE});
    builder.add_sealed("sealed", test::bytes_of("opaque payload"), 4096, "data\\s.bin");
    builder.add_entry(ZelkEntryInput{.name = "ff", .content = test::bytes_of("xyz"), .sealed = true, .flags = 0xFF,
                                    .original_size = 3});
    auto archive = open(builder);
    ASSERT_EQ(names_of(archive), (Texts{"fe", "sealed", "ff"}));
    EXPECT_FALSE(archive.entries[0].sealed);
    const ZelkEntry& sealed = archive.entries[1];
    EXPECT_TRUE(sealed.sealed);
    EXPECT_EQ(sealed.original_size, 4096u);
    EXPECT_TRUE(archive.entries[2].sealed);
    // The sealed payloads come back as they are stored.
    EXPECT_EQ(unpacked(archive), std::pair(Texts{"plain", "opaque payload", "xyz"}, std::string()));
}

TEST_F(ZelkArchiveTest, SealedDigestCoversTheStoredBytes) {
    ZelkBuilder builder(2);
    builder.add_sealed("good", test::bytes_of("payload"), 10);
    auto wrong = Digest::of(Digest::Algorithm::Md5, test::bytes_of("something else"));
    std::array<std::uint8_t, 16> wrong_md5{};
    std::copy(wrong.begin(), wrong.end(), wrong_md5.begin());
    builder.add_entry(ZelkEntryInput{.name = "bad", .content = test::bytes_of("payload"), .sealed = true,
                                    .md5 = wrong_md5, .original_size = 10});
    EXPECT_EQ(unpacked(open(builder)), std::pair(Texts{"payload"}, std::string("MD5 checksum mismatch for sealed file: bad")));
}

TEST_F(ZelkArchiveTest, ExtractFailures) {
    std::array<std::uint8_t, 16> zero_md5{};
    auto cut = deflate_level6(test::bytes_of("hello hello hello")).value();
    cut.resize(cut.size() - 5);
    const auto x = test::bytes_of("x");
    // 2^64 - 2 plus a few bytes wraps around to a small position in 64 bits.
    const std::uint64_t wrap = ~std::uint64_t{1};
    const std::string past_the_end = "IO error: failed to fill whole buffer";
    const std::pair<ZelkEntryInput, std::string> cases[] = {
        {{.name = "mismatch", .content = test::bytes_of("content"), .md5 = zero_md5},
         "MD5 checksum mismatch for file: mismatch"},
        {{.name = "garbage", .content = test::bytes_of("content"), .stored = test::bytes_of("nope")},
         "Decompression error: incorrect header check"},
        {{.name = "cut", .content = test::bytes_of("hello hello hello"), .stored = cut},
         "Decompression error: corrupt deflate stream"},
        {{.name = "far", .content = x, .data_offset = 100000}, past_the_end},
        {{.name = "long", .content = x, .stored_size = 100000}, past_the_end},
        {{.name = "wrap", .content = x, .data_offset = wrap}, past_the_end},
        {{.name = "far", .content = x, .sealed = true, .original_size = 1, .data_offset = 100000}, past_the_end},
        {{.name = "long", .content = x, .sealed = true, .stored_size = 100000, .original_size = 1}, past_the_end},
        {{.name = "wrap", .content = x, .sealed = true, .original_size = 1, .data_offset = wrap}, past_the_end},
    };
    for (const auto& [input, error] : cases) {
        ZelkBuilder builder(2);
        builder.add_file("good", "content").add_entry(input);
        EXPECT_EQ(unpacked(open(builder)), std::pair(Texts{"content"}, error)) << input.name << " " << input.sealed;
    }
}

// The original size only says what to expect: the digest decides whether the content is
// whole, and a GRF entry's limit bounds it.
TEST_F(ZelkArchiveTest, OriginalSizeNeitherCapsNorPresizesPastTheStream) {
    std::vector<std::uint8_t> content(1 << 20, 'z');
    ZelkBuilder builder(2);
    for (std::uint32_t original : {0u, 100u, 0xFFFFFFFFu})
        builder.add_entry(ZelkEntryInput{.name = fmt::format("claims{}", original), .content = content,
                                         .original_size = original});
    auto archive = open(builder);
    auto each = extract_entries(archive, {.threads = 1});
    EXPECT_FALSE(each.error);
    ASSERT_EQ(each.contents.size(), archive.entries.size());
    for (std::size_t i = 0; i < each.contents.size(); ++i) {
        EXPECT_EQ(each.contents[i], content) << archive.entries[i].name;
        EXPECT_EQ(each.contents[i].capacity(), content.size()) << archive.entries[i].name;
    }
    auto all = extract_entries(archive, {.entry = content.size() - 1});
    EXPECT_TRUE(all.contents.empty());
    ASSERT_TRUE(all.error);
    EXPECT_EQ(all.error->to_string(), fmt::format("Decompression error: claims0: inflated data exceeds {} bytes",
                                                  content.size() - 1));
}

// Entries unpack side by side with the outcome of unpacking them one by one: the same
// bytes, and the error of the first entry in table order that fails.
TEST_F(ZelkArchiveTest, ExtractEntriesGivesTheOrderedOutcomeOnAnyNumberOfThreads) {
    std::array<std::uint8_t, 16> zero_md5{};
    // The archive's builder and the entries' contents as they were put in.
    auto many = [&](std::vector<std::pair<std::size_t, ZelkEntryInput>> odd) {
        ZelkBuilder builder(2);
        std::vector<std::vector<std::uint8_t>> put;
        for (std::size_t i = 0; i < 40; ++i) {
            auto found = std::find_if(odd.begin(), odd.end(), [&](const auto& item) { return item.first == i; });
            if (found != odd.end()) {
                builder.add_entry(found->second);
                put.push_back(found->second.content);
            } else if (i % 9 == 4) {
                put.emplace_back(300 + i, 0xA5);
                builder.add_sealed(fmt::format("s{}", i), put.back(), 5000);
            } else {
                put.push_back(test::bytes_of(std::string(1000 + i * 997, static_cast<char>('a' + i % 26))));
                builder.add_file(fmt::format("f{}", i), text_of(put.back()));
            }
        }
        return std::pair(builder, put);
    };
    auto mismatch = ZelkEntryInput{.name = "mismatch", .content = test::bytes_of("content"), .md5 = zero_md5};
    auto garbage = ZelkEntryInput{.name = "garbage", .content = test::bytes_of("c"), .stored = test::bytes_of("nope")};
    auto far = ZelkEntryInput{.name = "far", .content = test::bytes_of("x"), .data_offset = 100000};
    struct Case {
        const char* what;
        std::pair<ZelkBuilder, std::vector<std::vector<std::uint8_t>>> made;
        std::size_t extracted;
        std::string expected;
    };
    const Case cases[] = {
        {"all good", many({}), 40, ""},
        {"garbage 3rd, mismatch 20th", many({{2, garbage}, {19, mismatch}}), 2,
         "Decompression error: incorrect header check"},
        {"mismatch 7th, past the end 8th", many({{6, mismatch}, {7, far}}), 6, "MD5 checksum mismatch for file: mismatch"},
        {"past the end last", many({{39, far}}), 39, "IO error: failed to fill whole buffer"},
    };
    for (const auto& c : cases) {
        auto archive = open(c.made.first);
        auto ordered = extract_entries(archive, {.threads = 1});
        ASSERT_EQ(ordered.contents.size(), c.extracted) << c.what;
        EXPECT_EQ(ordered.error ? ordered.error->to_string() : "", c.expected) << c.what;
        for (std::size_t i = 0; i < ordered.contents.size(); ++i)
            EXPECT_EQ(ordered.contents[i], c.made.second[i]) << archive.entries[i].name;
        for (unsigned threads : {2u, 8u}) {
            auto side_by_side = extract_entries(archive, {.threads = threads});
            EXPECT_EQ(side_by_side.contents, ordered.contents) << c.what << " on " << threads;
            EXPECT_EQ(side_by_side.error, ordered.error) << c.what << " on " << threads;
        }
    }
}

// zlib expands stored bytes by at most about 1032 times, so only entries that share them
// can make an archive unpack to more than that for each byte of its file.
TEST_F(ZelkArchiveTest, EntriesSharingStoredBytesStopAtTheArchiveFilesBound) {
    std::vector<std::uint8_t> zeros(1 << 20, 0);
    auto stream = deflate_level6(zeros).value();
    const std::size_t count = 64;
    // The offset goes into the records, so it must be known before the archive is built. e00
    // brings the stream and the others store nothing, which keeps the file small while its records
    // claim 64 MiB.
    auto make = [&](std::uint64_t offset) {
        ZelkBuilder builder(2);
        builder.add_entry(ZelkEntryInput{.name = "e00", .content = zeros, .stored = stream, .data_offset = offset});
        // Two-digit names keep every record at 38 bytes. The offset passed in is then 64 + 64 * 38
        // = 2496.
        for (std::size_t i = 1; i < count; ++i)
            builder.add_entry(ZelkEntryInput{.name = fmt::format("e{:02}", i), .content = zeros,
                                             .stored = std::vector<std::uint8_t>{},
                                             .stored_size = static_cast<std::uint32_t>(stream.size()),
                                             .data_offset = offset});
        return builder;
    };
    // The stored bytes of the first entry follow the table, whose records all take 38 bytes.
    auto path = write(make(64 + count * (1 + 3 + 16 + 4 + 4 + 8 + 1 + 1)));
    auto archive = open_zelk_archive(path).value();
    std::uint64_t total = 1032 * std::filesystem::file_size(path);
    // Whole division gives how many 1 MiB entries fit, which is also the position of the first
    // that does not. The table is stored as it is, so nothing is taken off the total for it.
    std::size_t failing = total / zeros.size();
    // The bound has to be reached within the 64 entries, or none would fail and the checks below
    // would have no error to read.
    ASSERT_LT(failing, count);
    for (unsigned threads : {1u, 8u}) {
        auto extracted = extract_entries(archive, {.threads = threads});
        EXPECT_EQ(extracted.contents.size(), failing) << threads;
        ASSERT_TRUE(extracted.error);
        EXPECT_EQ(extracted.error->to_string(),
                  fmt::format("Decompression error: e{:02}: the patch inflates to more than {} bytes in total", failing,
                              total));
    }
    // With the bound lifted, all 64 entries unpack, so the shared offset is valid and the bound
    // alone stopped them before.
    auto unbounded = extract_entries(archive, {.per_file_byte = std::uint64_t{1} << 40});
    EXPECT_FALSE(unbounded.error);
    ASSERT_EQ(unbounded.contents.size(), count);
    EXPECT_EQ(unbounded.contents.back(), zeros);
}

TEST_F(ZelkArchiveTest, LaterRecordOfANameReplacesTheEarlier) {
    ZelkBuilder builder(2);
    builder.add_file("same", "old").add_file("other", "o").add_file("same", "new");
    auto archive = open(builder);
    EXPECT_EQ(names_of(archive), (Texts{"same", "other"}));
    EXPECT_EQ(unpacked(archive), std::pair(Texts{"new", "o"}, std::string()));
}

TEST_F(ZelkArchiveTest, NamesAreLossyUtf8) {
    ZelkBuilder builder(0);
    builder.add_file("caf\xC3\xA9", "a", "bad\xFF");
    builder.add_file("", "unnamed");
    auto archive = open(builder);
    EXPECT_EQ(names_of(archive), (Texts{"caf\xC3\xA9", ""}));
    EXPECT_EQ(archive.entries[0].target_name, std::optional<std::string>("bad\xEF\xBF\xBD"));
    EXPECT_EQ(unpacked(archive), std::pair(Texts{"a", "unnamed"}, std::string()));
}

TEST_F(ZelkArchiveTest, EveryPrefixFailsToOpenOrToExtract) {
    ZelkBuilder builder(2);
    builder.add_file("a", "alpha", "data\\a").add_sealed("s", test::bytes_of("sealed"), 6);
    auto bytes = builder.build().value();
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        test::write_file(dir_ / "prefix.zelk", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + length));
        auto archive = open_zelk_archive(dir_ / "prefix.zelk");
        if (!archive) continue;
        EXPECT_TRUE(extract_entries(*archive, {.threads = 1}).error) << length;
    }
}

}  // namespace
}  // namespace zelk::formats
