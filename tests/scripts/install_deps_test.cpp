// scripts/install-deps run against stand-ins for dpkg-query, apt-get, id and npm that
// write down how they were called, in a copy of the tree whose reference folder the test
// controls: what a plain Debian 12 machine, one with its own Node.js and a finished
// installation each get.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& path) {
    if (!fs::exists(path)) return {};
    auto bytes = test::read_file(path);
    return {bytes.begin(), bytes.end()};
}

void write_program(const fs::path& path, const std::string& body) {
    test::write_file(path, "#!/bin/bash\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

class InstallDepsTest : public ::testing::Test {
protected:
    InstallDepsTest() {
        fs::create_directories(tree / "scripts");
        fs::create_directories(tree / "tools" / "whatwg_reference");
        fs::copy_file(fs::path(ZELK_SOURCE_DIR) / "scripts" / "install-deps", tree / "scripts" / "install-deps");
        fs::create_directories(bin);
        // Only what the script and the stand-ins call is on the PATH: no npm of the machine's.
        for (const char* tool : {"dirname", "grep", "cp"}) fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
        write_program(bin / "id", "echo 0\n");
        // The Korean locale the Windows end-to-end run uses is there already.
        write_program(bin / "locale", "echo C; echo ko_KR.utf8\n");
        // Every package is installed except those named in the file "absent".
        write_program(bin / "dpkg-query",
                      "grep -qx \"${@: -1}\" '" + (tree / "absent").string() + "' 2>/dev/null && exit 1\n"
                      "echo 'install ok installed'\n");
        // Installing npm puts an npm on the PATH, as Debian's package does.
        write_program(bin / "apt-get", "echo \"apt-get $*\" >> '" + calls().string() + "'\n"
                      "if [[ \" $* \" == *' npm '* ]]; then cp '" + (tree / "npm-stand-in").string() + "' '" +
                      (bin / "npm").string() + "'; fi\n");
        write_program(tree / "npm-stand-in", "echo \"npm $*\" >> '" + calls().string() + "'\n");
    }

    fs::path calls() const { return tree / "calls"; }

    test::ProcessResult run() {
        return test::run_process("/bin/bash", {(tree / "scripts" / "install-deps").string()},
                                 {{}, {{"PATH", bin.string()}}});
    }

    test::TempDir tree;
    fs::path bin = tree / "bin";
};

TEST_F(InstallDepsTest, APlainMachineGetsDebiansNodeAndNpmBeforeTheReferences) {
    test::write_file(tree / "absent", "nodejs\nnpm\n");
    auto result = run();
    ASSERT_EQ(result.status, 0) << result.standard_error;
    const std::string reference = (tree / "scripts" / ".." / "tools" / "whatwg_reference").string();
    EXPECT_EQ(text_of(calls()), "apt-get update -qq\n"
                                "apt-get install -y -qq --no-install-recommends nodejs npm\n"
                                "npm ci --prefix " + reference + " --no-audit --no-fund\n");
}

TEST_F(InstallDepsTest, ANodeOfTheMachinesOwnIsKept) {
    fs::copy_file(tree / "npm-stand-in", bin / "npm");
    test::write_file(tree / "absent", "nodejs\nnpm\nhyperfine\n");
    auto result = run();
    ASSERT_EQ(result.status, 0) << result.standard_error;
    auto calls_made = text_of(calls());
    EXPECT_NE(calls_made.find("--no-install-recommends hyperfine\n"), std::string::npos) << calls_made;
    EXPECT_EQ(calls_made.find("nodejs"), std::string::npos) << calls_made;
    EXPECT_NE(calls_made.find("npm ci --prefix"), std::string::npos) << calls_made;
}

TEST_F(InstallDepsTest, AFinishedInstallationDoesNothing) {
    fs::copy_file(tree / "npm-stand-in", bin / "npm");
    for (const char* package : {"text-encoding", "@kayahr/text-encoding"}) {
        const auto folder = tree / "tools" / "whatwg_reference" / "node_modules" / package;
        fs::create_directories(folder);
        test::write_file(folder / "package.json", "{}");
    }
    auto result = run();
    ASSERT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(text_of(calls()), "");
}

}  // namespace
}  // namespace zelk
