// The Windows program's headless run under Wine, against the same loopback nginx and the
// same signed patches as this build's own run: a client in a folder whose name is Korean
// and accented, patches whose entry names are Korean (code page 949) and accented, and the
// two clients compared file by file afterwards. Run by scripts/windows-tests, which names
// the program in ZELK_WINDOWS_PATCHER_EXE and keeps Wine's server up for its prefix.
#include "core/headless_run.h"

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "base/utf8_path.h"
#include "lib/grf_builder.h"
#include "lib/splice_builder.h"
#include "lib/thor_builder.h"
#include "lib/zelk_builder.h"
#include "platform/code_page.h"
#include "support/grf_contents.h"
#include "support/nginx_server.h"
#include "support/run_process.h"
#include "support/scoped_environment.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace zelk::core {
namespace {

// "클라이언트 é" and "공지", the second as code page 949 stores it in an archive.
const std::string kClientFolder = "\xed\x81\xb4\xeb\x9d\xbc\xec\x9d\xb4\xec\x96\xb8\xed\x8a\xb8 \xc3\xa9";
const std::string kNoticeUtf8 = "\xea\xb3\xb5\xec\xa7\x80";
const std::string kNotice949 = "\xb0\xf8\xc1\xf6";
// "설정 é.yml".
const std::string kConfigName = "\xec\x84\xa4\xec\xa0\x95 \xc3\xa9.yml";

// Every file below the folder: its UTF-8 path with "/" and, for archives, their entries and
// contents, else its bytes.
std::map<std::string, std::string> contents_below(const std::filesystem::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        if (!item.is_regular_file()) continue;
        const std::string name = test::generic_utf8(std::filesystem::relative(item.path(), folder));
        if (item.path().extension() == ".grf") {
            for (const auto& [entry, text] : test::grf_texts(item.path())) found[name + ":" + entry] = text;
        } else {
            const auto bytes = test::read_file(item.path());
            found[name] = std::string(bytes.begin(), bytes.end());
        }
    }
    return found;
}

