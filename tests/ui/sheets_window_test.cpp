// The sheets and start-up flows in the real window: client settings, the manifest check,
// the cache reset with its question, the game folder and manual patch pickers, the first
// run, the self-update messages, and a theme's stylesheet and layout.

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "support/fake_releases.h"
#include "support/nginx_server.h"
#include "support/page_object.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

using nlohmann::json;
using test::AppPage;
using Action = test::AppPage::Action;
using Sheet = test::AppPage::Sheet;

// Drives the real window through its sheets and start-up flows and checks both what the page shows
// and what the back end stored. A test prepares the folders and a config, starts an AppPage on it,
// clicks as a player would, and waits for the page to reach a state before it compares anything,
// since the page answers in its own time. messages() and pickers() split one record, the dialogs
// the window kept, so together they account for each entry in it. Where a text could be left over
// from an earlier step, the test clears it first, or the next wait would be met by the old one.
class SheetsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test here has to ask for
        // the automation switch itself.
        if (!test::automation_built()) GTEST_SKIP() << "built without the automation switch";
    }

    // The messages the window showed, as [title, text, kind].
    static json messages(const AppPage& page) {
        // Starts as an empty array and not as a default json, which is null: tests compare the
        // result with json::array() when no message is expected, and null is not equal to that.
        json shown = json::array();
        for (const json& dialog : page.dialogs())
            if (dialog["dialog"] == "message") shown.push_back({dialog["title"], dialog["text"], dialog["kind"]});
        return shown;
    }
    // Everything in the record that is not a message, as [dialog, title] in the order asked, for
    // example ["folder", "Select Game Directory"]. Two plain strings in braces become a JSON
    // array; an object would need each element to be a pair of its own.
    static json pickers(const AppPage& page) {
        json asked = json::array();
        for (const json& dialog : page.dialogs())
            if (dialog["dialog"] != "message") asked.push_back({dialog["dialog"], dialog["title"]});
        return asked;
    }

    // New for each test, because gtest builds a fixture object per test, but shared by the passes
    // of a loop inside one. A test whose passes must not see each other's files makes a folder of
    // its own.
    test::TempDir game;
};

// Types sizes into the sheet, applies them, and reads them back from the back end; at the end the
// way is reversed, and a stored size has to come back into the fields.
TEST_F(SheetsWindowTest, SettingsApplyReadsWholeNumbersAndFallsBackTo1920By1080) {
    AppPage page(test::window_config(game.path()));
    ASSERT_TRUE(page.started()) << page.failure();
    ASSERT_TRUE(page.click(Action::OpenSettings));
    auto loaded = page.wait_for_settings_loaded();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(page.settings_game_folder(), game.path().string());

    struct Case {
        const char* width;
        const char* height;
        int applied_width;
        int applied_height;
    };
    // Each side falls back by itself: "abc" and an empty text give 1920 x 1080, while "0" x "768"
    // replaces only the width and gives 1920 x 768. The usable size has to stay the last case,
    // because the reload after the loop expects 1280 x 720 to be what is stored.
    for (const Case c : {Case{"abc", "", 1920, 1080}, Case{"0", "768", 1920, 768}, Case{"1280", "720", 1280, 720}}) {
        SCOPED_TRACE(std::string(c.width) + " x " + c.height);
        page.fill_settings(c.width, c.height, true, false);
        ASSERT_TRUE(page.click(Action::ApplySettings));
        auto applied = page.wait_for_settings_hint("Applied to the game folder.");
        ASSERT_TRUE(applied) << applied.error();
        // Asks the back end and not the fields, which would only repeat what was typed. For "abc"
        // the difference shows: the field was given text, the stored width is the number 1920.
        const auto written = page.window().invoke("load_game_settings");
        ASSERT_TRUE(written.ok) << written.error;
        EXPECT_EQ(written.value["resolution_width"], c.applied_width);
        EXPECT_EQ(written.value["resolution_height"], c.applied_height);
        EXPECT_EQ(written.value["fullscreen"], true);
        EXPECT_EQ(written.value["mouse_freedom"], false);
        // The hint reads the same after each apply. Left standing, it would satisfy the next
        // pass's wait before that pass had been applied.
        page.clear_settings_hint();
    }
    // Spoils the width before loading. The last pass typed 1280 and 720 itself, so without this
    // the wait below could succeed with no load at all.
    page.set_settings_width("1");
    ASSERT_TRUE(page.click(Action::LoadSettings));
    auto reloaded = page.wait_for_settings_size("1280", "720");
    EXPECT_TRUE(reloaded) << reloaded.error();
}

