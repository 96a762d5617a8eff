// Hostile servers and themes against the real window: an update-check server that drips its
// answer, a stylesheet that names one picture many times, a layout whose SVG links and
// animations would move the window elsewhere or whose SVG and MathML carry a template, and
// a theme that names resources on the network.

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/fault_server.h"
#include "support/page_object.h"
#include "support/temp_dir.h"
#include "ui/theme_assets.h"

namespace zelk {
namespace {

using nlohmann::json;
using test::AppPage;
using namespace std::chrono_literals;

class HostileThemeWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::automation_built()) GTEST_SKIP() << "built without the automation switch";
    }

    // Waits until the program's log holds `needle` at least `count` times; false when the
    // time runs out.
    static bool log_shows(AppPage& page, const std::string& needle, std::size_t count = 1) {
        for (const auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(100ms)) {
            const std::string log = page.window().log_text();
            std::size_t seen = 0;
            for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++seen;
            if (seen >= count) return true;
        }
        return false;
    }

    core::Config themed(const std::string& css, const std::string& layout) {
        core::Config config = test::window_config(game.path());
        if (!css.empty()) {
            test::write_file(theme / "theme.css", css);
            config.ui.custom_css = (theme / "theme.css").string();
        }
        if (!layout.empty()) {
            test::write_file(theme / "layout.html", layout);
            config.ui.custom_layout = (theme / "layout.html").string();
        }
        return config;
    }

    test::TempDir game;
    test::TempDir theme;
};

constexpr const char* play_section =
    R"(<section><button id="play" data-act="play"><span id="play-label"></span><span id="play-sub"></span></button></section>)";

