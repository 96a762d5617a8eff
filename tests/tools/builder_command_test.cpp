/*
 * Runs builder commands inside a temporary folder and reads the results back with the parsers from
 * formats, so a change to what is written or to how it is read shows up here. The function under
 * test takes an argument list and a base folder and answers either what it wrote or an error text.
 * A manifest holds several such commands, one per line, which split_manifest_line cuts into words.
 * One test goes through the shell instead, for the exit statuses and the printed output.
 */
#include "lib/builder_command.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "formats/thor_patch.h"
#include "formats/zelk_archive.h"
#include "support/temp_dir.h"

namespace zelk::tools {
namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The manifest is named relative to the base folder, but the paths inside it count from the
// manifest's own folder: `data.grf` lands in `set/`, and `@assets/a.bmp` reads `set/assets/a.bmp`.
TEST(BuilderCommand, ManifestBuildsEachKindRelativeToItsFolder) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "set" / "assets");
    test::write_file(dir / "set" / "assets" / "a.bmp", std::string_view("BMP bytes"));
    // The doubled backslashes are C++ escapes, so the manifest itself holds `data\texture\a.bmp`.
    // After `=` comes the content itself, or `@` and the file to take it from.
    test::write_file(dir / "set" / "manifest.txt", std::string_view(
        "# demo set\n"
        "grf data.grf --version 0x300 'data\\texture\\a.bmp=@assets/a.bmp' \"data\\readme.txt=read me\"\n"
        "\n"
        "thor one.thor --target data.grf data\\new.txt=new remove:data\\old.txt  # merged\n"
        "thor two.thor --client --single game.exe=@assets/a.bmp\n"
        "zelk three.zelk --version 2 a.txt>data\\a.txt=alpha sealed:10:s.bin=opaque\n"));
    auto written = run_builder_command({"manifest", "set/manifest.txt"}, dir.path());
    ASSERT_TRUE(written) << written.error();
    // The comment line and the blank line produce nothing, so six lines give four results.
    EXPECT_EQ(written->size(), 4u);
    EXPECT_TRUE(std::filesystem::exists(dir / "set" / "data.grf"));

    auto one = formats::parse_thor_patch(dir / "set" / "one.thor");
    ASSERT_TRUE(one) << one.error().to_string();
    EXPECT_TRUE(one->merge);
    EXPECT_EQ(one->target_grf_name, "data.grf");
    ASSERT_EQ(one->entries.size(), 2u);
    EXPECT_EQ(one->entries[0].name, "data\\new.txt");
    EXPECT_EQ(text_of(one->entries[0].data), "new");
    // `remove:` turns a name into a removal entry without content. The trailing `# merged` adds no
    // third entry.
    EXPECT_TRUE(one->entries[1].removal);

    auto two = formats::parse_thor_patch(dir / "set" / "two.thor");
    ASSERT_TRUE(two);
    EXPECT_FALSE(two->merge);
    EXPECT_EQ(text_of(two->entries.at(0).data), "BMP bytes");

    auto three = formats::open_zelk_archive(dir / "set" / "three.zelk");
    ASSERT_TRUE(three) << three.error().to_string();
    ASSERT_EQ(three->entries.size(), 2u);
    EXPECT_EQ(three->entries[0].name, "a.txt");
    // `a.txt>data\a.txt=alpha` is cut at `>` into the entry's name and its target, and at `=` into
    // target and content.
    EXPECT_EQ(three->entries[0].target_name, std::optional<std::string>("data\\a.txt"));
    EXPECT_EQ(three->entries[1].name, "s.bin");
    EXPECT_TRUE(three->entries[1].sealed);
    // The size comes from the declaration `sealed:10:`, not from the content: `opaque` has 6
    // bytes, and extraction hands back those 6 unchanged.
    EXPECT_EQ(three->entries[1].original_size, 10u);
    auto contents = formats::extract_entries(*three, {.threads = 1});
    EXPECT_FALSE(contents.error);
    ASSERT_EQ(contents.contents.size(), 2u);
    EXPECT_EQ(text_of(contents.contents[0]), "alpha");
    EXPECT_EQ(text_of(contents.contents[1]), "opaque");
}

