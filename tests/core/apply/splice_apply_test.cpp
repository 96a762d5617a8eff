#include "core/apply/splice_apply.h"

#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "base/hash.h"
#include "base/log.h"
#include "core/apply/patch_apply.h"
#include "core/apply/thor_applier.h"
#include "formats/splice_state.h"
#include "lib/grf_builder.h"
#include "lib/splice_builder.h"
#include "lib/thor_builder.h"
#include "platform/name_rules.h"
#include "platform/positioned_file.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

using formats::grf_state_of;
using formats::hex_digest;

tools::GrfEntryInput file(std::string name, std::string_view content) {
    tools::GrfEntryInput entry;
    entry.name = std::move(name);
    entry.content = test::bytes_of(content);
    return entry;
}

std::vector<std::string> patcher_lines(const log::Capture& capture) {
    return capture.messages(log::Level::Info, "zelk_core::patcher");
}

formats::SpliceDigest body_sha256(std::span<const std::uint8_t> body) {
    formats::SpliceDigest out{};
    auto digest = Digest::of(Digest::Algorithm::Sha256, body);
    std::copy(digest.begin(), digest.end(), out.begin());
    return out;
}

// Folds success and failure into one string, so tests compare against "ok" or the exact message.
std::string error_text(const CoreResult<void>& result) { return result ? "ok" : result.error().to_string(); }

class SpliceApplyTest : public ::testing::Test {
protected:
    void SetUp() override { build(tools::GrfBuilder().add_file("data\\a.txt", "alpha alpha").build().value()); }
    // The hook is global and the tests' lambdas capture locals by reference, so it must not
    // outlive the test that set it.
    void TearDown() override { set_splice_apply_hook_for_testing(nullptr); }

    // Installs before as data.grf and writes the patch that turns it into after.
    void build(std::vector<std::uint8_t> before) {
        // Kept as a member because the tests compare the archive with it after a refused or failed
        // patch.
        before_ = std::move(before);
        // The appended a.txt has the same name as an entry already there. The patch therefore
        // covers both an added entry and a replaced one.
        auto after = tools::append_to_grf(before_, {file("data\\b.txt", "beta beta"), file("data\\a.txt", "new")});
        ASSERT_TRUE(after) << after.error();
        after_ = *after;
        // before.grf and after.grf stay as references for digests and patch fields; only data.grf
        // is patched.
        test::write_file(dir_ / "before.grf", before_);
        test::write_file(dir_ / "after.grf", after_);
        test::write_file(grf_, before_);
        auto written = tools::write_splice_patch(dir_ / "before.grf", dir_ / "after.grf", "data.grf", patch_);
        ASSERT_TRUE(written) << written.error();
    }

    // Each call gives a context with no open archives, so a test that needs a shared batch has to
    // keep one in a variable.
    ApplyContext context() {
        auto created = ApplyContext::create(dir_.path().string(), "data.grf");
        EXPECT_TRUE(created);
        return std::move(*created);
    }

    CoreResult<void> apply() { return apply_splice_patch(patch_, context()); }

    test::TempDir dir_;
    std::filesystem::path grf_ = dir_ / "data.grf";
    std::filesystem::path patch_ = dir_ / "update.zgp";
    std::vector<std::uint8_t> before_;
    std::vector<std::uint8_t> after_;
};

TEST_F(SpliceApplyTest, AppliesOnceAndKnowsItTheSecondTime) {
    log::Capture capture;
    ASSERT_EQ(error_text(apply()), "ok");
    EXPECT_EQ(test::read_file(grf_), after_);
    EXPECT_EQ(patcher_lines(capture),
              (std::vector<std::string>{"Applying GRF splice patch to " + grf_.string(), "Splice applied: data.grf"}));

    // The result is an ordinary archive: the new record of a.txt replaces the old one.
    ApplyContext reader = context();
    auto archive = open_or_create_grf(reader, grf_);
    ASSERT_TRUE(archive) << archive.error().to_string();
    // Two entries, not three: the old and new records of a.txt count as one name, and its size is
    // 3 for "new" instead of 11 for "alpha alpha".
    EXPECT_EQ((*archive)->entries().size(), 2u);
    EXPECT_EQ((*archive)->entries().at("data\\a.txt").real_size, 3u);

    capture.clear();
    auto modified = std::filesystem::last_write_time(grf_);
    ASSERT_EQ(error_text(apply()), "ok");
    EXPECT_EQ(test::read_file(grf_), after_);
    // Equal bytes alone would also result from rewriting the file; the unchanged time shows that
    // the second run did not write.
    EXPECT_EQ(std::filesystem::last_write_time(grf_), modified);
    EXPECT_EQ(patcher_lines(capture), (std::vector<std::string>{"Applying GRF splice patch to " + grf_.string(),
                                                                "data.grf already has this splice patch"}));
}

