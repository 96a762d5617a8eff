/*
 * Applies ZELK archives from ZelkBuilder to a temporary game folder and checks what is queued in
 * the target GRF, what save() stores and which error texts appear. The fixture's apply() writes
 * patch.zelk and passes it to apply_zelk_patch() together with context_, which keeps the opened
 * archive. Entry names are checked before the GRF is opened; after that, entries are verified and
 * queued one at a time, so a failure can leave earlier ones in the queue. Nothing but the creation
 * of a missing GRF reaches the disk before save().
 */
#include "core/apply/zelk_applier.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "core/apply/apply_context.h"
#include "lib/grf_builder.h"
#include "lib/zelk_builder.h"
#include "support/grf_contents.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

using tools::GrfBuilder;
using tools::ZelkBuilder;
using tools::ZelkEntryInput;

// Filter for the captured log, which keeps messages of other log targets out of the exact
// comparisons.
constexpr std::string_view kTarget = "zelk_core::patcher";

class ZelkApplierTest : public ::testing::Test {
protected:
    // Depends on dir_ being declared, and so initialised, before context_.
    ZelkApplierTest() : context_(*ApplyContext::create(dir_.path().string(), "data.grf")) {}

    // A failed write of the patch file is reported as its own failure, apart from the applier's
    // result.
    CoreResult<void> apply(const ZelkBuilder& builder) {
        auto written = builder.write(dir_ / "patch.zelk");
        EXPECT_TRUE(written) << written.error();
        return apply_zelk_patch(dir_ / "patch.zelk", context_);
    }
    // Returns a marker when the patch was applied, so the comparison fails visibly instead of
    // reading a missing error.
    std::string apply_error(const ZelkBuilder& builder) {
        auto result = apply(builder);
        EXPECT_FALSE(result);
        return result ? "<applied>" : result.error().to_string();
    }
    // Makes no check of its own, so it is called after the applier has opened the target, which
    // includes runs that failed later on.
    formats::GrfArchive& archive() { return context_.archives.at(context_.target_grf_path); }
    std::filesystem::path grf() const { return context_.target_grf_path; }

    test::TempDir dir_;
    ApplyContext context_;
};

TEST_F(ZelkApplierTest, EveryVersionQueuesIntoTheTargetArchiveAndSavesBack) {
    for (std::uint32_t version : {0u, 1u, 2u}) {
        // Each version starts with no open archive and no file, so the log has to report a new GRF
        // every time.
        context_.archives.clear();
        std::filesystem::remove(grf());
        ZelkBuilder builder(version);
        // Without a third argument the entry's own name is also its target, as the log line for
        // data\\two.txt shows.
        builder.add_file("one.txt", "first", "data\\one.txt").add_file("data\\two.txt", "second");
        log::Capture capture;
        ASSERT_TRUE(apply(builder)) << version;
        // Verifying and patching alternate, so an entry is queued before the next one is
        // extracted. The byte counts are content lengths: 5 for first, 6 for second.
        EXPECT_EQ(capture.messages(log::Level::Info, kTarget),
                  (std::vector<std::string>{"Applying ZELK patch with MD5 verification",
                                            "GRF not found, creating new: " + grf().string(),
                                            "Extracting and verifying: one.txt",
                                            "Patching file: one.txt -> data\\one.txt (5 bytes)",
                                            "Extracting and verifying: data\\two.txt",
                                            "Patching file: data\\two.txt -> data\\two.txt (6 bytes)"}));
        EXPECT_EQ(std::filesystem::file_size(grf()), 46u);  // created, nothing saved yet
        ASSERT_TRUE(archive().save());
        EXPECT_EQ(test::grf_texts(grf()),
                  (std::map<std::string, std::string>{{"data\\one.txt", "first"}, {"data\\two.txt", "second"}}));
    }
}

TEST_F(ZelkApplierTest, SealedPayloadIsStoredAsItIsWithItsOriginalSize) {
    std::vector<std::uint8_t> payload{0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};
    ZelkBuilder builder(2);
    // The declared 5000 bytes have nothing to do with the 6 payload bytes; both numbers must
    // survive separately up to the saved archive.
    builder.add_sealed("s.bin", payload, 5000, "data\\sealed.bin");
    // 0xFE sets every flag bit but the lowest, and the entry must still be treated as plain.
    builder.add_entry(ZelkEntryInput{.name = "fe.txt", .content = test::bytes_of("plain"), .flags = 0xFE});
    log::Capture capture;
    ASSERT_TRUE(apply(builder));
    // Index 3 follows the opening line, the creation of the GRF and the extraction of s.bin.
    EXPECT_EQ(capture.messages(log::Level::Info, kTarget).at(3),
              "Patching sealed file: s.bin -> data\\sealed.bin (6 sealed bytes, 5000 original)");
    const auto& pending = archive().pending_patches().at("data\\sealed.bin");
    EXPECT_EQ(pending.kind, formats::PendingPatch::Kind::Sealed);
    EXPECT_EQ(pending.original_size, 5000u);
    EXPECT_EQ(archive().pending_patches().at("fe.txt").kind, formats::PendingPatch::Kind::Plain);

    ASSERT_TRUE(archive().save());
    auto contents = test::grf_contents(grf());
    // Compares the raw stored bytes, since a sealed payload must be neither compressed again nor
    // unpacked.
    EXPECT_EQ(contents.at("data\\sealed.bin").stored, payload);
    EXPECT_EQ(contents.at("data\\sealed.bin").real_size, 5000u);
    EXPECT_EQ(std::string(contents.at("fe.txt").content.begin(), contents.at("fe.txt").content.end()), "plain");
}

