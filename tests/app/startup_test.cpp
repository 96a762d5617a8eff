#include "app/startup.h"

#include <regex>

#include <gtest/gtest.h>

#include "core/config/config_yaml.h"
#include "platform/exe_path.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace zelk::app {
namespace {

std::string text_of(const std::filesystem::path& path) {
    const auto bytes = test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Tests edit this text by searching for literal keys, so those literals must match what the
// serializer writes.
std::string default_text() { return *core::serialize_config_yaml(core::default_config()); }

// A copy of the built executable in a fresh folder, so that everything it does beside
// itself (config.yml, the .old file) happens there.
class InstalledPatcher {
public:
    // The planted .old file serves as a marker: it survives when the program ends while reading
    // its options, and is gone after a start that gets as far as the window.
    InstalledPatcher() {
        std::filesystem::copy_file(ZELK_PATCHER_EXE, exe());
        test::write_file(old_exe(), "left by an earlier self-replacement");
    }
    std::filesystem::path exe() const { return folder_ / "zelk-patcher"; }
    std::filesystem::path old_exe() const { return folder_ / "zelk-patcher.old"; }
    std::filesystem::path config() const { return folder_ / "config.yml"; }
    const std::filesystem::path& folder() const { return folder_.path(); }

    // Takes the options by value, so what is filled in here does not reach the caller. A working
    // directory chosen by the caller is kept; an empty one becomes a folder that is not the
    // executable's.
    test::ProcessResult run(const std::vector<std::string>& arguments, test::ProcessOptions options = {}) const {
        if (options.working_directory.empty()) options.working_directory = working_.path();
        // The headless run makes its download folder under the temporary folder.
        options.environment.emplace_back("TMPDIR", temporary_.path().string());
        return test::run_process(exe(), arguments, options);
    }

private:
    test::TempDir folder_;
    test::TempDir working_;  // a different current folder: paths must not depend on it
    test::TempDir temporary_;
};

// Removes the escape sequences that set colours, so "\x1b[33m WARN\x1b[0m" becomes " WARN" with
// its leading space kept.
std::string without_colours(std::string text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

TEST(StartupTest, VersionAndHelpEndAtOnceWithoutSideEffects) {
    const InstalledPatcher patcher;
    for (const std::string flag : {"-V", "--version"}) {
        const auto result = patcher.run({flag});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.standard_output, "zelk-patcher 1.0.1\n");
        EXPECT_EQ(result.standard_error, "");
    }
    const auto help = patcher.run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.standard_error, "");
    for (const char* part : {"Usage: zelk-patcher [OPTIONS]", "--config <CONFIG> [default: config.yml]", "--headless",
                             "--manual-patch <MANUAL_PATCH>", "Print help", "Print version"}) {
        EXPECT_NE(help.standard_output.find(part), std::string::npos) << part << "\n" << help.standard_output;
    }
    // Fixes the order of the help text: the program's own options come before the help entry. The
    // loop above has already looked for both texts.
    EXPECT_LT(help.standard_output.find("--manual-patch"), help.standard_output.find("Print help"));
    // The marker still there and no config.yml written show that these options end the program
    // before it touches its folder.
    EXPECT_TRUE(std::filesystem::exists(patcher.old_exe()));
    EXPECT_FALSE(std::filesystem::exists(patcher.config()));
}

TEST(StartupTest, RefusedCommandLinesEndWithStatusTwo) {
    const InstalledPatcher patcher;
    // Covers an unknown option, a valued option and a flag given twice, a stray positional
    // argument, empty values in the long and short forms, and a short option with no value at all.
    const std::vector<std::vector<std::string>> refused = {
        {"--bogus"}, {"--config", "a.yml", "--config", "b.yml"}, {"--headless", "--headless"}, {"extra"},
        {"--config="}, {"--config", ""}, {"--headless", "-m", ""}, {"-c"}, {"-c="}, {"--headless", "-m="},
    };
    for (const auto& arguments : refused) {
        const auto result = patcher.run(arguments);
        EXPECT_EQ(result.status, 2) << arguments.front();
        EXPECT_EQ(result.standard_output, "") << arguments.front();
        EXPECT_NE(result.standard_error.find("Usage: zelk-patcher [OPTIONS]"), std::string::npos) << result.standard_error;
        EXPECT_NE(result.standard_error.find("--help"), std::string::npos);
    }
    // One check after the loop is enough, because all the runs share this folder and a change made
    // by any of them would still show.
    EXPECT_TRUE(std::filesystem::exists(patcher.old_exe()));
    EXPECT_FALSE(std::filesystem::exists(patcher.config()));
}

// --manual-patch is given without --headless here: the window is still attempted, and the output
// holds no line about a manual patch.
TEST(StartupTest, FirstStartWritesTheDefaultsThenOpensTheWindow) {
    const InstalledPatcher patcher;
    // Without a display the window cannot be built: status 101.
    const auto result = patcher.run({"--manual-patch", "ignored.thor"},
                                    {{}, {{"NO_COLOR", "1"}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}});
    EXPECT_EQ(result.status, 101);
    // rfind with position 0 can match only at the very start, so this is a prefix test; the rest
    // of the message is left open.
    EXPECT_EQ(result.standard_error.rfind("error while running Zelk Patcher: ", 0), 0U) << result.standard_error;
    const std::regex warn_line("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  WARN zelk_patcher: Config file not found at " +
                               patcher.config().string() + ", creating default config\n");
    // regex_match must cover the whole output, so the warning has to be the only line printed.
    EXPECT_TRUE(std::regex_match(result.standard_output, warn_line)) << result.standard_output;
    EXPECT_EQ(text_of(patcher.config()), default_text());
    EXPECT_FALSE(std::filesystem::exists(patcher.old_exe()));
}

// Four runs use one installation, and each is preceded by a rewrite of config.yml, so no run
// depends on the configuration of the one before.
TEST(StartupTest, ErrorsEndWithStatusOneAndTheirReport) {
    const InstalledPatcher patcher;

    std::string no_mirrors = default_text();
    const std::size_t start = no_mirrors.find("  mirrors:\n");
    // Cuts from the mirrors key up to the patch_list_url key and puts an empty list there. This
    // relies on the serializer writing patch_list_url after the mirrors.
    no_mirrors.replace(start, no_mirrors.find("  patch_list_url:") - start, "  mirrors: []\n");
    test::write_file(patcher.config(), no_mirrors);
    const auto invalid = patcher.run({"--headless"});
    EXPECT_EQ(invalid.status, 1);
    EXPECT_EQ(invalid.standard_error, "Error: Invalid configuration: At least one mirror must be configured\n");
    EXPECT_EQ(invalid.standard_output, "");

    // An opened and never closed list is malformed YAML, so this run fails while parsing, whereas
    // the one above parsed and failed validation.
    test::write_file(patcher.config(), "app: [\n");
    const auto broken = patcher.run({});
    EXPECT_EQ(broken.status, 1);
    // The report gives the parser's message twice, once in the headline and once as the cause. The
    // dot does not match a line break, so each group holds a single line.
    const std::regex twice("Error: Config error: (.+)\n\nCaused by:\n    (.+)\n");
    std::smatch match;
    // Has to be an ASSERT: the groups read below exist only after a match.
    ASSERT_TRUE(std::regex_match(broken.standard_error, match, twice)) << broken.standard_error;
    EXPECT_EQ(match[1].str(), match[2].str());

    // The defaults with their mirror on a local port that refuses connections.
    test::write_file(patcher.config(),
                     std::regex_replace(default_text(), std::regex("https://patch\\.example\\.com"), "http://127.0.0.1:1"));
    const auto headless = patcher.run({"--headless"}, {{}, {{"NO_COLOR", "1"}}});
    EXPECT_EQ(headless.status, 1);
    // Only the prefix is compared, as the text after it comes from the failed connection.
    EXPECT_EQ(headless.standard_error.rfind("Error: Network error: ", 0), 0U) << headless.standard_error;
    EXPECT_NE(headless.standard_output.find(" INFO zelk_patcher: Starting full patch process\n"), std::string::npos);
    EXPECT_NE(headless.standard_output.find(
                  " WARN zelk_core::downloader: Patch list unavailable at http://127.0.0.1:1/patchlist.txt: Network error: "),
              std::string::npos)
        << headless.standard_output;

    std::string manual_off = default_text();
    // 24 is the length of "allow_manual_patch: true", so exactly that setting is replaced; the two
    // numbers must change together if the key does.
    manual_off.replace(manual_off.find("allow_manual_patch: true"), 24, "allow_manual_patch: false");
    test::write_file(patcher.config(), manual_off);
    // The test never creates patches/one.thor, so the error about disabled patching shows that the
    // setting decides before a missing file can.
    const auto manual = patcher.run({"--headless", "-m", "patches/one.thor"}, {{}, {{"NO_COLOR", "1"}}});
    EXPECT_EQ(manual.status, 1);
    EXPECT_EQ(manual.standard_error, "Error: Patch failed: Manual patching is disabled\n");
    // The log line is printed even though the patch is then refused, so it announces the attempt
    // and not a success.
    EXPECT_NE(manual.standard_output.find(" INFO zelk_patcher: Applying manual patch: patches/one.thor\n"), std::string::npos);
}

TEST(StartupTest, RelativeConfigPathsAreFoundBesideTheExecutable) {
    const InstalledPatcher patcher;
    std::filesystem::create_directory(patcher.folder() / "sub");
    std::string manual_off = default_text();
    manual_off.replace(manual_off.find("allow_manual_patch: true"), 24, "allow_manual_patch: false");
    test::write_file(patcher.folder() / "sub" / "other.yml", manual_off);

    const auto relative = patcher.run({"--headless", "--config", "sub/other.yml", "-m", "x.thor"});
    EXPECT_EQ(relative.standard_error, "Error: Patch failed: Manual patching is disabled\n");

    test::TempDir elsewhere;
    test::write_file(elsewhere / "absolute.yml", manual_off);
    const auto absolute = patcher.run({"--headless", "-c", (elsewhere / "absolute.yml").string(), "-m", "x.thor"});
    EXPECT_EQ(absolute.standard_error, "Error: Patch failed: Manual patching is disabled\n");
    EXPECT_FALSE(std::filesystem::exists(patcher.config()));

    const auto missing_folder = patcher.run({"--headless", "--config", "absent/config.yml"});
    EXPECT_EQ(missing_folder.status, 1);
    const std::string missing_text = "Failed to create a work file for " + (patcher.folder() / "absent" / "config.yml").string() +
                                     ": No such file or directory (os error 2)";
    EXPECT_EQ(missing_folder.standard_error, "Error: IO error: " + missing_text + "\n\nCaused by:\n    " + missing_text + "\n");
    EXPECT_FALSE(std::filesystem::exists(patcher.folder() / "absent"));
}

// The equals sign must not become part of the value. If it did, "=other.yml" would be looked up
// instead of the edited file, and the log would name "=x.thor", which the search below does not
// match.
TEST(StartupTest, ShortOptionsTakeTheirValueAfterAnEqualsSign) {
    const InstalledPatcher patcher;
    std::string manual_off = default_text();
    manual_off.replace(manual_off.find("allow_manual_patch: true"), 24, "allow_manual_patch: false");
    test::write_file(patcher.folder() / "other.yml", manual_off);

    const auto result = patcher.run({"--headless", "-c=other.yml", "-m=x.thor"}, {{}, {{"NO_COLOR", "1"}}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, "Error: Patch failed: Manual patching is disabled\n");
    EXPECT_NE(result.standard_output.find("zelk_patcher: Applying manual patch: x.thor\n"), std::string::npos)
        << result.standard_output;
    EXPECT_FALSE(std::filesystem::exists(patcher.config()));
}

TEST(StartupTest, NoColorChangesOnlyTheColouring) {
    const InstalledPatcher patcher;
    const auto coloured = patcher.run({"--headless"}, {{}, {{"NO_COLOR", std::nullopt}}});
    // Removing the file makes each run a first start again. Otherwise the later runs would lack
    // the warning about the missing configuration, and the outputs could not be compared.
    std::filesystem::remove(patcher.config());
    const auto empty_value = patcher.run({"--headless"}, {{}, {{"NO_COLOR", ""}}});
    std::filesystem::remove(patcher.config());
    // These bytes are not valid UTF-8. Like an unset or empty NO_COLOR, such a value leaves the
    // colours on; of the four runs only "1" turns them off.
    const auto not_text = patcher.run({"--headless"}, {{}, {{"NO_COLOR", "\xff\xfe"}}});
    std::filesystem::remove(patcher.config());
    const auto plain = patcher.run({"--headless"}, {{}, {{"NO_COLOR", "1"}}});

    EXPECT_NE(coloured.standard_output.find("\x1b[33m WARN\x1b[0m"), std::string::npos) << coloured.standard_output;
    EXPECT_NE(empty_value.standard_output.find("\x1b[33m WARN\x1b[0m"), std::string::npos);
    EXPECT_NE(not_text.standard_output.find("\x1b[33m WARN\x1b[0m"), std::string::npos);
    EXPECT_EQ(plain.standard_output.find('\x1b'), std::string::npos) << plain.standard_output;
    const std::regex time_stamp("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z");
    // Colours are stripped from one side and time stamps replaced by "T" on both, so any
    // difference left is one of wording, spacing or order.
    EXPECT_EQ(std::regex_replace(without_colours(coloured.standard_output), time_stamp, "T"),
              std::regex_replace(plain.standard_output, time_stamp, "T"));
    EXPECT_EQ(coloured.standard_error, plain.standard_error);
}

TEST(ResolveConfigPathTest, JoinsRelativePathsToTheExecutablesFolder) {
    // The substituted path is state shared by the whole process, so the last line of the test
    // clears it for the tests that run after this one.
    platform::set_exe_path_for_testing(std::filesystem::path("/opt/zelk/zelk-patcher"));
    EXPECT_EQ(resolve_config_path("config.yml").value(), std::filesystem::path("/opt/zelk/config.yml"));
    EXPECT_EQ(resolve_config_path("sub/c.yml").value(), std::filesystem::path("/opt/zelk/sub/c.yml"));
    EXPECT_EQ(resolve_config_path("/etc/zelk.yml").value(), std::filesystem::path("/etc/zelk.yml"));

    // A bare file name has an empty parent path, so there is no folder to join to and the call
    // must fail instead of falling back to the current folder.
    platform::set_exe_path_for_testing(std::filesystem::path("zelk-patcher"));
    const auto no_folder = resolve_config_path("config.yml");
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(no_folder.error().message, "Failed to get executable directory");
    EXPECT_TRUE(no_folder.error().causes.empty());
    platform::set_exe_path_for_testing(std::nullopt);
}

}  // namespace
}  // namespace zelk::app