// Runs the check twice against one signed manifest: first with two files changed and one absent,
// then with all three put right on disk. The manifest stays as it is, so only the game folder
// accounts for the different results.
TEST_F(SheetsWindowTest, VerificationListsCorruptedFilesBeforeMissingOnes) {
    test::TempDir site;
    test::NginxServer server(site.path());
    const auto pair = test::SigningKeyPair::generate();
    // Checksum and size come from the same content, so an entry describes the file as it should
    // be. Whether it passes is decided by what is written to the game folder further down.
    const auto entry = [](const std::string& path, const std::string& content) {
        return json{{"path", path}, {"checksum", sha256_hex(test::bytes_of(content))}, {"size", content.size()}};
    };
    test::write_file(site / "manifest.json",
                     json{{"files", {entry("data/b.txt", "b"), entry("ok.txt", "ok"), entry("data/gone.txt", "gone"),
                                     entry("a.txt", "a"), entry("data.grf", "not compared")}}}
                         .dump());
    // Signed only after the manifest is written, as the signature has to match the finished file.
    // A change to the entries belongs above this line. The config gets the public half of the same
    // pair.
    pair.sign_file(site / "manifest.json");
    std::filesystem::create_directories(game / "data");
    // Only ok.txt matches its entry. The other two hold "changed", 7 bytes where the manifest
    // lists 1, so size and checksum both differ; data/gone.txt is left out on purpose.
    test::write_file(game / "ok.txt", "ok");
    test::write_file(game / "a.txt", "changed");
    test::write_file(game / "data" / "b.txt", "changed");
    core::Config config = test::window_config(game.path());
    config.patcher.mirrors = {{"Test Mirror", server.url(), 0}};
    config.patcher.signing_public_key = pair.public_key_text();
    AppPage page(config);
    ASSERT_TRUE(page.started()) << page.failure();

    ASSERT_TRUE(page.click(Action::OpenVerify));
    auto exe = page.wait_for_executable_row();
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_EQ(*exe, json({"Missing", "row-val warn", "unavailable"})) << "a missing executable is a warning";

    ASSERT_TRUE(page.click(Action::RunVerify));
    auto first = page.wait_for_verification();
    ASSERT_TRUE(first) << first.error();
    // The manifest names b.txt, ok.txt, gone.txt, a.txt and data.grf in that order. The corrupt
    // files come first and keep their manifest order, so b.txt stands before a.txt, and gone.txt
    // follows although it is listed before a.txt. The total is 4 and not 5: data.grf is absent
    // from the folder too, yet it is neither counted nor reported.
    EXPECT_EQ(*first, json::parse(R"(["1 of 4 file(s) verified · 3 need repatching", "row-val bad",
        [["file bad", "corrupt · data/b.txt"], ["file bad", "corrupt · a.txt"], ["file missing", "missing · data/gone.txt"]]])"));

    test::write_file(game / "a.txt", "a");
    test::write_file(game / "data" / "b.txt", "b");
    test::write_file(game / "data" / "gone.txt", "gone");
    // Without this the wait after the second run could return the first run's summary.
    page.clear_verification_summary();
    ASSERT_TRUE(page.click(Action::RunVerify));
    auto second = page.wait_for_verification();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, json::parse(R"(["4 of 4 file(s) verified · all good", "row-val ok", []])"));
    EXPECT_EQ(page.verification_file_count(), 0);
}

