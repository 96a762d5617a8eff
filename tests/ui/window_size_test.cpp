/*
 * Runs size_main_window against a window that merely notes its calls, and compares those calls and
 * the Info messages with a table of sizes. A side below its minimum, 640 wide or 400 high, must
 * leave both lists empty.
 */
#include "ui/window_size.h"

#include <gtest/gtest.h>

#include "base/log.h"

namespace zelk::ui {
namespace {

// The calls are kept as text in the order they come, so comparing the lists also proves that the
// size is set before the window is centred.
struct RecordingWindow final : MainWindow {
    std::vector<std::string> calls;
    void set_inner_size(WindowSize size) override {
        calls.push_back("size " + std::to_string(size.width) + "x" + std::to_string(size.height));
    }
    void centre() override { calls.push_back("centre"); }
};

TEST(WindowSizeTest, AppliesLayoutsOfAtLeast640By400AndCentresAgain) {
    struct Case {
        std::uint32_t width, height;
        std::vector<std::string> calls;
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases{
        {639, 600, {}, {}},
        {800, 399, {}, {}},
        {0, 0, {}, {}},
        {640, 400, {"size 640x400", "centre"}, {"window sized from config: 640x400"}},
        {800, 600, {"size 800x600", "centre"}, {"window sized from config: 800x600"}},
        // Beyond what the toolkit's int takes: cut, never negative; the log keeps the values.
        {4294967295U, 2147483648U, {"size 32767x32767", "centre"}, {"window sized from config: 4294967295x2147483648"}},
    };
    for (const auto& c : cases) {
        // A new capture and a new window for each case, so nothing carries over into the next.
        log::Capture capture;
        RecordingWindow window;
        size_main_window(c.width, c.height, &window);
        EXPECT_EQ(window.calls, c.calls) << c.width << "x" << c.height;
        EXPECT_EQ(capture.messages(log::Level::Info, "zelk_ui"), c.logged);
    }
    // No window: nothing happens, nothing is logged.
    log::Capture capture;
    size_main_window(640, 400, nullptr);
    EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace zelk::ui
