#pragma once

// The real window, driven as a player would drive it.
//
// A WindowSession starts, all of its own and stopped by its process ids when it goes:
//   - a private X server (Xvfb with -displayfd, so that parallel tests never share a
//     display number),
//   - WebKitWebDriver on a free port of 127.0.0.1,
//   - the program (a hard link of the built zelk-patcher in a fresh folder, which is its
//     executable and resource folder), started by the driver with --automation.
// The program's standard output and error go to a log file, its exit status to a file.
//
// Usage:
//   test::WindowSession::Options options;
//   options.config_yaml = text;                           // nullopt: the program writes its defaults
//   test::WindowSession window(options);
//   ASSERT_TRUE(window.started()) << window.failure();
//   auto answer = window.invoke("get_progress");          // through window.zelkHost.invoke
//   ASSERT_TRUE(answer.ok) << answer.error;  answer.value is ordered_json
//   auto title = window.execute("return document.title");                   // sync script
//   auto later = window.execute_async("arguments[0](42)");                  // last argument: done
//   auto shown = window.wait_for("return document.querySelector('#x')?.textContent || null");
//                                       // polls until the script answers something but null/false
//   auto rect = window.window_rect();   // outer position and size of the window
//   auto png = window.screenshot_png(); // after two animation frames, so the last change shows
//   window.click("#close");             // a WebDriver element click
//   window.press_key("\uE00C");         // Escape, from the keyboard
//   window.folder();                    // the program's folder: put resource files there
//   window.display();                   // the X display, for X tools (xprop)
//   window.wait_for_exit();             // the exit status once the program has ended
//   window.log_text();                  // what the program wrote so far
// Every call that talks to the driver answers an error text instead of throwing; a test
// that is built without the automation switch should GTEST_SKIP (see automation_built()).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>
#include <tl/expected.hpp>

#include "support/temp_dir.h"

namespace zelk::test {

// True when the program was built with its automation switch (the test build).
bool automation_built();

// One process this harness started, ended by its id (SIGTERM, then SIGKILL).
class StartedProcess {
public:
    StartedProcess() = default;
    explicit StartedProcess(pid_t pid) : pid_(pid) {}
    ~StartedProcess() { stop(); }
    StartedProcess(StartedProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    StartedProcess& operator=(StartedProcess&& other) noexcept;
    pid_t pid() const { return pid_; }
    void stop();

private:
    pid_t pid_ = -1;
};

// A private X server.
class XServer {
public:
    explicit XServer(const std::string& screen = "1280x1024x24");
    bool started() const { return !display_.empty(); }
    const std::string& display() const { return display_; }  // ":N"
    const std::string& failure() const { return failure_; }

private:
    StartedProcess process_;
    std::string display_;
    std::string failure_;
};

class WindowSession {
public:
    struct Options {
        // config.yml beside the program; nullopt lets the program write its defaults.
        std::optional<std::string> config_yaml;
        // Arguments after --automation (--config is not needed: config.yml is beside it).
        std::vector<std::string> arguments;
        // Text for the scripted picker answers (one per line, empty for "cancelled");
        // nullopt leaves the native dialogs in place. Every dialog asked for is written as
        // a JSON line to dialog_log_path().
        std::optional<std::string> dialog_answers;
        std::string screen = "1280x1024x24";
        // The toolkit's settings.ini in the program's own configuration folder (for
        // instance gtk-enable-animations, which the page sees as the wish for reduced motion).
        std::optional<std::string> gtk_settings;
        // Files placed in the program's folder before it starts (relative path, content):
        // the resource files a configuration names.
        std::vector<std::pair<std::filesystem::path, std::string>> files;
        // The program to drive (empty: the built zelk-patcher); it must report the
        // application name "zelk-patcher" to the driver.
        std::filesystem::path program;
    };

    struct InvokeResult {
        bool ok = false;
        nlohmann::ordered_json value;  // the answer, keys in the order the page saw them
        std::string error;             // the rejection text
    };

    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    explicit WindowSession(Options options);
    ~WindowSession();
    WindowSession(const WindowSession&) = delete;
    WindowSession& operator=(const WindowSession&) = delete;

    // Whether the window showed the page with its bridge; else why not.
    bool started() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }

    tl::expected<nlohmann::json, std::string> execute(const std::string& script, nlohmann::json args = nlohmann::json::array());
    // The script gets a `done` callback as its last argument.
    tl::expected<nlohmann::json, std::string> execute_async(const std::string& script,
                                                            nlohmann::json args = nlohmann::json::array());
    // Runs the script until it answers neither null nor false, and gives that answer; an
    // error when the time runs out.
    tl::expected<nlohmann::json, std::string> wait_for(const std::string& script,
                                                       std::chrono::milliseconds limit = std::chrono::seconds(20));
    InvokeResult invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object());
    tl::expected<Rect, std::string> window_rect();
    tl::expected<std::vector<std::uint8_t>, std::string> screenshot_png();
    tl::expected<void, std::string> click(const std::string& css_selector);
    // Presses and releases one key as the player's keyboard would (WebDriver key values:
    // "\uE007" Enter, "\uE00C" Escape), sent to the element that has the focus.
    tl::expected<void, std::string> press_key(const std::string& key);
    // Answers the page's open confirmation (or alert) box, accepting or dismissing it, and
    // gives the box's text.
    tl::expected<std::string, std::string> answer_prompt(bool accept);

    // Ends the WebDriver session (the driver closes the window).
    void quit();
    // The program's exit status once it has ended; nullopt if it has not within the time.
    std::optional<int> wait_for_exit(std::chrono::seconds limit = std::chrono::seconds(20));

    const std::filesystem::path& folder() const { return folder_.path(); }
    // When the driver was asked to start the program, and the program's process id.
    std::chrono::steady_clock::time_point launched_at() const { return launched_at_; }
    pid_t program_pid() const;
    // The private X server's display (":N").
    std::string display() const { return display_ ? display_->display() : std::string(); }
    std::filesystem::path dialog_log_path() const { return folder_ / "dialogs.jsonl"; }
    std::string log_text() const;

private:
    tl::expected<nlohmann::json, std::string> request(const std::string& method, const std::string& path,
                                                      const nlohmann::json& body = nullptr);
    std::string session_path(const std::string& rest) const { return "/session/" + session_ + rest; }

    TempDir folder_;
    std::string failure_;
    std::optional<XServer> display_;
    StartedProcess driver_;
    std::uint16_t port_ = 0;
    std::string session_;
    std::chrono::steady_clock::time_point launched_at_;
};

}  // namespace zelk::test