// The Windows name of a Linux path under Wine (drive Z: is the root).
std::string wine_path(const std::filesystem::path& path) {
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

class WindowsHeadlessRun : public ::testing::Test {
protected:
    void SetUp() override {
        const char* exe = std::getenv("ZELK_WINDOWS_PATCHER_EXE");
        if (exe == nullptr || *exe == '\0')
            GTEST_SKIP() << "needs the Windows program and Wine: run by scripts/windows-tests (make test)";
        program = exe;
        ASSERT_TRUE(std::filesystem::is_regular_file(program)) << program;
    }

    // One client as it was installed: a merged archive and a splice-patched one.
    std::filesystem::path install_client(const std::filesystem::path& root) {
        const auto game = root / path_from_utf8(kClientFolder);
        std::filesystem::create_directories(game);
        EXPECT_TRUE(tools::GrfBuilder()
                        .add_file("data\\readme.txt", "version 1")
                        .add_file("data\\caf\xe9.txt", "to be removed")
                        .write(game / "data.grf"));
        test::write_file(game / "sdata.grf", test::read_file(world / "a.grf"));
        return game;
    }

    Config config_for(const std::string& game_folder_text) const {
        Config c = default_config();
        c.app.game_directory = game_folder_text;
        c.patcher.mirrors = {{"test mirror", server.url(), 0}};
        c.patcher.patch_list_url = server.url() + "/patchlist.txt";
        c.patcher.signing_public_key = pair.public_key_text();
        return c;
    }

    test::TempDir world;
    std::filesystem::path site = world / "site";
    std::filesystem::path program;
    test::SigningKeyPair pair = test::SigningKeyPair::generate();
    test::NginxServer server{[this] {
        std::filesystem::create_directories(site);
        return site;
    }()};
};

TEST_F(WindowsHeadlessRun, PatchesANonAsciiClientExactlyAsThisBuildDoes) {
    // The server's archive A -> B for the splice patch.
    const auto a = tools::GrfBuilder().add_file("data\\map.gat", "map A").build().value();
    const auto b = tools::append_to_grf(a, {tools::GrfEntryInput{.name = "data\\" + kNotice949 + ".gat",
                                                                 .content = test::bytes_of("map B")}})
                       .value();
    test::write_file(world / "a.grf", a);
    test::write_file(world / "b.grf", b);

    ASSERT_TRUE(tools::ThorBuilder::merging("data.grf")
                    .add_file("data\\readme.txt", "version 2")
                    .add_file("data\\" + kNotice949 + ".txt", "merged notice")
                    .add_removal("data\\caf\xe9.txt")
                    .write(site / "1-update.thor"));
    ASSERT_TRUE(tools::ZelkBuilder().add_file("data\\item.txt", "a sword").write(site / "2-items.zelk"));
    ASSERT_TRUE(tools::ThorBuilder::client_folder()
                    .add_file("System\\" + kNotice949 + ".txt", "maintenance")
                    .add_file("System\\caf\xe9.txt", "open")
                    .write(site / "3-client.thor"));
    ASSERT_TRUE(tools::write_splice_patch(world / "a.grf", world / "b.grf", "sdata.grf", site / "4-splice.zgp"));
    std::string list;
    for (const std::string name : {"1-update.thor", "2-items.zelk", "3-client.thor", "4-splice.zgp"}) {
        const auto bytes = test::read_file(site / name);
        list += name + " " + sha256_hex(bytes) + " " + std::to_string(bytes.size()) + "\n";
    }
    test::write_file(site / "patchlist.txt", list);
    pair.sign_file(site / "patchlist.txt");

    // This build, reading entry names in code page 949 as a Korean system does.
    const auto linux_game = install_client(world / "linux");
    {
        test::ScopedEnvironment temporary{"TMPDIR", (world / "linux-tmp").string()};
        std::filesystem::create_directories(world / "linux-tmp");
        platform::set_code_page_for_testing(949);
        const auto result = run_headless(config_for(utf8_from_path(linux_game)), std::nullopt);
        platform::set_code_page_for_testing(std::nullopt);
        ASSERT_TRUE(result) << result.error().to_string();
    }

    // The Windows program under Wine in a Korean locale (its ANSI code page is then 949),
    // its configuration naming the client by its Windows path. The configuration's own name
    // is Korean and accented, which no ANSI code page holds whole: the command line must
    // reach the program as Windows gives it, wide.
    const auto windows_game = install_client(world / "windows");
    const auto config_path = world / "windows" / path_from_utf8(kConfigName);
    ASSERT_TRUE(config_for(wine_path(windows_game)).save(config_path));
    test::ProcessOptions options;
    options.working_directory = world.path();
    options.environment = {{"LC_ALL", "ko_KR.UTF-8"}, {"LANG", "ko_KR.UTF-8"}, {"NO_COLOR", "1"}};
    const auto run = test::run_process("/usr/bin/wine", {program.string(), "--headless", "-c", wine_path(config_path)},
                                       options);
    ASSERT_EQ(run.status, 0) << run.standard_output << run.standard_error;
    EXPECT_NE(run.standard_output.find("Patching completed successfully"), std::string::npos) << run.standard_output;

    const auto expected = contents_below(linux_game);
    EXPECT_EQ(contents_below(windows_game), expected);
    // The names reached the disk in Korean, and the archives hold what the patches say.
    EXPECT_EQ(expected.at("System/" + kNoticeUtf8 + ".txt"), "maintenance");
    EXPECT_EQ(expected.at("System/caf\xc3\xa9.txt"), "open");
    EXPECT_EQ(expected.at("data.grf:data\\readme.txt"), "version 2");
    EXPECT_EQ(expected.at("data.grf:data\\item.txt"), "a sword");
    EXPECT_EQ(expected.count("data.grf:data\\caf\xc3\xa9.txt"), 0u);
    EXPECT_EQ(test::read_file(windows_game / "sdata.grf"), b);
    EXPECT_EQ(expected.at(".patch_cache/applied_patches.txt"), "1-update.thor\n2-items.zelk\n3-client.thor\n4-splice.zgp\n");
    // The configuration named was the one read: no default one was made beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(world / "windows"), {}), 2);
}

// The one file in folder whose name is `name` in any letter case (Windows keeps the case a
// name was created with), or nullopt.
std::optional<std::filesystem::path> file_named_like(const std::filesystem::path& folder, const std::string& name) {
    std::optional<std::filesystem::path> found;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        std::string listed = item.path().filename().string();
        std::transform(listed.begin(), listed.end(), listed.begin(), [](unsigned char c) { return std::tolower(c); });
        if (listed != name) continue;
        EXPECT_FALSE(found) << "two files named like " << name << " in " << folder;
        found = item.path();
    }
    return found;
}

