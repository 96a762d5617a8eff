// The page with the texts operators really configure, in the real window at both sizes the
// window is built for: a server name, news titles, a patch-notes title, a mascot's words and
// a sign-in button, from short to far past any sensible length. Whatever the length, the
// window controls stay inside the window and clickable, every text stays in its box, and
// nothing scrolls sideways. Positions and hit-testing are read from the page; a screenshot of
// each case goes to test-output/operator-texts.

#include <gtest/gtest.h>

#include "support/nginx_server.h"
#include "support/page_object.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

using nlohmann::json;
using test::AppPage;
using Action = test::AppPage::Action;

// One set of texts for the page. The name labels the case in test names and screenshot files; it
// stays a valid pointer in copies because the cases give it string literals.
struct Texts {
    const char* name;
    std::string server_name;
    std::string news_title;
    std::string notes_title;
    std::string mascot_message;
};

struct Size {
    int width;
    int height;
};

// gtest names the cases by these rather than by their bytes.
void PrintTo(const Texts& texts, std::ostream* out) { *out << texts.name; }
// Without this, gtest would print the raw bytes of the struct when it describes a parameter.
void PrintTo(const Size& size, std::ostream* out) { *out << size.width << "x" << size.height; }

// Repeats the sentence and cuts it to exactly length characters, wherever that falls. The sentence
// has 61 characters with its closing space, so words(33) ends inside a word, "Harbour festival
// weekend with dou", and words(80) is one full sentence and 19 characters of the next.
std::string words(std::size_t length) {
    const std::string sentence = "Harbour festival weekend with double experience and new maps ";
    std::string text;
    while (text.size() < length) text += sentence;
    text.resize(length);
    return text;
}

const std::vector<Texts>& text_cases() {
    // The "unbroken" case matters beyond its length: a run of W has no space to wrap at and uses a
    // wide letter, so it finds boxes that hold only because ordinary text can break.
    static const std::vector<Texts> cases = {
        {"short", "Zelk Online", "Winter festival", "Winter update", "Welcome back, adventurer!"},
        {"name33", words(33), words(60), words(40), words(100)},
        {"long", words(80), words(300), words(120), words(160)},
        {"unbroken", std::string(120, 'W'), std::string(300, 'W'), std::string(120, 'W'), std::string(160, 'W')},
    };
    return cases;
}

class OperatorTextsWindowTest : public ::testing::TestWithParam<std::tuple<Size, Texts>> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps gtest from running the test body, so no server or window is
        // started.
        if (!test::automation_built()) GTEST_SKIP() << "built without the automation switch";
    }
};

// Copies the bytes by iterator, so zero bytes inside a picture survive.
std::string art(const std::string& name) {
    const auto bytes = test::read_file(std::filesystem::path(ZELK_SOURCE_DIR) / "ui" / "frontend" / "assets" / name);
    return std::string(bytes.begin(), bytes.end());
}