// The reset question is the page's own dialog, styled like the sheets, answered from the
// keyboard: Escape says no and deletes nothing, Enter says yes. The engine's stock box is
// never opened (it would name the page's address and stop the page).
TEST_F(SheetsWindowTest, CacheResetAsksInThePagesOwnDialogAndANoDeletesNothing) {
    // Compared word for word with the text in the page's dialog, blank line included.
    const std::string question = "Reset the patch cache?\n\nEvery patch will be downloaded again.";
    // The box has to lie inside the window at both sizes, one low and wide, the other narrower and
    // taller.
    for (const auto& [width, height] : {std::pair{853, 480}, std::pair{800, 600}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size);
        // Each pass needs its own folder, because the accepted reset at the end of a pass deletes
        // the record that the next one starts from.
        test::TempDir own_game;
        // This file is the witness for both answers: it has to survive the No and be gone after
        // the Yes.
        const auto record = own_game / ".patch_cache" / "applied_patches.txt";
        std::filesystem::create_directories(record.parent_path());
        test::write_file(record, "1-old.thor\n");
        core::Config config = test::window_config(own_game.path());
        config.ui.layout.width = width;
        config.ui.layout.height = height;
        AppPage page(config);
        ASSERT_TRUE(page.started()) << page.failure();
        // Lets the start-up check finish first, so that the "offline" read again after the No is a
        // settled state and not one on its way to something else.
        ASSERT_TRUE(page.wait_for_play_sub("offline"));
        ASSERT_TRUE(page.click(Action::OpenSettings));

        ASSERT_TRUE(page.click(Action::ResetCache));
        auto asked = page.wait_for_question();
        ASSERT_TRUE(asked) << asked.error();
        // The buttons are No and Yes in that order, so a focus of 1, counted from zero, is on Yes.
        // That is why Enter alone accepts further down.
        EXPECT_EQ(*asked, json({{"text", question}, {"buttons", json::parse(R"([["No", true], ["Yes", true]])")}, {"focused", 1},
                                {"inWindow", true}, {"body", "rgb(8, 19, 14)"}, {"overSheet", true}}));
        const auto shot = page.save_screenshot("reset-question/" + size + ".png");
        EXPECT_TRUE(shot) << shot.error();
        EXPECT_FALSE(page.window().answer_prompt(false)) << "no box of the engine's own is open";
        EXPECT_EQ(page.title().is_string(), true) << "the page still answers while it asks";

        ASSERT_TRUE(page.press_escape());
        auto declined = page.wait_for_no_question();
        ASSERT_TRUE(declined) << declined.error();
        EXPECT_EQ(page.sheet_shown(Sheet::Settings), true)
            << "Escape answers the question and leaves the sheet behind it open";
        // The page goes on from an answer in the turn that removes the box, so by now a reset
        // asked for would have been sent; it would show its message before the one of the
        // reset accepted below, which stays the only message.
        EXPECT_EQ(page.display()["play"][1], "offline");
        EXPECT_TRUE(std::filesystem::exists(record)) << "no answer deletes nothing";
        EXPECT_EQ(messages(page), json::array());

        ASSERT_TRUE(page.click(Action::ResetCache));
        ASSERT_TRUE(page.wait_for_question());
        ASSERT_TRUE(page.press_enter());
        // The message comes once the record is gone; the patch check follows it.
        for (int i = 0; i < 200 && messages(page).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The loop above gives up after 200 x 50 ms, ten seconds, without failing by itself. A
        // message that never came is caught by the comparison of messages below.
        EXPECT_FALSE(std::filesystem::exists(record));
        auto checked = page.wait_for_play_sub("offline");
        EXPECT_TRUE(checked) << checked.error();
        EXPECT_EQ(messages(page), json::parse(R"([["Cache reset", "Patch cache cleared.", "info"]])"));
        EXPECT_EQ(page.question_shown(), false);
    }
}

// Outside the patcher the page has no message boxes of the back end: its messages are the
// page's own dialog too, never the engine's alert.
TEST_F(SheetsWindowTest, WithoutTheBridgeMessagesAreThePagesOwnDialog) {
    // The window starts with its back end as usual, and the page is then opened a second time in a
    // frame. The tile "No backend" shows that this second page is up and has found no bridge, so
    // only then is its button clicked.
    AppPage page(test::window_config(game.path()));
    ASSERT_TRUE(page.started()) << page.failure();
    auto framed = page.open_framed_page();
    ASSERT_TRUE(framed) << framed.error();
    ASSERT_TRUE(page.wait_for_framed_tile("No backend"));
    page.click_framed(Action::Setup);
    auto shown = page.wait_for_framed_question();
    ASSERT_TRUE(shown) << shown.error();
    // A single OK, since this box only informs; the reset question offers No and Yes.
    EXPECT_EQ(*shown, json({"Could not open setup", "not running inside the patcher shell", {"OK"}}));
    EXPECT_FALSE(page.window().answer_prompt(true)) << "no box of the engine's own is open";
}

TEST_F(SheetsWindowTest, CancelledPickersStaySilentAndChoicesAreUsed) {
    test::TempDir chosen;
    test::TempDir patches;
    test::write_file(patches / "extra.thor", "patch bytes");
    AppPage::Options options;
    // One line answers one picker, in the order they open, and an empty line is a cancel: cancel,
    // the folder, cancel, the file. The four picker clicks below use them up in turn, so adding,
    // dropping or moving a click shifts each answer after it.
    options.dialog_answers = "\n" + chosen.path().string() + "\n\n" + (patches / "extra.thor").string() + "\n";
    AppPage page(test::window_config(game.path()), options);
    ASSERT_TRUE(page.started()) << page.failure();
    ASSERT_TRUE(page.wait_for_play_sub("offline"));
    ASSERT_TRUE(page.click(Action::OpenSettings));

    ASSERT_TRUE(page.click(Action::PickGameFolder));  // cancelled
    ASSERT_TRUE(page.wait_for_settings_game_folder(game.path().string()));
    ASSERT_TRUE(page.click(Action::PickGameFolder));  // chosen: the check runs again
    auto picked = page.wait_for_settings_game_folder(chosen.path().string());
    ASSERT_TRUE(picked) << picked.error();
    ASSERT_TRUE(page.wait_for_play_sub("offline"));

    page.close_all_sheets();
    // A cancel leaves no message to wait for, so the second click follows directly. That it stayed
    // silent is checked afterwards, by the message list holding one entry only.
    ASSERT_TRUE(page.click(Action::ManualPatch));  // cancelled
    ASSERT_TRUE(page.click(Action::ManualPatch));  // copied into the new game folder
    for (int i = 0; i < 100 && messages(page).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // One message for four pickers: neither cancel says anything, and choosing the game folder
    // says nothing either.
    EXPECT_EQ(messages(page), json::parse(R"([["Manual patch", "Patch file copied into the game folder.", "info"]])"));
    // Cancelled pickers are in the record as well, so the list proves that each of the four clicks
    // really opened one.
    EXPECT_EQ(pickers(page), json::parse(R"([["folder", "Select Game Directory"], ["folder", "Select Game Directory"],
                                             ["file", "Select Patch File"], ["file", "Select Patch File"]])"));
    // The file lands in the folder chosen a moment ago and not in the one from the config, so the
    // choice reached the back end and did not just change the text in the sheet.
    EXPECT_TRUE(std::filesystem::exists(chosen / "extra.thor"));
}

TEST_F(SheetsWindowTest, FirstRunAsksForTheGameFolderAndGoesOnWhenCancelled) {
    // The same start with both answers. The passes may share `game`, since the config no longer
    // names it as the game directory.
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "chosen");
        test::TempDir chosen;
        core::Config config = test::window_config(game.path());
        // An unset game directory is what makes this a first run. With the folder from
        // window_config left in place there would be nothing to ask for.
        config.app.game_directory.reset();
        AppPage::Options options;
        options.dialog_answers = cancelled ? std::string("\n") : chosen.path().string() + "\n";
        AppPage page(config, options);
        ASSERT_TRUE(page.started()) << page.failure();
        // The patch check comes after the welcome and the picker in both passes, so once its
        // result is shown the messages compared below are complete.
        auto went_on = page.wait_for_play_sub("offline");
        ASSERT_TRUE(went_on) << went_on.error();
        json expected = json::array();
        expected.push_back({"First run",
                            "Welcome! Choose your game directory to continue.\n\nThe patcher looks for the client in "
                            "that folder and in its own folder.",
                            "info"});
        if (cancelled)
            expected.push_back({"Setup skipped",
                                "No directory selected. The patcher will look for the game in its own folder.\n\nYou "
                                "can set it later from Settings.",
                                "warning"});
        EXPECT_EQ(messages(page), expected);
        // The picker opens once, also when it was cancelled: the start goes on and does not ask
        // again.
        EXPECT_EQ(pickers(page), json::parse(R"([["folder", "Select Game Directory"]])"));
        // Reads the directory from the back end. After a cancel it has to be null, still unset,
        // and not the patcher's own folder that the message mentions as the place to look.
        const auto directory = page.window().invoke("get_game_directory");
        ASSERT_TRUE(directory.ok) << directory.error;
        EXPECT_EQ(directory.value, cancelled ? json(nullptr) : json(chosen.path().string()));
    }
}

