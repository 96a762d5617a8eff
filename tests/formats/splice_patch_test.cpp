/*
 * Checks how splice patches are parsed by encoding a patch, spoiling one part of it, writing it to
 * a temporary directory and comparing the exact error text. Two sources feed the tests: real patch
 * fields made from a small archive before and after an append, and a synthetic patch whose body
 * holds nothing but a table. Expected messages are spelled out in full, so the order in which the
 * parser makes its checks matters wherever a change breaks more than one rule. Rewording a message
 * or moving a check therefore shows up here.
 */
#include "formats/splice_patch.h"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "base/hash.h"
#include "lib/splice_builder.h"
#include "platform/positioned_file.h"
#include "support/temp_dir.h"

namespace zelk::formats {
namespace {

using tools::SpliceFields;

// GoogleTest builds a new fixture for every test, so the directory and the patch fields are never
// shared between tests.
class SplicePatchTest : public ::testing::Test {
protected:
    // Both archives go to disk because the splice fields are computed from two paths. A failed
    // ASSERT here also keeps the test body from running, so no test sees a half-filled valid_.
    void SetUp() override {
        auto before = tools::GrfBuilder().add_file("data\\a.txt", "alpha alpha alpha").build();
        ASSERT_TRUE(before) << before.error();
        tools::GrfEntryInput added;
        added.name = "data\\b.txt";
        added.content = test::bytes_of("beta beta");
        auto after = tools::append_to_grf(*before, {added});
        ASSERT_TRUE(after) << after.error();
        test::write_file(dir_ / "before.grf", *before);
        test::write_file(dir_ / "after.grf", *after);
        auto fields = tools::splice_fields_of(dir_ / "before.grf", dir_ / "after.grf", "data.grf");
        ASSERT_TRUE(fields) << fields.error();
        valid_ = *fields;
    }

    // Parses the encoded fields; "ok" or the error's display text.
    std::string parse(const SpliceFields& fields) { return parse_bytes(tools::encode_splice_patch(fields)); }

    // Reuses one file name, so every call overwrites the patch of the call before; a test that
    // needs an earlier file must write it again.
    std::string parse_bytes(const std::vector<std::uint8_t>& bytes) {
        test::write_file(dir_ / "patch.zgp", bytes);
        auto patch = parse_splice_patch(dir_ / "patch.zgp");
        return patch ? "ok" : patch.error().to_string();
    }

    // Works on a copy of valid_, so changes do not add up between calls. Nothing here recomputes
    // after_state: a change to the new header or table leaves it stale, and a test expecting
    // another error relies on that error being found first.
    std::string parse_changed(const std::function<void(SpliceFields&)>& change) {
        SpliceFields fields = valid_;
        change(fields);
        return parse(fields);
    }