TEST_F(SpliceApplyTest, ArchiveThatReachedTheAfterStateOtherwiseIsLeftAlone) {
    auto with_trailing = after_;
    // The digest covers the header and table, not what follows them, so the extra byte does not
    // hide the after state. It must also survive, since an archive in that state is not written
    // to.
    with_trailing.push_back(0x42);
    test::write_file(grf_, with_trailing);
    ASSERT_EQ(error_text(apply()), "ok");
    EXPECT_EQ(test::read_file(grf_), with_trailing);
}

TEST_F(SpliceApplyTest, BytesAfterTheOldTableAreCut) {
    auto with_trailing = before_;
    // The old table still matches, so the archive is accepted. The result has to be exactly after_
    // in length, without the 1000 extra bytes.
    with_trailing.insert(with_trailing.end(), 1000, 0xEE);
    test::write_file(grf_, with_trailing);
    ASSERT_EQ(error_text(apply()), "ok");
    EXPECT_EQ(test::read_file(grf_), after_);
}

TEST_F(SpliceApplyTest, ArchiveInNeitherStateIsRefusedUntouched) {
    auto other = tools::GrfBuilder().add_file("data\\a.txt", "something else").build().value();
    test::write_file(grf_, other);
    // The message shows the first 16 hex digits of each digest. The found state is computed before
    // the patch is applied, from the archive as it stands on disk.
    std::string expected = fmt::format(
        "Format error: {} is not the version this patch was built for (expected state {}, found {}). The archive "
        "differs from the server's copy - it has to be downloaded in full again.",
        grf_.string(), hex_digest(grf_state_of(dir_ / "before.grf")->digest).substr(0, 16),
        hex_digest(grf_state_of(grf_)->digest).substr(0, 16));
    EXPECT_EQ(error_text(apply()), expected);
    EXPECT_EQ(test::read_file(grf_), other);
}

TEST_F(SpliceApplyTest, MissingArchive) {
    std::filesystem::remove(grf_);
    auto fit = splice_patch_fits(patch_, dir_.path());
    // The outer value says the probe worked, the inner one that the file is a splice patch; both
    // are needed before reading the fields.
    ASSERT_TRUE(fit && *fit);
    EXPECT_EQ((*fit)->grf_path, grf_);
    // A missing archive counts as fitting, so it is left to the apply step to report it.
    EXPECT_TRUE((*fit)->fits);
    EXPECT_EQ(error_text(apply()),
              "Patch failed: data.grf is missing - it has to be installed in full before it can be patched");
    // Unlike open_or_create_grf, the splice must not leave a new empty archive behind.
    EXPECT_FALSE(std::filesystem::exists(grf_));
}

TEST_F(SpliceApplyTest, AnArchiveLeftOnlyAsItsBackupIsPutBackAndPatched) {
    std::filesystem::rename(grf_, dir_ / "data.grf.bak");
    ASSERT_EQ(error_text(apply()), "ok");
    EXPECT_EQ(test::read_file(grf_), after_);
    // The backup is moved back into place rather than copied, so none remains.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data.grf.bak"));
}

TEST_F(SpliceApplyTest, UnwritableArchiveGivesTheWriteCheckText) {
    // A folder where the archive should be fails the write check for root too.
    std::filesystem::remove(grf_);
    std::filesystem::create_directory(grf_);
    std::string text = error_text(apply());
    // Only the start is compared, because the rest is the system's own error text.
    EXPECT_EQ(text.rfind("Patch failed: Cannot open " + grf_.string() + " for writing: ", 0), 0u) << text;
}