TEST_P(OperatorTextsWindowTest, ControlsStayInTheWindowAndEveryTextInItsBox) {
    const auto& [size, texts] = GetParam();
    const std::string shot = texts.name + std::string("-") + std::to_string(size.width) + "x" +
                             std::to_string(size.height);
    // Declared before the server and the page, so it is destroyed after both and the news file
    // stays in place while they run.
    test::TempDir site;
    test::write_file(site / "news.json",
                     json{{"success", true},
                          {"data",
                           {{{"title", texts.news_title}, {"category", "update"}, {"created_at", "2026-12-02T09:00:00Z"}},
                            {{"title", "Maintenance"}, {"category", "notice"}, {"created_at", "2026-12-01T09:00:00Z"}}}}}
                         .dump());
    test::NginxServer server(site.path());
    test::TempDir game;
    core::Config config = test::window_config(game.path());
    config.ui.layout.width = size.width;
    config.ui.layout.height = size.height;
    config.app.server_name = texts.server_name;
    config.app.version = "2.4.1";
    config.ui.news_feed_url = server.url() + "/news.json";
    config.ui.patch_notes = core::PatchNotes{texts.notes_title, {"Fixed crashes", "New harbour map", "Faster loading"}};
    config.ui.mascot = core::Mascot{"art/mascot.png", texts.mascot_message};
    config.sso->enabled = true;
    AppPage::Options options;
    options.files = {{"art/mascot.png", art("1.png")}};
    AppPage page(config, options);
    ASSERT_TRUE(page.started()) << page.failure();
    // Start-up, the client check, the news and the mascot finish separately. Measuring before all
    // four are done would judge placeholder texts and not the configured ones.
    auto checked = page.wait_for_play_sub("offline");
    ASSERT_TRUE(checked) << checked.error();
    auto client = page.wait_for_client_checked();
    ASSERT_TRUE(client) << client.error();
    auto listed = page.wait_for_news_items(2);
    ASSERT_TRUE(listed) << listed.error();
    auto mascot = page.wait_for_mascot();
    ASSERT_TRUE(mascot) << mascot.error();
    // The expectations below hold for this exact size, so a window that came up with another one
    // ends the test here.
    ASSERT_EQ(page.inner_size(), json({size.width, size.height}));

    // Taken while no sheet is open, since the window controls must be reachable for this report.
    const json fit = page.fit_report();
    const auto main_shot = page.save_screenshot("operator-texts/" + shot + ".png");
    ASSERT_TRUE(main_shot) << main_shot.error();
    // Attaches the screenshot path and the raw report to every failure that follows in this test.
    SCOPED_TRACE(main_shot->string() + "\n" + fit.dump());
    EXPECT_EQ(fit["page"], json({size.width, size.height})) << "the page never scrolls";
    EXPECT_EQ(fit["controls"], json::parse(R"([["open-news", true, true], ["open-settings", true, true],
                                               ["minimize", true, true], ["close", true, true]])"));
    EXPECT_EQ(fit["clientChip"], true) << "the client chip is not pushed out";
    for (const json& chip : fit["chips"]) EXPECT_EQ(chip[1], true) << chip[0] << " is cut";
    EXPECT_EQ(fit["name"], json({true, true, true})) << "the name ends before the chips, which end before News";
    EXPECT_EQ(fit["hero"], json({true, true, true}))
        << "the sign-in button and the ring are whole and clickable, the name above the headline stays in its column";
    EXPECT_EQ(fit["foot"], json({true, true, true})) << "the version stays in view, the brand is cut with an ellipsis";
    EXPECT_EQ(fit["notes"], json({true, true})) << "the notes key stays on one line, the title in its box";
    EXPECT_EQ(fit["mascot"], json({true, true})) << "the bubble is never taller than the mascot";
    EXPECT_EQ(fit["dock"], true);

    ASSERT_TRUE(page.click(Action::OpenNews));
    const json news = page.news_report();
    const auto news_shot = page.save_screenshot("operator-texts/" + shot + "-news.png");
    ASSERT_TRUE(news_shot) << news_shot.error();
    SCOPED_TRACE(news_shot->string() + "\n" + news.dump());
    // Matches the two entries written to news.json, of which only the first carries the title
    // under test.
    EXPECT_EQ(news["count"], 2);
    EXPECT_EQ(news["sideways"], false) << "the news list never scrolls sideways";
    EXPECT_EQ(news["items"], json({true, true})) << "every item stays inside the sheet";
    EXPECT_EQ(news["dates"], json({true, true})) << "the dates stay in view";
    EXPECT_EQ(news["titles"], json({true, true}));
    EXPECT_EQ(news["card"], true);
}

// gtest allows only letters, digits and underscores in a case name, hence the underscore here
// where the screenshot name has a hyphen: "name33_853x480". The names must also be unique, so a
// new entry in text_cases needs its own name.
std::string case_name(const ::testing::TestParamInfo<std::tuple<Size, Texts>>& info) {
    const Size size = std::get<0>(info.param);
    return std::string(std::get<1>(info.param).name) + "_" + std::to_string(size.width) + "x" +
           std::to_string(size.height);
}

// Two sizes by four sets of texts make eight cases, each with its own window.
INSTANTIATE_TEST_SUITE_P(TextsAtBothSizes, OperatorTextsWindowTest,
                         ::testing::Combine(::testing::Values(Size{853, 480}, Size{800, 600}),
                                            ::testing::ValuesIn(text_cases())),
                         case_name);

}  // namespace
}  // namespace zelk
