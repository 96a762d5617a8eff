#include "core/apply/patch_apply.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "lib/grf_builder.h"
#include "lib/splice_builder.h"
#include "lib/thor_builder.h"
#include "lib/zelk_builder.h"
#include "platform/name_rules.h"
#include "support/grf_contents.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

constexpr std::string_view patcher = "zelk_core::patcher";

class PatchApplyTest : public ::testing::Test {
protected:
    // Declared before context, which is built from this folder's path; members are initialized in
    // the order of declaration.
    test::TempDir dir;
    ApplyContext context = *ApplyContext::create(dir.path().string(), "data.grf");
    log::Capture capture;

    // Gives one string for both outcomes, so a failed comparison prints the patcher's own error
    // text.
    std::string apply(const std::string& name) {
        auto result = apply_patch_file(dir / name, context);
        return result ? "applied" : result.error().to_string();
    }
    std::vector<std::string> lines(log::Level level) const { return capture.messages(level, patcher); }
};

TEST_F(PatchApplyTest, DispatchesByTheNamesTypeInAnyLetterCase) {
    ASSERT_TRUE(tools::ZelkBuilder().add_file("data\\z.txt", "from zelk").write(dir / "PATCH.ZELK"));
    // The last extension decides the type, so "a.tar.thor" is a THOR patch. No target is named
    // here, and the entry ends up in the context's default archive, data.grf.
    ASSERT_TRUE(tools::ThorBuilder::merging().add_file("data\\t.txt", "from thor").write(dir / "a.tar.thor"));
    EXPECT_EQ(apply("PATCH.ZELK"), "applied");
    EXPECT_EQ(apply("a.tar.thor"), "applied");
    ASSERT_TRUE(flush_grfs(context));
    EXPECT_EQ(test::grf_texts(dir / "data.grf"),
              (std::map<std::string, std::string>{{"data\\t.txt", "from thor"}, {"data\\z.txt", "from zelk"}}));
    const auto info = lines(log::Level::Info);
    EXPECT_EQ(info.front(), "Applying patch: " + (dir / "PATCH.ZELK").string() + " (type: zelk)");
    EXPECT_EQ(info[1], "Applying ZELK patch with MD5 verification");
    // Searched for instead of indexed, so the number of lines logged by the ZELK patch before it
    // does not matter.
    EXPECT_NE(std::find(info.begin(), info.end(), "Applying patch: " + (dir / "a.tar.thor").string() + " (type: thor)"),
              info.end());
}

TEST_F(PatchApplyTest, SplicePatchesGoToTheSpliceApplier) {
    // Both names are splice patches; each finds its archive missing, as the splice
    // applier words it.
    for (const std::string name : {"fix.Zgp", "..zgp"}) {
        test::write_file(dir / "before.grf", tools::GrfBuilder().add_file("a", "1").build().value());
        test::write_file(dir / "after.grf",
                         tools::append_to_grf(test::read_file(dir / "before.grf"), {{.name = "b", .content = {'2'}}})
                             .value());
        // The patch is well formed but names an archive that was never created, so the error can
        // only come from the splice applier having read it.
        ASSERT_TRUE(tools::write_splice_patch(dir / "before.grf", dir / "after.grf", "missing.grf", dir / name));
        // Without this, front() in the second round would still be the first round's line.
        capture.clear();
        EXPECT_EQ(apply(name),
                  "Patch failed: missing.grf is missing - it has to be installed in full before it can be patched");
        EXPECT_EQ(lines(log::Level::Info).front(), "Applying patch: " + (dir / name).string() + " (type: zgp)");
    }
}