TEST_F(SpliceApplyTest, RefusedAfterAThorPatchOnTheSameArchiveInTheBatch) {
    // A THOR patch that only removes an entry still opens the archive into the batch.
    ASSERT_TRUE(tools::ThorBuilder::merging("data.grf").add_removal("data\\a.txt").write(dir_ / "first.thor"));
    ApplyContext batch = context();
    ASSERT_TRUE(apply_thor_patch(dir_ / "first.thor", batch));
    EXPECT_EQ(error_text(apply_splice_patch(patch_, batch)),
              "Patch failed: data.grf is patched by both a .zgp and another patch type in this batch - publish them "
              "in separate updates");
    EXPECT_EQ(test::read_file(grf_), before_);

    // Another letter case: on Linux another file, and the splice goes ahead; on Windows the
    // same file, which the THOR patch's save would overwrite afterwards.
    ApplyContext other_case = context();
    ASSERT_TRUE(open_or_create_grf(other_case, dir_ / "DATA.grf"));
    if (platform::system_name_rules() == text::NameRules::Windows) {
        EXPECT_EQ(error_text(apply_splice_patch(patch_, other_case)),
                  "Patch failed: data.grf is patched by both a .zgp and another patch type in this batch - publish "
                  "them in separate updates");
        EXPECT_EQ(test::read_file(grf_), before_);
    } else {
        EXPECT_EQ(error_text(apply_splice_patch(patch_, other_case)), "ok");
    }
}

TEST_F(SpliceApplyTest, ThorPatchAfterTheSpliceIsAllowed) {
    ASSERT_TRUE(tools::ThorBuilder::merging("data.grf").add_file("data\\c.txt", "gamma").write(dir_ / "then.thor"));
    ApplyContext batch = context();
    ASSERT_EQ(error_text(apply_splice_patch(patch_, batch)), "ok");
    // The splice works on the file directly and leaves no archive open in the batch. The THOR
    // patch therefore opens the archive afresh and sees the spliced table.
    EXPECT_TRUE(batch.archives.empty());
    ASSERT_TRUE(apply_thor_patch(dir_ / "then.thor", batch));
    ASSERT_EQ(batch.archives.size(), 1u);
    ASSERT_TRUE(batch.archives.begin()->second.save());

    ApplyContext reader = context();
    auto archive = open_or_create_grf(reader, grf_);
    ASSERT_TRUE(archive) << archive.error().to_string();
    // a.txt, b.txt from the splice and c.txt from the THOR patch: had the THOR patch worked from
    // the old table, b.txt would be gone.
    EXPECT_EQ((*archive)->entries().size(), 3u);
    EXPECT_TRUE((*archive)->entries().contains("data\\b.txt"));
    EXPECT_TRUE((*archive)->entries().contains("data\\c.txt"));
}

TEST_F(SpliceApplyTest, GuardedArchiveIsUpdatedWithoutDecodingItsTable) {
    // Replaces the archive and patch made by SetUp with ones built from a guarded archive.
    build(tools::guard_grf(before_).value());
    ApplyContext batch = context();
    auto refused = open_or_create_grf(batch, grf_);
    // The normal reader cannot open this archive, so the success below shows that the splice does
    // not depend on reading entries.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::Format);
    ASSERT_EQ(error_text(apply()), "ok");
    EXPECT_EQ(test::read_file(grf_), after_);
}

TEST_F(SpliceApplyTest, TableEndMustBeTheTruncateOffset) {
    // A consistent patch whose body, new table included, sits one byte later than the
    // archive's table ends.
    auto fields = tools::splice_fields_of(dir_ / "before.grf", dir_ / "after.grf", "data.grf").value();
    fields.truncate_offset += 1;
    // The header stores the table's position at byte 30, counted from the end of the 46-byte
    // header. It moves by one together with truncate_offset, so the two still agree.
    std::uint32_t table_offset = load_u32le(fields.new_header.data() + 30) + 1;
    store_u32le(fields.new_header.data() + 30, table_offset);
    std::span<const std::uint8_t> table(fields.body);
    // Turns the table's file position into an index in the body, which starts at truncate_offset.
    // Both have grown by one, so the index is the same as before the change.
    table = table.subspan(table_offset + 46 - fields.truncate_offset);
    // The digest includes the header that was just edited, so it is computed again to keep the
    // patch consistent. The two 32-bit values in front of the table are passed separately from its
    // bytes.
    fields.after_state = formats::splice_state_digest(fields.new_header, load_u32le(table.data()),
                                                      load_u32le(table.data() + 4), table.subspan(8));
    test::write_file(patch_, tools::encode_splice_patch(fields));
    EXPECT_EQ(error_text(apply()), fmt::format("Format error: splice patch expects the GRF table to end at {}, but it "
                                               "ends at {}",
                                               before_.size() + 1, before_.size()));
    EXPECT_EQ(test::read_file(grf_), before_);
}