// Several cases differ from an accepted command in one point only: `remove:` works for thor but
// not for grf, and `sealed:` works with zelk version 2 but not with version 1.
TEST(BuilderCommand, RefusesWhatItCannotBuild) {
    test::TempDir dir;
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"tar", "x.tar"},
        {"grf", "x.grf", "no-equals-sign"},
        {"grf", "x.grf", "--version", "0x103", "a=b"},
        {"grf", "x.grf", "remove:a"},
        {"thor", "x.thor", "--client", "--target", "d.grf", "a=b"},
        {"thor", "x.thor", "--single", "a=1", "b=2"},
        {"thor", "x.thor", "\xC4\x80=b"},
        {"thor", "x.thor", "--bogus"},
        {"zelk", "x.zelk", "--version", "1", "sealed:4:a=b"},
        {"zelk", "x.zelk", "a=@missing-file"},
        {"manifest", "missing.txt"},
    };
    for (const auto& arguments : cases) {
        auto written = run_builder_command(arguments, dir.path());
        // The first case is empty, so `arguments[0]` may be read only after the check. The
        // argument count helps to tell apart cases of the same kind.
        EXPECT_FALSE(written) << (arguments.empty() ? "<none>" : arguments[0]) << " " << arguments.size();
    }
    test::write_file(dir / "bad.txt", std::string_view("grf ok.grf a=b\nzelk z.zelk 'unclosed\n"));
    auto manifest = run_builder_command({"manifest", "bad.txt"}, dir.path());
    ASSERT_FALSE(manifest);
    EXPECT_NE(manifest.error().find("bad.txt:2: unclosed quote"), std::string::npos) << manifest.error();
}

// The command the demo and the end-to-end tests call: exit statuses and the paths it prints.
TEST(BuilderCommand, TheExecutable) {
    test::TempDir dir;
    std::string builder = std::string(ZELK_BINARY_DIR) + "/tools/zelk-builder";
    ASSERT_TRUE(std::filesystem::exists(builder));
    auto run = [&](const std::string& arguments) {
        // The `cd` makes relative names land in the temporary folder. Each run overwrites
        // `out.txt` with both output streams.
        std::string command = "cd '" + dir.path().string() + "' && '" + builder + "' " + arguments + " > out.txt 2>&1";
        int status = std::system(command.c_str());
        // std::system gives a wait status, not an exit code. A run ended by a signal becomes -1,
        // which matches none of the expected values.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run(""), 2);
    EXPECT_EQ(run("--help"), 0);
    EXPECT_EQ(run("thor p.thor --bogus"), 1);
    EXPECT_EQ(run("thor p.thor --target data.grf 'data\\a.txt=hello'"), 0);
    // This has to follow the successful run directly, before another one replaces `out.txt`. The
    // comparison is exact: the full path and a newline, nothing else on either stream.
    EXPECT_EQ(text_of(test::read_file(dir / "out.txt")), (dir / "p.thor").string() + "\n");
    auto patch = formats::parse_thor_patch(dir / "p.thor");
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->entries.at(0).name, "data\\a.txt");
}

TEST(BuilderCommand, ManifestWords) {
    // A `#` starts a comment only at the beginning of a word, so `f#g` stays whole. Inside double
    // quotes a backslash is an ordinary character.
    EXPECT_EQ(split_manifest_line("  a 'b c'  \"d\\e\" f#g # note").value(),
              (std::vector<std::string>{"a", "b c", "d\\e", "f#g"}));
    // An empty pair of quotes still counts as a word; dropping it would shift the arguments after
    // it.
    EXPECT_EQ(split_manifest_line("x '' y").value(), (std::vector<std::string>{"x", "", "y"}));
    EXPECT_TRUE(split_manifest_line("# only a comment").value().empty());
}

}  // namespace
}  // namespace zelk::tools