TEST_F(PatchApplyTest, RefusedAndUnknownTypesNeverOpenTheFile) {
    // None of these files exists: an applier would have failed with an I/O error.
    struct Case {
        std::string name;
        std::string type;
        std::string error;
        std::string warning;
    };
    // The type is the lower-cased text after the last dot, unless that dot is the name's first
    // character: ".zgp" has an empty type, while "..zgp" in the test above counts as zgp. Refused
    // types get advice on rebuilding, and the rest are reported as unknown.
    const Case cases[] = {
        {"old.GPF", "gpf", "Patch failed: '.gpf' patches are not supported - rebuild this patch as .zelk, .thor or .zgp",
         "Refused gpf patch: only .zelk, .thor and .zgp are supported"},
        {"data.rgz", "rgz", "Patch failed: '.rgz' patches are not supported - rebuild this patch as .zelk, .thor or .zgp",
         "Refused rgz patch: only .zelk, .thor and .zgp are supported"},
        {"update", "", "Patch failed: Unknown patch format: ", "Unknown patch format: "},
        {".zgp", "", "Patch failed: Unknown patch format: ", "Unknown patch format: "},
        {"x.grf", "grf", "Patch failed: Unknown patch format: grf", "Unknown patch format: grf"},
    };
    for (const Case& c : cases) {
        capture.clear();
        EXPECT_EQ(apply(c.name), c.error) << c.name;
        // The whole list is compared, so a line from an applier after the dispatch line would fail
        // the test.
        EXPECT_EQ(lines(log::Level::Info),
                  std::vector<std::string>{"Applying patch: " + (dir / c.name).string() + " (type: " + c.type + ")"});
        EXPECT_EQ(lines(log::Level::Warn), std::vector<std::string>{c.warning});
    }
    EXPECT_TRUE(context.archives.empty());
}

TEST_F(PatchApplyTest, AMissingPatchFileIsTheAppliersIoError) {
    auto result = apply_patch_file(dir / "gone.thor", context);
    ASSERT_FALSE(result);
    // The I/O failure may come back directly or wrapped in a format error, and both are accepted.
    // The rfind from position 0 is a test for the prefix.
    EXPECT_EQ(result.error().to_string().rfind("Format error: IO error: ", 0) == 0 ||
                  result.error().kind() == CoreError::Kind::Io,
              true)
        << result.error().to_string();
}

// Two patches into spellings of one archive name: on Windows one file, held once and saved
// once with both changes; on Linux two files.
TEST_F(PatchApplyTest, SpellingsOfOneArchiveNameInOneBatch) {
    struct Case {
        std::string first;   // "zelk" for the configured data.grf, else a THOR merge target
        std::string second;  // a THOR merge target
    };
    const Case cases[] = {{"data.grf", "DATA.GRF"}, {"data.grf", "Data.grf"}, {"zelk", "Data.grf"},
                          {"Data.Grf", "data.grf"}};
    const bool windows = platform::system_name_rules() == text::NameRules::Windows;
    for (const auto& item : cases) {
        test::TempDir batch_dir;
        ApplyContext batch = *ApplyContext::create(batch_dir.path().string(), "data.grf");
        if (item.first == "zelk") {
            ASSERT_TRUE(tools::ZelkBuilder().add_file("data\\1.txt", "one").write(batch_dir / "first.zelk"));
            ASSERT_TRUE(apply_patch_file(batch_dir / "first.zelk", batch));
        } else {
            ASSERT_TRUE(tools::ThorBuilder::merging(item.first).add_file("data\\1.txt", "one").write(batch_dir / "first.thor"));
            ASSERT_TRUE(apply_patch_file(batch_dir / "first.thor", batch));
        }
        ASSERT_TRUE(tools::ThorBuilder::merging(item.second).add_file("data\\2.txt", "two").write(batch_dir / "second.thor"));
        ASSERT_TRUE(apply_patch_file(batch_dir / "second.thor", batch));
        auto flushed = flush_grfs(batch);
        ASSERT_TRUE(flushed) << item.first << " " << item.second << ": " << flushed.error().to_string();
        const std::string first_name = item.first == "zelk" ? "data.grf" : item.first;
        if (windows) {
            EXPECT_EQ(batch.archives.size(), 1u) << item.second;
            EXPECT_EQ(test::grf_texts(batch_dir / first_name),
                      (std::map<std::string, std::string>{{"data\\1.txt", "one"}, {"data\\2.txt", "two"}}))
                << item.first << " " << item.second;
        } else {
            EXPECT_EQ(batch.archives.size(), 2u) << item.second;
            EXPECT_EQ(test::grf_texts(batch_dir / first_name), (std::map<std::string, std::string>{{"data\\1.txt", "one"}}));
            EXPECT_EQ(test::grf_texts(batch_dir / item.second), (std::map<std::string, std::string>{{"data\\2.txt", "two"}}));
        }
        // A save that runs again finds its own file, not another program's.
        EXPECT_TRUE(flush_grfs(batch)) << item.second;
    }
}