// The program in the game folder, updated twice in one run by two client-folder patches:
// the first moves the running program aside to ".old", the second replaces the new file,
// the system still naming the old path as the program's. The entries' names may differ
// from the program's in letter case, which on Windows names the same file.
TEST_F(WindowsHeadlessRun, TwoUpdatesOfTheRunningProgramInOneRun) {
    const struct {
        std::string first;
        std::string second;
    } cases[] = {
        {"zelk-patcher.exe", "zelk-patcher.exe"},
        {"ZELK-PATCHER.EXE", "Zelk-Patcher.exe"},
    };
    const auto program_bytes = test::read_file(program);
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " then " + c.second);
        const std::string name = "self-" + std::to_string(++number);
        const auto patches = site / name;
        std::filesystem::create_directories(patches);
        ASSERT_TRUE(tools::ThorBuilder::client_folder().add_file(c.first, "version 1").write(patches / "1-self.thor"));
        ASSERT_TRUE(tools::ThorBuilder::client_folder().add_file(c.second, "version 2").write(patches / "2-self.thor"));
        test::write_file(patches / "patchlist.txt", std::string_view("1-self.thor\n2-self.thor\n"));
        pair.sign_file(patches / "patchlist.txt");

        const auto game = world / name;
        std::filesystem::create_directories(game);
        std::filesystem::copy_file(program, game / "zelk-patcher.exe");
        Config config = config_for("");
        config.app.game_directory = std::nullopt;  // the program's folder
        config.patcher.mirrors = {{"test mirror", server.url() + "/" + name, 0}};
        config.patcher.patch_list_url = server.url() + "/" + name + "/patchlist.txt";
        ASSERT_TRUE(config.save(game / "config.yml"));

        test::ProcessOptions options;
        options.working_directory = world.path();
        options.environment = {{"NO_COLOR", "1"}};
        const auto run = test::run_process(
            "/usr/bin/wine", {wine_path(game / "zelk-patcher.exe"), "--headless", "-c", wine_path(game / "config.yml")},
            options);
        EXPECT_EQ(run.status, 0) << run.standard_output << run.standard_error;
        const auto updated = file_named_like(game, "zelk-patcher.exe");
        const auto aside = file_named_like(game, "zelk-patcher.exe.old");
        ASSERT_TRUE(updated && aside) << run.standard_output << run.standard_error;
        EXPECT_EQ(test::read_file(*updated), test::bytes_of("version 2"));
        EXPECT_TRUE(test::read_file(*aside) == program_bytes);
        EXPECT_EQ(test::read_file(game / ".patch_cache" / "applied_patches.txt"), test::bytes_of("1-self.thor\n2-self.thor\n"));
    }
}

}  // namespace
// A patch list name that names a device or an NTFS stream on Windows is refused before it
// is downloaded, as entry names are.
TEST_F(WindowsHeadlessRun, PatchListNamesWindowsCannotHoldAreRefused) {
    const std::pair<std::string, std::string> cases[] = {
        {"NUL.thor", "Patch list entry NUL.thor: 'NUL.thor' is a reserved device name on Windows; refusing it"},
        {"p/com1", "Patch list entry p/com1: 'com1' is a reserved device name on Windows; refusing it"},
        {"a.thor:s", "Patch list entry a.thor:s: 'a.thor:s' holds a character Windows refuses in file names (< > : "
                     "\" | ? * or a control character); refusing it"},
    };
    for (const auto& [name, text] : cases) {
        test::write_file(site / "patchlist.txt", name + "\n");
        pair.sign_file(site / "patchlist.txt");
        const auto game = world / "windows" / "game";
        std::filesystem::create_directories(game);
        const auto config_path = world / "windows" / "config.yml";
        ASSERT_TRUE(config_for(wine_path(game)).save(config_path));
        test::ProcessOptions options;
        options.working_directory = world.path();
        options.environment = {{"NO_COLOR", "1"}};
        const auto run = test::run_process("/usr/bin/wine",
                                           {program.string(), "--headless", "-c", wine_path(config_path)}, options);
        EXPECT_EQ(run.status, 1) << name << run.standard_output << run.standard_error;
        EXPECT_NE(run.standard_error.find(text), std::string::npos) << run.standard_error;
        EXPECT_FALSE(std::filesystem::exists(game / ".patch_cache" / "applied_patches.txt") &&
                     !test::read_file(game / ".patch_cache" / "applied_patches.txt").empty());
    }
}

}  // namespace zelk::core