    test::TempDir dir_;
    SpliceFields valid_;
};

// A consistent patch whose body is only the new table, placed at the truncate offset.
SpliceFields table_only_patch(std::uint64_t truncate_offset, std::uint32_t compressed_size, std::uint32_t raw_size) {
    // The body length and body hash stay unset, and the tests that expect "ok" from this patch
    // rely on encode_splice_patch supplying them.
    SpliceFields fields;
    fields.target_name = "data.grf";
    fields.truncate_offset = truncate_offset;
    std::string_view magic = "Master of Magic";
    // The text has 15 characters, so the sixteenth header byte keeps its initial value.
    std::copy(magic.begin(), magic.end(), fields.new_header.begin());
    // The header stores the table position less the 46 header bytes, so truncate_offset must be at
    // least 46. For 1000 the field holds 954, and for 46 it holds 0.
    store_u32le(fields.new_header.data() + 30, static_cast<std::uint32_t>(truncate_offset - 46));
    store_u32le(fields.new_header.data() + 42, 0x200);
    // Filler, not a zlib stream. That such a patch still parses shows that the table is hashed and
    // measured but not inflated.
    std::vector<std::uint8_t> table(compressed_size, 0x5A);
    fields.body.resize(8);
    store_u32le(fields.body.data(), compressed_size);
    store_u32le(fields.body.data() + 4, raw_size);
    fields.body.insert(fields.body.end(), table.begin(), table.end());
    // Must come last, since the digest covers the finished header, both sizes and the table bytes.
    // Entry data placed before the table does not enter it.
    fields.after_state = splice_state_digest(fields.new_header, compressed_size, raw_size, table);
    return fields;
}

TEST_F(SplicePatchTest, ValidPatchGivesItsFields) {
    test::write_file(dir_ / "patch.zgp", tools::encode_splice_patch(valid_));
    auto patch = parse_splice_patch(dir_ / "patch.zgp");
    ASSERT_TRUE(patch) << patch.error().to_string();
    EXPECT_EQ(patch->target_grf_name, "data.grf");
    EXPECT_EQ(patch->before_state, valid_.before_state);
    EXPECT_EQ(patch->after_state, valid_.after_state);
    EXPECT_EQ(patch->truncate_offset, valid_.truncate_offset);
    EXPECT_EQ(patch->new_header, valid_.new_header);
    EXPECT_EQ(patch->body_length, valid_.body.size());
    // 168 bytes of fixed fields plus the 8 characters of "data.grf" put the body at 176.
    EXPECT_EQ(patch->body_position, 168u + 8u);
    EXPECT_EQ(patch->path, dir_ / "patch.zgp");
    auto sha = Digest::of(Digest::Algorithm::Sha256, valid_.body);
    EXPECT_TRUE(std::equal(sha.begin(), sha.end(), patch->body_sha256.begin()));
}

TEST_F(SplicePatchTest, EveryPrefixFailsWithTheEndOfFileOrLengthError) {
    auto bytes = tools::encode_splice_patch(valid_);
    // Stops one short of the full file. With an 8-character name, prefixes under 176 bytes end
    // inside the fields and give the read error; from 176 on the fields are complete and the
    // length comparison fails instead.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        std::string error = parse_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + length));
        bool expected = error == "IO error: failed to fill whole buffer" ||
                        error.rfind("splice patch is truncated or padded: ", 0) == 0;
        EXPECT_TRUE(expected) << length << ": " << error;
    }
    // Three bytes cannot fill the four-byte magic, so the short read is reported before any
    // comparison of the magic.
    EXPECT_EQ(parse_bytes({'Z', 'G', 'S'}), "IO error: failed to fill whole buffer");
}

TEST_F(SplicePatchTest, HeaderFieldChecksInOrder) {
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(parse_changed([&](SpliceFields& f) { f.magic[i] ^= 0x20; }), "not a GRF splice patch (.zgp)");
    EXPECT_EQ(parse_changed([](SpliceFields& f) { f.version = 2; }),
              "GRF splice patch version 2 is not supported by this build");
    EXPECT_EQ(parse_changed([](SpliceFields& f) { f.name_length = 0; }), "splice patch target name is invalid");
    // The limit counts the suffix: 252 + 4 = 256 bytes is refused, while 251 + 4 = 255 below is
    // the longest name accepted.
    EXPECT_EQ(parse_changed([](SpliceFields& f) { f.target_name = std::string(252, 'a') + ".grf"; }),
              "splice patch target name is invalid");
    EXPECT_EQ(parse_changed([](SpliceFields& f) { f.target_name = std::string(251, 'a') + ".grf"; }), "ok");
    // The byte 0xFF cannot occur in UTF-8, whereas the three bytes before ".grf" in the next test
    // form one valid character.
    EXPECT_EQ(parse_changed([](SpliceFields& f) { f.target_name = "d\xff.grf"; }),
              "splice patch target name is not UTF-8");
    // A bad magic wins over every later problem.
    EXPECT_EQ(parse_changed([](SpliceFields& f) {
                  f.magic[0] = 'X';
                  f.version = 9;
              }),
              "not a GRF splice patch (.zgp)");
}

TEST_F(SplicePatchTest, TargetNames) {
    // The suffix is matched without regard to case, and both slash styles may separate folders.
    for (std::string name : {"data.GRF", "sub\\data.grf", "sub/data.grf", "\xea\xb0\x80.grf"})
        EXPECT_EQ(parse_changed([&](SpliceFields& f) { f.target_name = name; }), "ok") << name;
    // Two dots are refused anywhere, even inside "a..b.grf" where they are no path step. The
    // others fail for a wrong or missing suffix, a drive colon or a leading slash.
    for (std::string name : {"data.grf.bak", "..\\data.grf", "a..b.grf", "C:data.grf", "\\data.grf", "/data.grf", "grf",
                             ".grf/.."}) {
        EXPECT_EQ(parse_changed([&](SpliceFields& f) { f.target_name = name; }),
                  "splice patch names an invalid target GRF: " + name);
        EXPECT_FALSE(validate_splice_target(name));
    }
    // Nothing is required before the suffix, so the bare suffix counts as a name.
    EXPECT_TRUE(validate_splice_target(".grf"));
    EXPECT_FALSE(validate_splice_target(std::string(252, 'a') + ".grf"));
}

TEST_F(SplicePatchTest, FileLengthMustMatchBodyLength) {
    auto bytes = tools::encode_splice_patch(valid_);
    std::size_t length = valid_.body.size();
    auto padded = bytes;
    padded.push_back(0);
    EXPECT_EQ(parse_bytes(padded),
              fmt::format("splice patch is truncated or padded: body says {} bytes, file holds {}", length, length + 1));
    auto cut = bytes;
    cut.pop_back();
    EXPECT_EQ(parse_bytes(cut),
              fmt::format("splice patch is truncated or padded: body says {} bytes, file holds {}", length, length - 1));
    // 168 + n + L must not wrap around into something small.
    EXPECT_EQ(parse_changed([](SpliceFields& f) { f.body_length = ~std::uint64_t{0} - 100; }),
              fmt::format("splice patch is truncated or padded: body says {} bytes, file holds {}",
                          ~std::uint64_t{0} - 100, length));
    // Nothing of the body in the file: the held length is 0, not a wrapped number.
    SpliceFields header_only = valid_;
    // The length is set by hand because the body is emptied next; the file then ends at byte 176
    // while still promising the full length.
    header_only.body_length = length;
    header_only.body.clear();
    EXPECT_EQ(parse(header_only),
              fmt::format("splice patch is truncated or padded: body says {} bytes, file holds 0", length));
}

TEST_F(SplicePatchTest, NewHeaderMustBeAVersion200Header) {
    // after_state no longer matches this header either, so the expected text also pins the header
    // check ahead of the state check.
    EXPECT_EQ(parse_changed([](SpliceFields& f) { f.new_header[0] = 'm'; }), "Invalid GRF header");
    EXPECT_EQ(parse_changed([](SpliceFields& f) { store_u32le(f.new_header.data() + 42, 0x103); }),
              "Unsupported operation: splice patches only handle GRF v0x200 archives (this one is 0x103)");
    // The sixteenth byte is not examined; the after state is made to match the change.
    SpliceFields fields = table_only_patch(46, 16, 40);
    fields.new_header[15] = 'X';
    // The two sizes are passed as numbers, so the span skips the 8 bytes that hold them and covers
    // the table alone.
    fields.after_state = splice_state_digest(fields.new_header, 16, 40, std::span(fields.body).subspan(8));
    EXPECT_EQ(parse(fields), "ok");
}

TEST_F(SplicePatchTest, FourGigabyteLimit) {
    const std::string limit = "splice patch would push the GRF past the 4 GB limit of v0x200";
    EXPECT_EQ(parse(table_only_patch(46, 16, 40)), "ok");
    // 46 is the lowest offset allowed, as cutting at 45 would reach into the archive header. The
    // same limit message covers this lower bound.
    auto at_45 = table_only_patch(46, 16, 40);
    at_45.truncate_offset = 45;
    EXPECT_EQ(parse(at_45), limit);

    // Table at the body's start (T equal to the truncate offset), ending at 2^32 + 45.
    const std::uint32_t compressed = 24;
    const std::uint64_t body = 8 + compressed;
    // The body is 32 bytes, so the offset is 0x10000000D and the header stores 0xFFFFFFDF, which
    // still fits in 32 bits. The end, 2^32 + 45, is the last one accepted; moving the offset by
    // one is refused.
    EXPECT_EQ(parse(table_only_patch(0x1'0000'002D - body, compressed, 100)), "ok");
    auto one_past = table_only_patch(0x1'0000'002D - body, compressed, 100);
    one_past.truncate_offset += 1;
    EXPECT_EQ(parse(one_past), limit);
    // truncate offset + L wrapping past 2^64 is as far out as any other.
    EXPECT_EQ(parse_changed([](SpliceFields& f) { f.truncate_offset = ~std::uint64_t{0} - 3; }), limit);
}

TEST_F(SplicePatchTest, NewTableMustLieInTheBodyAndEndWithIt) {
    const std::string outside = "splice patch header does not point at a table inside its body";
    const std::string table_end = "splice patch table does not end where its body ends";
    // The returned lambda captures by copy, because delta is gone by the time check runs it.
    auto table_offset = [&](std::int64_t delta) {
        return [=](SpliceFields& f) {
            std::uint32_t offset = load_u32le(f.new_header.data() + 30);
            store_u32le(f.new_header.data() + 30, static_cast<std::uint32_t>(offset + delta));
        };
    };
    // The body spans 1000 to 1024: sizes at 1000, table bytes from 1008. The cases below move one
    // of these edges.
    SpliceFields base = table_only_patch(1000, 16, 40);
    auto check = [&](auto change) {
        SpliceFields fields = base;
        change(fields);
        return parse(fields);
    };
    EXPECT_EQ(check(table_offset(-1)), outside);                   // T below the truncate offset
    // The shift is 24 - 7 = 17, so the sizes would occupy 1017 to 1025, one byte beyond the body.
    EXPECT_EQ(check(table_offset(static_cast<std::int64_t>(base.body.size()) - 7)), outside);  // T + 8 past the end
    // A shift of 16 puts the sizes at 1016 to 1024, just inside. They are then read from the 0x5A
    // filler, so the compressed size is 0x5A5A5A5A and not 0.
    EXPECT_EQ(check(table_offset(static_cast<std::int64_t>(base.body.size()) - 8)), table_end);  // only c = 0 would fit
    // Only 16 makes 1008 + c equal 1024; too small, too large and far too large must all fail
    // alike.
    EXPECT_EQ(check([](SpliceFields& f) { store_u32le(f.body.data(), 0); }), table_end);
    EXPECT_EQ(check([](SpliceFields& f) { store_u32le(f.body.data(), 15); }), table_end);
    EXPECT_EQ(check([](SpliceFields& f) { store_u32le(f.body.data(), 17); }), table_end);
    EXPECT_EQ(check([](SpliceFields& f) { store_u32le(f.body.data(), 0x10000001); }), table_end);
    // The raw size is only hashed here.
    EXPECT_EQ(parse(table_only_patch(1000, 16, 0)), "ok");
}

TEST_F(SplicePatchTest, BodyChecksumAndPromisedState) {
    EXPECT_EQ(parse_changed([](SpliceFields& f) {
                  f.body_sha256 = SpliceDigest{};
              }),
              "splice patch body checksum mismatch - the download is corrupt");
    EXPECT_EQ(parse_changed([](SpliceFields& f) {
                  // Fixes the length and a hash before touching the body, so the mismatch is
                  // reported when the stored hash and the changed body disagree.
                  f.body_length = f.body.size();
                  f.body_sha256 = SpliceDigest{};
                  f.body[0] ^= 1;
              }),
              "splice patch body checksum mismatch - the download is corrupt");
    // The body and its checksum stay intact here, so only the comparison with the promised state
    // can fail.
    EXPECT_EQ(parse_changed([](SpliceFields& f) { f.after_state[31] ^= 1; }),
              "splice patch is inconsistent: its new header and table are not the state it promises");
    // The before state is not the parser's business.
    EXPECT_EQ(parse_changed([](SpliceFields& f) { f.before_state[0] ^= 1; }), "ok");
}

TEST_F(SplicePatchTest, TableSizesSplitAcrossReadPiecesAreJoined) {
    // Entry data before the table puts its two sizes across the boundary of the 1 MiB pieces
    // in which the body is read, at every split of the eight bytes.
    for (std::size_t split = 1; split < 8; ++split) {
        SCOPED_TRACE(split);
        // For split 3, three bytes of the compressed size end the first piece and its fourth byte
        // opens the second; split 4 falls between the two sizes.
        const std::size_t data = (std::size_t{1} << 20) - split;
        SpliceFields fields = table_only_patch(1000 + data, 16, 40);
        // Lowered only after the header was built, so the table position stays at 1000 + data
        // while the body now starts at 1000, leaving room for the entry data.
        fields.truncate_offset = 1000;
        fields.body.insert(fields.body.begin(), data, 0xD7);
        EXPECT_EQ(parse(fields), "ok");
        // A wrong size must be caught at every split too, which shows that the joined value is
        // really used.
        store_u32le(fields.body.data() + data, 17);
        EXPECT_EQ(parse(fields), "splice patch table does not end where its body ends");
    }
}

TEST_F(SplicePatchTest, ParsingReadsThePatchOnceAndTheFieldsAloneLeaveTheBody) {
    const auto bytes = tools::encode_splice_patch(valid_);
    const std::uint64_t body_position = bytes.size() - valid_.body.size();
    auto corrupt = bytes;
    // The last byte belongs to the body, so reading the fields alone must succeed without noticing
    // it.
    corrupt.back() ^= 1;
    test::write_file(dir_ / "patch.zgp", corrupt);
    platform::count_reads_for_testing(dir_ / "patch.zgp");
    auto fields = parse_splice_patch_fields(dir_ / "patch.zgp");
    ASSERT_TRUE(fields) << fields.error().to_string();
    EXPECT_EQ(platform::counted_read_bytes(), body_position);
    EXPECT_EQ(fields->body_position, body_position);
    EXPECT_EQ(fields->body_length, valid_.body.size());

    test::write_file(dir_ / "patch.zgp", bytes);
    // Starting the count again must also reset it, since the total expected below is that of the
    // second parse alone.
    platform::count_reads_for_testing(dir_ / "patch.zgp");
    auto patch = parse_splice_patch(dir_ / "patch.zgp");
    const std::uint64_t read = platform::counted_read_bytes();
    // Counting is switched off after its total is copied and before the ASSERT, so a failed parse
    // here cannot leave it on for later tests.
    platform::count_reads_for_testing(std::nullopt);
    ASSERT_TRUE(patch) << patch.error().to_string();
    // Equality means the body is hashed and its table examined in a single pass; a second read of
    // the table would raise the total.
    EXPECT_EQ(read, bytes.size());
}

TEST_F(SplicePatchTest, MissingFileIsAnIoError) {
    auto patch = parse_splice_patch(dir_ / "missing.zgp");
    ASSERT_FALSE(patch);
    EXPECT_EQ(patch.error().kind(), FormatsError::Kind::Io);
}

}  // namespace
}  // namespace zelk::formats
