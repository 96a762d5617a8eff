#include "core/patcher/patch_run.h"

#include <gtest/gtest.h>

#include "base/hash.h"
#include "base/log.h"
#include "formats/splice_state.h"
#include "lib/grf_builder.h"
#include "lib/splice_builder.h"
#include "lib/thor_builder.h"
#include "platform/positioned_file.h"
#include "support/nginx_server.h"
#include "support/scoped_environment.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

std::string made_folder(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    return path.string();
}

struct ProgressCall {
    std::uint64_t index, count, downloaded, total;
    bool operator==(const ProgressCall&) const = default;
};

class PatchRunTest : public ::testing::Test {
protected:
    test::TempDir world;
    test::ScopedEnvironment temporary{"TMPDIR", made_folder(world / "tmp")};
    test::NginxServer server{made_folder(world / "site")};
    log::Capture capture;

    PatchManager manager(bool verify_checksums = false) {
        Config config = default_config();
        config.patcher.verify_checksums = verify_checksums;
        config.app.game_directory = made_folder(world / "client");
        config.patcher.mirrors = {{"local", server.url(), 0}};
        auto created = PatchManager::create(config);
        EXPECT_TRUE(created) << created.error().to_string();
        return std::move(*created);
    }

    std::vector<PatchEntry> two_patches() {
        for (const std::string name : {"a.thor", "b.thor"})
            EXPECT_TRUE(tools::ThorBuilder::client_folder().add_file(name + ".txt", name).write(world / "site" / name));
        return {{"a.thor", {}, {}}, {"b.thor", {}, {}}};
    }
};

TEST_F(PatchRunTest, ProgressNamesEachPatchAndEndsWithItsTotal) {
    const auto entries = two_patches();
    std::vector<ProgressCall> calls;
    auto run = process_pending_patches(manager(), entries, [&](auto index, auto count, auto downloaded, auto total) {
        calls.push_back({index, count, downloaded, total});
    });
    ASSERT_TRUE(run) << run.error().to_string();
    ASSERT_FALSE(calls.empty());
    const std::uint64_t a = std::filesystem::file_size(world / "site" / "a.thor");
    const std::uint64_t b = std::filesystem::file_size(world / "site" / "b.thor");
    EXPECT_NE(std::find(calls.begin(), calls.end(), ProgressCall{0, 2, a, a}), calls.end());
    EXPECT_EQ(calls.back(), (ProgressCall{1, 2, b, b}));
    EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end(), [](auto& x, auto& y) { return x.index < y.index; }));
}

TEST_F(PatchRunTest, AProgressFunctionThatFailsIsNotCalledAgain) {
    const auto entries = two_patches();
    int calls = 0;
    auto run = process_pending_patches(manager(), entries, [&](auto, auto, auto, auto) {
        ++calls;
        throw std::runtime_error("the window went away");
    });
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(std::filesystem::exists(world / "client" / "b.thor.txt"));
}

TEST_F(PatchRunTest, NoPendingPatchesTouchNothing) {
    // A folder where the archive belongs would fail the write check if it were looked at.
    std::filesystem::create_directories(world / "client" / "data.grf");
    auto built = manager();
    capture.clear();
    auto run = process_pending_patches(built, {}, [](auto, auto, auto, auto) { FAIL(); });
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_TRUE(capture.records().empty());
    EXPECT_FALSE(std::filesystem::exists(built.patcher.applied_record_path));
}

TEST_F(PatchRunTest, ASplicePatchIsReadOnceByTheRunAndOnceMoreForItsChecksum) {
    // An archive with a large entry, and the patch that replaces it with another: the body
    // is most of the patch, so every extra pass over it shows in the count.
    auto entry = [](std::string name, std::uint64_t seed) {
        tools::GrfEntryInput input;
        input.name = std::move(name);
        input.storage = tools::GrfStorage::Stored;
        input.content.resize(2 << 20);
        for (auto& byte : input.content)
            byte = static_cast<std::uint8_t>((seed = seed * 6364136223846793005u + 1442695040888963407u) >> 56);
        return input;
    };
    const auto before = tools::GrfBuilder().add_entry(entry("data\\big.bin", 1)).build().value();
    const auto after = tools::append_to_grf(before, {entry("data\\big.bin", 2)}).value();
    test::write_file(world / "before.grf", before);
    test::write_file(world / "after.grf", after);
    ASSERT_TRUE(tools::write_splice_patch(world / "before.grf", world / "after.grf", "data.grf",
                                          world / "site" / "update.zgp"));
    const std::uint64_t patch_size = std::filesystem::file_size(world / "site" / "update.zgp");
    ASSERT_GT(patch_size, std::uint64_t{2} << 20);
    const std::string checksum = sha256_hex(test::read_file(world / "site" / "update.zgp"));

    for (bool verify : {true, false}) {
        SCOPED_TRACE(verify ? "checksums on" : "checksums off");
        PatchManager built = manager(verify);
        test::write_file(world / "client" / "data.grf", before);
        platform::count_reads_for_testing(built.download_dir / "update.zgp");
        auto run = process_pending_patches(built, {{"update.zgp", checksum, {}}}, [](auto, auto, auto, auto) {});
        const std::uint64_t read = platform::counted_read_bytes();
        platform::count_reads_for_testing(std::nullopt);
        ASSERT_TRUE(run) << run.error().to_string();
        EXPECT_EQ(test::read_file(world / "client" / "data.grf"), after);
        EXPECT_GE(read, patch_size);
        EXPECT_LE(read, (verify ? 2 : 1) * patch_size) << read << " bytes read from a patch of " << patch_size;
    }
}

}  // namespace
}  // namespace zelk::core