TEST_F(PatchApplyTest, APatchFileNamedAfterADeviceIsRefusedAtOnce) {
    if (platform::system_name_rules() != text::NameRules::Windows)
        GTEST_SKIP() << "device names are ordinary files on Linux";
    for (const std::string name : {"AUX.thor", "com1.zelk", "NUL.zgp"})
        EXPECT_EQ(apply(name), "Format error: IO error: " + (dir / name).string() + " is not a regular file") << name;
}

TEST_F(PatchApplyTest, FlushSavesEveryOpenedArchiveAndStopsAtTheFirstFailure) {
    EXPECT_TRUE(flush_grfs(context));
    EXPECT_TRUE(lines(log::Level::Info).empty());

    for (const std::string name : {"a", "b", "c"}) {
        ASSERT_TRUE(tools::ThorBuilder::merging(name + ".grf").add_file("data\\x.txt", name).write(dir / (name + ".thor")));
        ASSERT_EQ(apply(name + ".thor"), "applied");
    }
    // An archive that was opened but got no change is visited without a line.
    ASSERT_TRUE(tools::GrfBuilder().add_file("data\\keep.txt", "kept").write(dir / "d.grf"));
    ASSERT_TRUE(tools::ThorBuilder::merging("d.grf").write(dir / "d.thor"));
    ASSERT_EQ(apply("d.thor"), "applied");

    // Another program put a new file at b's name since its table was read (the same bytes,
    // another file): b's save refuses.
    std::filesystem::rename(dir / "b.grf", dir / "b.grf.aside");
    std::filesystem::copy_file(dir / "b.grf.aside", dir / "b.grf");
    capture.clear();
    auto result = flush_grfs(context);
    ASSERT_FALSE(result);
    EXPECT_EQ(lines(log::Level::Info), (std::vector<std::string>{"Flushing patched GRF: " + (dir / "a.grf").string(),
                                                                 "Flushing patched GRF: " + (dir / "b.grf").string()}));
    EXPECT_EQ(test::grf_texts(dir / "a.grf"), (std::map<std::string, std::string>{{"data\\x.txt", "a"}}));
    // Opening created the missing archives empty; their entries were not written.
    EXPECT_TRUE(test::grf_texts(dir / "b.grf").empty());
    EXPECT_TRUE(test::grf_texts(dir / "c.grf").empty());

    std::filesystem::rename(dir / "b.grf.aside", dir / "b.grf");
    capture.clear();
    ASSERT_TRUE(flush_grfs(context));
    EXPECT_EQ(lines(log::Level::Info), (std::vector<std::string>{"Flushing patched GRF: " + (dir / "b.grf").string(),
                                                                 "Flushing patched GRF: " + (dir / "c.grf").string()}));
    EXPECT_EQ(test::grf_texts(dir / "c.grf"), (std::map<std::string, std::string>{{"data\\x.txt", "c"}}));
    EXPECT_EQ(test::grf_texts(dir / "d.grf"), (std::map<std::string, std::string>{{"data\\keep.txt", "kept"}}));
}

}  // namespace
}  // namespace zelk::core