TEST_F(SheetsWindowTest, AnUpdateThatCannotBeInstalledIsReportedAndTheCheckFollows) {
    test::FakeReleases releases;
    // The offered version has to be newer than the running one, or no update would be announced
    // and the test would have nothing to fail on.
    releases.set_check_document(200, test::version_document("1.2.0"));
    core::Config config = test::window_config(game.path());
    config.updater->enabled = true;
    config.updater->check_url = releases.check_url();
    config.updater->github_repo.reset();  // nothing to install from: the installation fails
    AppPage page(config);
    ASSERT_TRUE(page.started()) << page.failure();
    // "offline" is the outcome of the patch check, which runs only after the update attempt is
    // over. Reaching it shows that the failed installation did not stop the start, and by then
    // both messages have been recorded.
    auto checked = page.wait_for_play_sub("offline");
    ASSERT_TRUE(checked) << checked.error();
    const json shown = messages(page);
    // Has to stop the test and not just note the failure: reading a constant json array past its
    // end, as the lines below would with fewer messages, is undefined.
    ASSERT_EQ(shown.size(), 2U) << shown.dump();
    EXPECT_EQ(shown[0], json({"Patcher update",
                              "Patcher version 1.2.0 is available.\n\nIt will be installed now. The patcher restarts "
                              "when it finishes.",
                              "info"}));
    EXPECT_EQ(shown[1][0], "Update failed");
    EXPECT_EQ(shown[1][2], "warning");
    const std::string text = shown[1][1];
    // rfind with position 0 looks for the text at the very start only, so this is a prefix test.
    // The reason that follows is left open; the start and the closing sentence are the fixed
    // parts.
    EXPECT_EQ(text.rfind("Could not install the update: ", 0), 0U) << text;
    const std::string tail = "\n\nThe patcher will continue on the current version.";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

// Loads a stylesheet and a sparse layout together. The page's script has to go on working with the
// ids the layout kept, and do without the others after one warning each.
TEST_F(SheetsWindowTest, ThemeRetintsTheAccentAndItsLayoutReplacesOnlyTheShell) {
    test::TempDir theme;
    test::write_file(theme / "theme.css", ":root { --accent: #ff0000; }\n");
    // A layout that keeps few of the ids the script uses, and carries a script of its own.
    test::write_file(theme / "layout.html",
                     "<header class=\"bar\"><span id=\"brand-name\"></span></header>"
                     "<main class=\"hero\"><h1 id=\"htitle\"></h1><div id=\"news-body\"></div></main>"
                     "<section><button id=\"play\" data-act=\"play\"><span id=\"play-label\"></span></button></section>"
                     "<script>document.title = 'layout script ran';</script>");
    core::Config config = test::window_config(game.path());
    config.ui.custom_css = (theme / "theme.css").string();
    config.ui.custom_layout = (theme / "layout.html").string();
    AppPage page(config);
    ASSERT_TRUE(page.started()) << page.failure();
    // play-label is among the ids the layout kept, so the label arriving here shows that the
    // script got through its start in spite of the absent ones.
    auto labelled = page.wait_for_play_label("Play");
    ASSERT_TRUE(labelled) << labelled.error();
    auto checked = page.wait_for_play_enabled();
    ASSERT_TRUE(checked) << checked.error();

    // The stylesheet is compared as a whole, with its final line break: the theme's text goes into
    // the page unchanged.
    EXPECT_EQ(page.theme_overlay(),
              json({"theme-overlay", ":root { --accent: #ff0000; }\n", "#ff0000", "rgb(219, 238, 230)"}));
    // The light accent is derived from the theme's hue: 66 % red with white, mixed in sRGB.
    EXPECT_EQ(page.light_accent(), "color(srgb 1 0.34 0.34)");

    // The title is the page's own. Had the script inside the layout run, it would read "layout
    // script ran".
    EXPECT_EQ(page.themed_shell(),
              json({true, 0, "Zelk Patcher - Modern RO Patcher", true, 2, true}));
    // Both news lists are filled: the sheet's and the layout's own.
    auto filled = page.wait_for_every_news_list("No news available.");
    EXPECT_TRUE(filled) << filled.error();

    // Each id the layout left out is warned about once, however often the script reached for it.
    const std::string log = page.window().log_text();
    // None of these four ids is in the layout above, so each must have its warning in the log.
    for (const std::string id : {"deploy-status", "c-pct", "gc-state-val", "foot-mirrors"}) {
        const std::string warning = "layout is missing #" + id + " — that part of the UI stays inert";
        std::size_t count = 0;
        // Searches on from one character past each hit until nothing is found. Expecting exactly 1
        // catches both a warning that never came and one repeated at each access.
        for (std::size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) ++count;
        EXPECT_EQ(count, 1U) << id << "\n" << log;
    }
    // The counterpart: htitle is in the layout, so a warning for it would mean that ids are
    // reported whether they are there or not.
    EXPECT_EQ(log.find("layout is missing #htitle"), std::string::npos);
}

// A layout that tries every way markup has to run code or to move the window elsewhere.
// Each trick, if it ran, would leave its name on the document element.
constexpr const char* hostile_layout = R"HTML(
<header class="bar"><span id="brand-name"></span>
  <a id="js-link" href=" java&#9;script:document.documentElement.setAttribute('data-ran-link', '')">link</a>
</header>
<main class="hero"><h1 id="htitle"></h1>
  <img id="bad-img" src="no-such-picture.png" onerror="document.documentElement.setAttribute('data-ran-onerror', '')">
  <details open ontoggle="document.documentElement.setAttribute('data-ran-ontoggle', '')"><summary>s</summary>d</details>
  <iframe srcdoc="<script>parent.document.documentElement.setAttribute('data-ran-srcdoc', '')</script>"></iframe>
  <svg width="10" height="10" onload="document.documentElement.setAttribute('data-ran-svg-onload', '')">
    <script>document.documentElement.setAttribute('data-ran-svg-script', '')</script>
    <a id="svg-link" href="javascript:document.documentElement.setAttribute('data-ran-svg-link', '')"><rect width="10" height="10"/></a>
    <animate attributeName="onend" values="x" dur="1s"/>
  </svg>
  <object data="data:text/html,<script>parent.document.documentElement.setAttribute('data-ran-object', '')</script>"></object>
  <embed src="data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' onload='parent.document.documentElement.setAttribute(&quot;data-ran-embed&quot;, &quot;&quot;)'/>">
  <form id="js-form" action="javascript:document.documentElement.setAttribute('data-ran-form', '')"><button id="js-submit">go</button></form>
  <template><img src="x" onerror="document.documentElement.setAttribute('data-ran-template', '')"></template>
  <base href="https://example.invalid/">
  <link rel="stylesheet" href="data:text/css,%23kept-img%7Boutline:3px%20solid%20rgb(1,2,3)%7D">
  <img id="kept-img" src="data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7" alt="kept">
  <div id="marker" title="javascript: is only a word here" onmouseover="document.documentElement.setAttribute('data-ran-mouse', '')">kept</div>
</main>
<section><button id="play" data-act="play"><span id="play-label"></span></button></section>
)HTML";