TEST_F(SpliceApplyTest, PatchChangedOnDiskBeforeTheCopyLeavesTheOldArchive) {
    // The body is checked only while it is copied: a patch of another length than the one
    // parsed has changed on disk; one of the same length whose bytes differ is just a body
    // that fails its checksum.
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> change;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"a body byte flipped", [](auto& bytes) { bytes.back() ^= 1; },
         "Format error: splice patch body checksum mismatch - the download is corrupt"},
        {"cut in the body", [](auto& bytes) { bytes.resize(bytes.size() - 10); },
         "Format error: splice patch changed on disk while it was being applied"},
        {"grown", [](auto& bytes) { bytes.insert(bytes.begin() + 200, 7); },
         "Format error: splice patch changed on disk while it was being applied"},
    };
    const auto original = test::read_file(patch_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::write_file(patch_, original);
        auto with_trailing = before_;
        with_trailing.insert(with_trailing.end(), 64, 0xEE);
        test::write_file(grf_, with_trailing);
        set_splice_apply_hook_for_testing([&](SpliceApplyStage stage) {
            if (stage != SpliceApplyStage::BeforeBodyCopy) return;
            auto changed = original;
            c.change(changed);
            test::write_file(patch_, changed);
        });
        EXPECT_EQ(error_text(apply()), c.error);
        EXPECT_EQ(test::read_file(grf_), before_);
    }
}

TEST_F(SpliceApplyTest, BeforeTheHeaderIsWrittenTheArchiveIsStillTheOldOne) {
    // What a crash right before the header write would leave on disk.
    set_splice_apply_hook_for_testing([&](SpliceApplyStage stage) {
        // The copy is taken inside the hook, because the archive is already finished when apply
        // returns.
        if (stage == SpliceApplyStage::BeforeHeaderWrite) std::filesystem::copy_file(grf_, dir_ / "crashed.grf");
    });
    ASSERT_EQ(error_text(apply()), "ok");
    auto crashed = test::read_file(dir_ / "crashed.grf");
    // The new body is fully in place, which gives the final length, but the old header still
    // points to the old table. That makes the header write the step that switches the archive
    // over.
    EXPECT_EQ(crashed.size(), after_.size());
    EXPECT_EQ(grf_state_of(dir_ / "crashed.grf")->digest, grf_state_of(dir_ / "before.grf")->digest);

    ApplyContext reader = context();
    auto archive = open_or_create_grf(reader, dir_ / "crashed.grf");
    ASSERT_TRUE(archive) << archive.error().to_string();
    EXPECT_EQ((*archive)->entries().size(), 1u);
    // The entry still has the 11 bytes of "alpha alpha", so the appended body has not damaged the
    // old content.
    EXPECT_EQ((*archive)->entries().at("data\\a.txt").real_size, 11u);
}

