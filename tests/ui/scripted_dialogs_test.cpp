/*
 * Checks that scripted dialogs take their answers from a file and write a record of each dialog
 * shown, and that without the two files they do not count as scripted.
 */
#include "ui/scripted_dialogs.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zelk::ui {
namespace {

TEST(ScriptedDialogsTest, PickersTakeTheAnswersInOrderAndEveryDialogIsRecorded) {
    test::TempDir dir;
    // One answer per line. The empty second line is an answer too: it cancels the first file
    // picker, and the path after it goes to the second.
    test::write_file(dir / "answers.txt", "/games/one\n\n/patches/x.thor");
    ScriptedDialogs dialogs(dir / "answers.txt", dir / "record.jsonl");
    ASSERT_TRUE(dialogs.scripted());
    const FileFilter filter{"Patch Files", {"thor", "zgp"}};
    EXPECT_EQ(dialogs.pick_folder("Select Game Directory"), std::filesystem::path("/games/one"));
    EXPECT_EQ(dialogs.pick_file("Select Patch File", filter), std::nullopt);
    EXPECT_EQ(dialogs.pick_file("Select Patch File", filter), std::filesystem::path("/patches/x.thor"));
    dialogs.show_message("Title", "line \"one\"\nline two", MessageKind::Error);
    EXPECT_EQ(dialogs.pick_folder("Again"), std::nullopt);  // no answer left: cancelled

    const auto bytes = test::read_file(dir / "record.jsonl");
    // One JSON object per line in call order, cancelled pickers included. The line break inside
    // the message text stays escaped, so a record never spreads over two lines.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              R"({"dialog":"folder","title":"Select Game Directory"}
{"dialog":"file","title":"Select Patch File","filter":{"name":"Patch Files","extensions":["thor","zgp"]}}
{"dialog":"file","title":"Select Patch File","filter":{"name":"Patch Files","extensions":["thor","zgp"]}}
{"dialog":"message","title":"Title","text":"line \"one\"\nline two","kind":"error"}
{"dialog":"folder","title":"Again"}
)");
    EXPECT_FALSE(ScriptedDialogs(std::nullopt, std::nullopt).scripted());
}

}  // namespace
}  // namespace zelk::ui
