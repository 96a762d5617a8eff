#pragma once

// The page in the real window, with the few readers its tests share.
//
//   auto config = test::window_config(game_folder);   // 853 x 480, nothing off loopback
//   test::PageSession page(config);
//   ASSERT_TRUE(page.started()) << page.failure();
//   auto shown = page.wait_for("screen().play.sub === 'offline'");  // a page expression
//   EXPECT_EQ(page.screen()["play"]["sub"], "offline");             // the screen record
//   page.dialogs();                                                 // dialogs asked for
// Tests reach the page through AppPage (support/page_object.h), which names its parts.
//   page.save_screenshot("suite/shown.png");          // into build/.../test-output

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/config/config.h"
#include "support/window_config.h"
#include "support/window_session.h"

namespace zelk::test {

class PageSession {
public:
    struct Options {
        // Scripted picker answers (one per line, empty for "cancelled"); message boxes are
        // recorded and closed at once.
        std::string dialog_answers;
        std::vector<std::string> arguments;
        std::optional<std::string> gtk_settings;
        std::vector<std::pair<std::filesystem::path, std::string>> files;
    };

    explicit PageSession(const core::Config& config, Options options);
    explicit PageSession(const core::Config& config) : PageSession(config, Options{}) {}

    bool started() const { return window_.started(); }
    const std::string& failure() const { return window_.failure(); }
    WindowSession& window() { return window_; }
    const WindowSession& window() const { return window_; }

    // Evaluates the page expression every 50 ms until it is truthy and answers its value;
    // an error naming the expression, the last value and the program's log once `limit` has
    // passed. In the expression, text(id) and cls(id) read an element's text and classes.
    tl::expected<nlohmann::json, std::string> wait_for(const std::string& expression,
                                                       std::chrono::milliseconds limit = std::chrono::seconds(45));
    // The expression's value now (null when it throws; the error is then a test failure).
    nlohmann::json eval(const std::string& expression);

    // The page's screen record (its fields are listed at the top of ui/frontend/screen.mjs),
    // read in one call; null, and a test failure, when the page offers none. In expressions,
    // screen() reads the same record.
    nlohmann::json screen();

    // Loads the page a second time in a frame over the whole window, where the bridge is not
    // defined (it is the top frame's only): the page as opened outside the patcher. In
    // expressions, framed_document names that page's document.
    tl::expected<void, std::string> open_framed_page();
    static constexpr const char* framed_document = "document.querySelector('iframe').contentDocument";

    // A screenshot of the window, written to test-output/<relative> in the build folder
    // (folders made as needed); answers the file's path, or why there is none.
    tl::expected<std::filesystem::path, std::string> save_screenshot(const std::filesystem::path& relative);

    // The dialogs the program was asked for, in order, as the window recorded them.
    std::vector<nlohmann::json> dialogs() const;

private:
    WindowSession window_;
};

}  // namespace zelk::test
