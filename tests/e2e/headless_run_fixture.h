#pragma once

// The headless run's end-to-end fixture: a client folder, a mirror served by a real nginx,
// patch lists signed with keys made here, patches made by the builders.
#include "core/headless_run.h"

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "base/log.h"
#include "lib/grf_builder.h"
#include "lib/splice_builder.h"
#include "lib/thor_builder.h"
#include "lib/zelk_builder.h"
#include "support/grf_contents.h"
#include "support/nginx_server.h"
#include "support/command_harness.h"
#include "support/fault_server.h"
#include "support/run_process.h"
#include "support/scoped_environment.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace zelk::core::headless_test {

using Texts = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

inline std::string made_folder(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    return path.string();
}

inline std::string text_of(const std::filesystem::path& path) {
    const auto bytes = test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// True when `expected` appear in `lines` in this order (other lines may come between).
inline bool in_order(const Lines& lines, const Lines& expected) {
    auto at = lines.begin();
    for (const std::string& line : expected) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end()) return false;
        ++at;
    }
    return true;
}

// Where downloads for a game folder go: the work folder's folder named by the first 16
// hexadecimal digits of the SHA-256 of the game folder's canonical path.
inline std::filesystem::path download_folder_of(const std::filesystem::path& work_folder, const std::filesystem::path& game) {
    return work_folder / sha256_hex(test::bytes_of(std::filesystem::canonical(game).string())).substr(0, 16);
}

inline tools::GrfEntryInput entry(std::string name, std::string_view content) {
    return tools::GrfEntryInput{.name = std::move(name), .content = test::bytes_of(content)};
}

class HeadlessRunTest : public ::testing::Test {
protected:
    test::TempDir world;
    std::filesystem::path game = world / "client";
    std::filesystem::path site = world / "site";
    // This client's download folder in the work folder.
    std::filesystem::path work;
    test::ScopedEnvironment temporary{"TMPDIR", made_folder(world / "tmp")};
    test::NginxServer server{made_folder(site)};
    test::SigningKeyPair pair = test::SigningKeyPair::generate();
    log::Capture capture;

    void SetUp() override {
        std::filesystem::create_directories(game);
        work = download_folder_of(world / "tmp" / "zelk_patcher", game);
        ASSERT_TRUE(tools::GrfBuilder()
                        .add_file("data\\readme.txt", "version 1")
                        .add_file("data\\old.txt", "to be removed")
                        .write(game / "data.grf"));
    }

    std::filesystem::path mirror(const std::string& name) const { return site / name; }

    // The signed list: each name with its SHA-256 (or the given text) and size.
    void publish(const std::vector<std::string>& names, const std::map<std::string, std::string>& checksums = {}) {
        std::string list = "# patches of the test server\n";
        for (const std::string& name : names) {
            const auto bytes = test::read_file(mirror(name));
            const auto given = checksums.find(name);
            list += name + " " + (given != checksums.end() ? given->second : sha256_hex(bytes)) + " " +
                    std::to_string(bytes.size()) + "\n";
        }
        test::write_file(mirror("patchlist.txt"), list);
        pair.sign_file(mirror("patchlist.txt"));
    }

    Config config() const {
        Config c = default_config();
        c.app.game_directory = game.string();
        c.patcher.mirrors = {{"test mirror", server.url(), 0}};
        c.patcher.patch_list_url = server.url() + "/patchlist.txt";
        c.patcher.signing_public_key = pair.public_key_text();
        return c;
    }

    std::string run(const Config& c, std::optional<std::filesystem::path> manual = std::nullopt) {
        auto result = run_headless(c, std::move(manual));
        return result ? "ok" : result.error().to_string();
    }
    std::string run() { return run(config()); }

    Lines record() const {
        const auto path = game / ".patch_cache" / "applied_patches.txt";
        Lines names;
        if (!std::filesystem::exists(path)) return names;
        std::string text = text_of(path);
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            names.push_back(text.substr(start, end - start));
        return names;
    }

    Lines work_files() const {
        Lines names;
        if (!std::filesystem::exists(work)) return names;
        for (const auto& item : std::filesystem::recursive_directory_iterator(work))
            names.push_back(std::filesystem::relative(item.path(), work).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    Lines patcher_lines() const { return capture.messages(log::Level::Info, "zelk_core::patcher"); }

    // The URIs nginx served; its log lines trail the answers, so wait for `expected` lines.
    Lines requested(std::size_t expected) const {
        auto log = server.access_log();
        for (int attempt = 0; attempt < 100 && log.size() < expected; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            log = server.access_log();
        }
        Lines uris;
        for (const auto& line : log) uris.push_back(line.uri);
        return uris;
    }

    // Three states of a server's archive, each grown at its table's end from the one
    // before, also written as a.grf, b.grf and c.grf beside the client.
    std::array<std::vector<std::uint8_t>, 3> server_archive_states() const {
        const auto a = tools::GrfBuilder().add_file("data\\map.gat", "map A").build().value();
        const auto b = tools::append_to_grf(a, {entry("data\\b.gat", "map B")}).value();
        const auto c = tools::append_to_grf(b, {entry("data\\c.gat", "map C")}).value();
        test::write_file(world / "a.grf", a);
        test::write_file(world / "b.grf", b);
        test::write_file(world / "c.grf", c);
        return {a, b, c};
    }

    // Three patches of the three kinds that do not splice.
    void publish_three_patches() {
        ASSERT_TRUE(tools::ThorBuilder::merging("data.grf")
                        .add_file("data\\readme.txt", "version 2")
                        .add_removal("data\\old.txt")
                        .write(mirror("1-update.thor")));
        ASSERT_TRUE(tools::ZelkBuilder().add_file("data\\item.txt", "a sword").write(mirror("2-items.zelk")));
        ASSERT_TRUE(tools::ThorBuilder::client_folder().add_file("System\\notice.txt", "maintenance").write(
            mirror("3-client.thor")));
        publish({"1-update.thor", "2-items.zelk", "3-client.thor"});
    }
};

// The program itself: exit status and the error report on standard error.
class HeadlessProgramTest : public HeadlessRunTest {
protected:
    test::ProcessResult run_program(const Config& c, std::vector<std::string> arguments) {
        const auto path = world / "config.yml";
        EXPECT_TRUE(c.save(path));
        arguments.insert(arguments.begin(), {"--headless", "-c", path.string()});
        test::ProcessOptions options;
        options.working_directory = world.path();
        options.environment = {{"TMPDIR", (world / "tmp").string()}, {"NO_COLOR", "1"}};
        return test::run_process(ZELK_PATCHER_EXE, arguments, options);
    }
};

}  // namespace zelk::core::headless_test