TEST_F(ZelkApplierTest, TargetNamesMatchExistingEntriesAndLaterRecordsWin) {
    ASSERT_TRUE(GrfBuilder().add_file("data\\Texture\\A.bmp", "old").add_file("keep", "k").write(grf()));
    ZelkBuilder builder(1);
    // Slashes and case differ from the existing entry, yet both records replace it. The archive
    // keeps its old spelling and takes the content of the second record.
    builder.add_file("a", "stale", "data/texture/a.BMP").add_file("a", "fresh", "data/texture/a.BMP");
    ASSERT_TRUE(apply(builder));
    ASSERT_TRUE(archive().save());
    EXPECT_EQ(test::grf_texts(grf()),
              (std::map<std::string, std::string>{{"data\\Texture\\A.bmp", "fresh"}, {"keep", "k"}}));
}

TEST_F(ZelkApplierTest, AnErrorAtTheThirdEntryLeavesTheFirstTwoQueued) {
    std::array<std::uint8_t, 16> wrong{};
    ZelkBuilder builder(2);
    builder.add_file("a", "1").add_file("b", "2");
    // The given digest does not match the content, and the entry after it shows that the run stops
    // here.
    builder.add_entry(ZelkEntryInput{.name = "c", .content = test::bytes_of("3"), .md5 = wrong});
    builder.add_file("d", "4");
    EXPECT_EQ(apply_error(builder), "Format error: MD5 checksum mismatch for file: c");
    // Unlike a THOR merge, the queue is not empty after the error: a and b were queued before c
    // was read. A caller that saved the archive now would store them.
    EXPECT_EQ(archive().pending_patches().size(), 2u);
    EXPECT_TRUE(archive().pending_patches().contains("a"));
    EXPECT_TRUE(archive().pending_patches().contains("b"));
    // A fresh archive is 46 bytes long and keeps that size, so the two queued entries are in
    // memory alone.
    EXPECT_EQ(std::filesystem::file_size(grf()), 46u);
}

TEST_F(ZelkApplierTest, OpeningFailures) {
    EXPECT_EQ(apply_error(ZelkBuilder(3)),
              "Format error: ZELK archive version 3 was written by a newer tool than this build understands");
    // The version is refused before the target GRF is opened or created.
    EXPECT_TRUE(context_.archives.empty());

}

TEST_F(ZelkApplierTest, AnEntryLargerThanItsOriginalSizeIsStoredAtItsRealLength) {
    std::vector<std::uint8_t> content(8 << 20, 0);
    ZelkBuilder builder(2);
    // The entry claims 16 bytes but carries 8 MiB. For a plain entry the claim is not enforced,
    // and the saved size is the real 8388608.
    builder.add_entry(ZelkEntryInput{.name = "big", .content = content, .original_size = 16});
    ASSERT_TRUE(apply(builder));
    ASSERT_TRUE(archive().save());
    auto contents = test::grf_contents(grf());
    EXPECT_EQ(contents.at("big").real_size, content.size());
    EXPECT_EQ(contents.at("big").content, content);
}

TEST_F(ZelkApplierTest, NamesAGrfTableCannotHoldRefuseTheArchiveBeforeTheGrfIsOpened) {
    ZelkBuilder empty_name(2);
    // The good entry in front shows that all names are checked before any work on the GRF begins.
    empty_name.add_file("fine", "1").add_file("", "2");
    EXPECT_EQ(apply_error(empty_name),
              "Patch failed: ZELK patch has an entry with an empty name, which a GRF file table cannot hold");
    ZelkBuilder nul_target(2);
    // The name itself is fine and the target holds the NUL: the check looks at the name under
    // which the entry would be stored.
    nul_target.add_file("fine", "1").add_file("x", "2", std::string("da\0ta", 5));
    EXPECT_EQ(apply_error(nul_target),
              "Patch failed: ZELK entry name 'da\\0ta' contains a NUL character, which a GRF file table cannot hold");
    EXPECT_TRUE(context_.archives.empty());
    EXPECT_FALSE(std::filesystem::exists(grf()));

    // An empty entry name with a target name is stored under the target.
    ZelkBuilder targeted(2);
    targeted.add_file("", "2", "data\\named.txt");
    ASSERT_TRUE(apply(targeted));
    EXPECT_TRUE(archive().pending_patches().contains("data\\named.txt"));
}

TEST_F(ZelkApplierTest, AnEmptyArchiveStillOpensTheTarget) {
    ASSERT_TRUE(apply(ZelkBuilder(0)));
    // A patch without entries is a success, and it still creates the missing GRF.
    EXPECT_TRUE(archive().pending_patches().empty());
    EXPECT_EQ(std::filesystem::file_size(grf()), 46u);
}

}  // namespace
}  // namespace zelk::core