// The refresh alone would move the window away before any handler had its chance: the two
// are tried apart.
TEST_F(SheetsWindowTest, ThemeLayoutKeepsNothingThatRunsCodeOrNavigates) {
    // Each pass writes its own theme folder and opens a new window, so a mark left in the first
    // pass cannot show up in the second.
    for (const bool refresh : {false, true}) {
        SCOPED_TRACE(refresh ? "with a refresh" : "handlers");
        test::TempDir theme;
        // A refresh after 0 seconds to about:blank. If it were kept, the page would be gone and
        // the waits below would fail, which is why their messages add the location.
        test::write_file(theme / "layout.html",
                         std::string(hostile_layout) + (refresh ? "<meta http-equiv=\"refresh\" content=\"0;url=about:blank\">" : ""));
        core::Config config = test::window_config(game.path());
        config.ui.custom_layout = (theme / "layout.html").string();
        AppPage page(config);
        ASSERT_TRUE(page.started()) << page.failure();
        auto checked = page.wait_for_play_enabled();
        ASSERT_TRUE(checked) << checked.error() << page.location();
        // This picture is a data URL and needs no server. It has to be settled before its natural
        // width of 1 is compared at the end.
        auto pictured = page.wait_for_image_settled("kept-img");
        ASSERT_TRUE(pictured) << pictured.error() << page.location();
        // Clicks and a hover as the player would make them (a target the driver cannot
        // reach is passed over); once the page has seen each click that reached it and what
        // they queued has run, and the failed picture has settled, any trick that ran has
        // left its mark.
        page.record_clicks();
        // Holds only the targets whose click arrived. Waiting for the others would never end well,
        // as the page does not see a click that was not delivered.
        std::vector<std::string> clicked;
        for (const std::string target : {"js-link", "svg-link", "js-submit", "marker"})
            if (page.click_element(target)) clicked.push_back(target);
        // With no click delivered, the wait below would have nothing to wait for and the absence
        // of marks would prove little.
        EXPECT_FALSE(clicked.empty());
        auto handled = page.wait_for_clicks_handled(clicked);
        ASSERT_TRUE(handled) << handled.error();

        EXPECT_EQ(page.location(), "zelk://app/index.html") << "the refresh did not move the window";
        // Each trick writes an attribute with its own name, such as data-ran-onerror, so a failure
        // tells which one ran.
        EXPECT_EQ(page.ran_markers(), json::array());
        // Stricter than the marks: a trick that was merely not set off, like a link the driver
        // could not reach, leaves no mark, so the elements themselves have to be gone as well.
        EXPECT_EQ(page.code_elements(), 0);
        // The marker's title begins with "javascript:" and is still expected to survive below.
        // What counts is an attribute that can run code, not the word in its text.
        EXPECT_EQ(page.code_attributes(), json::array());
        // The link's address is written with a leading space and a tab inside the scheme. Browsers
        // drop both when they read a URL, so it is still a javascript: address, and comparing the
        // start of the raw text would miss it. The animation counts too, because it aims at a
        // handler attribute, onend.
        EXPECT_EQ(json({!page.attribute("js-link", "href").is_null(), !page.attribute("svg-link", "href").is_null(),
                        !page.attribute("js-form", "action").is_null(), page.kept_animations().size()}),
                  json({false, false, false, 0}));
        // What restyles the shell stays exactly as written.
        EXPECT_EQ(json({page.first_stylesheet_link(), page.attribute("kept-img", "src"), page.natural_width("kept-img"),
                        page.computed_style("kept-img", "outlineColor"), page.attribute("marker", "title"),
                        page.text_of("marker"), page.attribute("bad-img", "src")}),
                  json({"data:text/css,%23kept-img%7Boutline:3px%20solid%20rgb(1,2,3)%7D",
                        "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7", 1,
                        "rgb(1, 2, 3)", "javascript: is only a word here", "kept", "no-such-picture.png"}));
    }
}

}  // namespace
}  // namespace zelk