TEST_F(SpliceApplyTest, ProbeByFileTypeAndState) {
    log::Capture capture;
    auto before_bytes = test::read_file(grf_);
    for (const char* name : {"patch.zgp", "PATCH.ZGP", "fix.Zgp", "..zgp"}) {
        SCOPED_TRACE(name);
        std::filesystem::copy_file(patch_, dir_ / name);
        auto fit = splice_patch_fits(dir_ / name, dir_.path());
        ASSERT_TRUE(fit && *fit);
        EXPECT_TRUE((*fit)->fits);
    }
    EXPECT_EQ(test::read_file(grf_), before_bytes);
    // Only the last extension counts, so an unfinished "patch.zgp.part" is not a splice patch, and
    // neither is ".zgp", which has no type. These give an empty optional, which differs from a
    // splice patch that does not fit.
    for (const char* name : {"patch.thor", "patch.zgp.part", ".zgp", "update"}) {
        SCOPED_TRACE(name);
        std::filesystem::copy_file(patch_, dir_ / name);
        auto fit = splice_patch_fits(dir_ / name, dir_.path());
        ASSERT_TRUE(fit);
        EXPECT_FALSE(*fit);
    }

    test::write_file(grf_, after_);
    // An archive already in the after state fits too, since applying the patch again succeeds
    // without a change.
    EXPECT_TRUE(splice_patch_fits(patch_, dir_.path()).value()->fits);
    test::write_file(grf_, tools::GrfBuilder().add_file("x", "y").build().value());
    // An unknown state is an answer, not an error: the call succeeds with fits set to false.
    EXPECT_FALSE(splice_patch_fits(patch_, dir_.path()).value()->fits);

    auto old_version = before_;
    // The version is stored at byte 42 of the header. An unsupported one makes the probe fail
    // instead of answering false.
    store_u32le(old_version.data() + 42, 0x103);
    test::write_file(grf_, old_version);
    auto refused = splice_patch_fits(patch_, dir_.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Format error: Unsupported operation: splice patches only handle GRF v0x200 archives (this one is 0x103)");

    // Three bytes end before the patch's header can be read, so this is an I/O error wrapped in a
    // format error.
    test::write_file(dir_ / "broken.zgp", "ZGS");
    EXPECT_EQ(splice_patch_fits(dir_ / "broken.zgp", dir_.path()).error().to_string(),
              "Format error: IO error: failed to fill whole buffer");
    // The probe only reads and never logs.
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(SpliceApplyTest, ABodyThatFailsItsChecksIsCopiedButNeverCommitted) {
    // The body is checked while it is copied, so a broken one reaches the archive; the
    // header that would point at its table is never written and the body is cut off again.
    auto fields = tools::splice_fields_of(dir_ / "before.grf", dir_ / "after.grf", "data.grf").value();
    struct Case {
        const char* what;
        std::function<void(tools::SpliceFields&)> change;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"a table byte flipped after the checksum was taken",
         [](auto& f) {
             f.body_sha256 = body_sha256(f.body);
             f.body.back() ^= 1;
         },
         "splice patch body checksum mismatch - the download is corrupt"},
        {"a table size that overruns the body",
         [](auto& f) {
             const std::size_t sizes = load_u32le(f.new_header.data() + 30) + 46 - f.truncate_offset;
             store_u32le(f.body.data() + sizes, load_u32le(f.body.data() + sizes) + 1);
         },
         "splice patch table does not end where its body ends"},
        {"another promised state", [](auto& f) { f.after_state[0] ^= 1; },
         "splice patch is inconsistent: its new header and table are not the state it promises"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tools::SpliceFields broken = fields;
        c.change(broken);
        test::write_file(patch_, tools::encode_splice_patch(broken));
        test::write_file(grf_, before_);
        std::vector<SpliceApplyStage> reached;
        set_splice_apply_hook_for_testing([&](SpliceApplyStage stage) { reached.push_back(stage); });
        EXPECT_EQ(error_text(apply()), std::string("Format error: ") + c.error);
        EXPECT_EQ(reached, std::vector<SpliceApplyStage>{SpliceApplyStage::BeforeBodyCopy});
        EXPECT_EQ(test::read_file(grf_), before_);
    }
}

TEST_F(SpliceApplyTest, TheFitCheckAndTheApplierReadThePatchOnce) {
    const std::uint64_t patch_size = std::filesystem::file_size(patch_);
    platform::count_reads_for_testing(patch_);
    auto fit = splice_patch_fits(patch_, dir_.path());
    ASSERT_TRUE(fit && *fit);
    ASSERT_TRUE((*fit)->fits);
    ApplyContext batch = context();
    auto applied = apply_patch_file(patch_, batch, &(*fit)->patch);
    const std::uint64_t read = platform::counted_read_bytes();
    platform::count_reads_for_testing(std::nullopt);
    ASSERT_EQ(error_text(applied), "ok");
    EXPECT_EQ(test::read_file(grf_), after_);
    EXPECT_EQ(read, patch_size);
}

TEST_F(SpliceApplyTest, BrokenPatchChangesNothing) {
    auto bytes = test::read_file(patch_);
    // Flips one bit at the end of the body, which the body checksum catches before the archive is
    // touched. The message differs from the one for a patch that changes after this check.
    bytes.back() ^= 1;
    test::write_file(patch_, bytes);
    EXPECT_EQ(error_text(apply()), "Format error: splice patch body checksum mismatch - the download is corrupt");
    EXPECT_EQ(test::read_file(grf_), before_);
}

}  // namespace
}  // namespace zelk::core