TEST_F(HostileThemeWindowTest, AnUpdateServerThatDripsItsAnswerHoldsPlayBackOnlyUntilTheChecksLimit) {
    // Two bytes a second: enough for any stall guard, never the end of the document.
    test::RawServer dripping([](test::RawExchange& exchange) {
        if (!exchange.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n")) return;
        while (exchange.send(" ") && exchange.pause(500)) {
        }
    });
    core::Config config = test::window_config(game.path());
    config.updater->enabled = true;
    config.updater->check_url = dripping.url() + "/version.json";
    AppPage::Options options;
    options.arguments = {"--update-check-time-limit-ms", "2000"};
    AppPage page(config, options);
    ASSERT_TRUE(page.started()) << page.failure();
    auto checked = page.wait_for_play_sub("offline");
    ASSERT_TRUE(checked) << checked.error();
    auto usable = page.wait_for_play_enabled();
    ASSERT_TRUE(usable) << usable.error();
    EXPECT_EQ(dripping.requests(), 1);
    EXPECT_TRUE(log_shows(page, "update check failed: Network error:")) << page.window().log_text();
}

TEST_F(HostileThemeWindowTest, AStylesheetNamingOnePictureManyTimesCarriesItOnce) {
    test::write_file(theme / "tile.png", std::string(256 * 1024, 't'));
    std::string css;
    for (int i = 0; i < 200; ++i) css += ".tile-" + std::to_string(i) + "{background-image:url('tile.png')}\n";
    AppPage page(themed(css, ""));
    ASSERT_TRUE(page.started()) << page.failure();
    auto applied = page.wait_for_theme_overlay();
    ASSERT_TRUE(applied) << applied.error();
    const json overlay = page.overlay_size();
    ASSERT_TRUE(overlay.is_array()) << overlay.dump();
    EXPECT_LT(overlay[0].get<std::uint64_t>(), ui::MAX_THEME_STYLESHEET_BYTES);
    EXPECT_LT(overlay[0].get<std::uint64_t>(), 2 * 256 * 1024);
    EXPECT_EQ(overlay[1], 1);
    // The shared picture reaches the elements that name it, through the custom property.
    EXPECT_EQ(page.background_of_class("tile-199").substr(0, 31),
              "url(\"data:image/png;base64,dHR0");
}

TEST_F(HostileThemeWindowTest, SvgLinksAndAnimationsNeverMoveTheWindowAndSvgTemplatesAreCleaned) {
    const std::string layout = std::string(play_section) + R"HTML(
<svg id="logo" width="60" height="60" xmlns:xlink="http://www.w3.org/1999/xlink">
  <a id="xlink-link" xlink:href="elsewhere.html"><rect width="20" height="20"/></a>
  <a id="svg-link" href="elsewhere.html"><rect x="20" width="20" height="20"/></a>
  <a id="moved"><rect x="40" width="20" height="20"/>
    <animateTransform attributeName="href" type="rotate" values="elsewhere.html" dur="1s"/>
    <animateMotion attributeName="xlink:href" values="elsewhere.html" dur="1s"/>
    <set attributeName="href" to="elsewhere.html"/>
  </a>
  <rect id="spinner" y="30" width="10" height="10"><animateTransform attributeName="transform" type="rotate" from="0" to="90" dur="1s"/></rect>
  <template id="svg-template" onclick="document.documentElement.setAttribute('data-ran-svg-template', '')"><rect id="in-svg-template" onmouseover="x()"/></template>
</svg>
<math><template id="math-template" onclick="x()"><mi id="in-math-template" onclick="x()">x</mi></template></math>
)HTML";
    AppPage page(themed("", layout));
    ASSERT_TRUE(page.started()) << page.failure();
    auto ready = page.wait_for_themed_layout();
    ASSERT_TRUE(ready) << ready.error();
    // The SVG and MathML templates are ordinary elements: kept, their handlers gone.
    for (const char* id : {"svg-template", "in-svg-template", "math-template", "in-math-template"})
        EXPECT_EQ(page.has_handlers(id), false) << id << " is missing or has handlers";
    // Of the animations only the one that turns a shape stays.
    EXPECT_EQ(page.kept_animations(),
              json({"transform"}));

    for (const char* link : {"xlink-link", "svg-link", "moved"}) {
        SCOPED_TRACE(link);
        const auto clicked = page.click_shape_in(link);
        ASSERT_TRUE(clicked) << clicked.error();
        EXPECT_EQ(page.location(), "zelk://app/index.html");
    }
    // And the window itself refuses any other address, whoever asks for it.
    for (const std::string address : {"zelk://app/elsewhere.html", "about:blank"}) {
        SCOPED_TRACE(address);
        page.navigate(address);
        EXPECT_TRUE(log_shows(page, "navigation refused: " + address)) << page.window().log_text();
        EXPECT_EQ(page.location(), "zelk://app/index.html");
    }
    EXPECT_EQ(json({page.ran_markers(), page.display()["play"][2]}), json({json::array(), true}));
}

// Pictures (and music and video, which the configuration may name by address) are what the
// page may fetch from the network; stylesheets and fonts of a theme are not.
TEST_F(HostileThemeWindowTest, AThemesStylesheetsAndFontsOnTheNetworkAreNeverFetched) {
    std::mutex mutex;
    std::set<std::string> asked;
    test::FaultServer server([&](httplib::Server& routes) {
        routes.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex);
            asked.insert(request.path);
            response.status = 404;
        });
    });
    const std::string at = server.url();
    const std::string css = "@import url(" + at + "/import.css);\n@font-face{font-family:far;src:url(" + at +
                            "/font.woff)}\n.app{font-family:far}\n";
    const std::string layout = std::string(play_section) + "<link rel=\"stylesheet\" href=\"" + at +
                               "/sheet.css\"><link rel=\"preload\" as=\"font\" href=\"" + at +
                               "/preload.woff\" crossorigin><img id=\"picture\" src=\"" + at + "/picture.png\">";
    AppPage page(themed(css, layout));
    ASSERT_TRUE(page.started()) << page.failure();
    // The picture is asked for, and each of the other four is refused by the page's policy.
    auto pictured = page.wait_for_image_settled("picture");
    ASSERT_TRUE(pictured) << pictured.error();
    EXPECT_TRUE(log_shows(page, "Refused to load", 4)) << page.window().log_text();
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked, std::set<std::string>{"/picture.png"});
}

}  // namespace
}  // namespace zelk
