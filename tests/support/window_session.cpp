/*
 * Runs the program on a virtual X display and drives its page through WebKitWebDriver's HTTP
 * interface. The constructor works in a fixed order: files in a private folder, display, driver,
 * session, then a wait for the page; a step that fails there sets failure_ and returns. Later page
 * calls all go through request(), which turns protocol errors into texts. The program is started
 * by a shell wrapper, whose files in the folder give its id, its output and its exit status.
 */
#include "support/window_session.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/window_config.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts a program with extra environment variables; `keep_fd` stays open in the child.
pid_t spawn(const std::vector<std::string>& command, const std::vector<std::pair<std::string, std::string>>& environment,
            const fs::path& output, int keep_fd = -1) {
    // execvp wants writable texts, so the command is copied. argv points into these copies, so
    // texts must not change after the pointers are taken.
    std::vector<std::string> texts = command;
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    // The parent leaves here, also with -1 when fork failed; StartedProcess::stop() ignores such
    // an id.
    if (child != 0) return child;
    // Append mode keeps the output of earlier tries when the driver is started again with the same
    // log.
    const int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0) {
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
    }
    const int null_input = ::open("/dev/null", O_RDONLY);
    if (null_input >= 0) ::dup2(null_input, STDIN_FILENO);
    // Descriptors inherited from the test program would otherwise stay open in the child, so a
    // pipe or socket closed by the test would not really be closed. The default keep_fd of -1
    // matches none of them.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keep_fd) ::close(fd);
    // Set after the fork, so the test program's own environment stays as it is. execvp returns
    // only when it fails, and _exit then ends the child without running the test program's exit
    // handlers.
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

// A file that cannot be opened reads as an empty text; program_pid() and log_text() rely on this
// before the program has started.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// waitpid with WNOHANG answers 0 only while a child is still running. When the child has ended,
// the same call collects it, so its id must not be signalled afterwards. It works for children of
// this process, not for the program, which the driver starts.
bool process_alive(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Collects 6 bits per character and emits a byte whenever 8 are there. For "TWFu", T (19) and W
// (22) make 1238 in 12 bits; shifted right by 4 that is 77, "M", and 4 bits stay for the next
// byte. Characters outside the alphabet, such as "=" padding and line breaks, are skipped, and
// bits left at the end are dropped.
std::vector<std::uint8_t> base64_decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const auto value = alphabet.find(c);
        if (value == std::string::npos) continue;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xff));
        }
    }
    return out;
}

// The element reference key of the WebDriver protocol.
constexpr const char* element_key = "element-6066-11e4-a52e-4f735466cecf";

// WebKitWebDriver chooses the port its program's inspector will listen on by binding port 0
// and closing it again; the program binds it a moment later. Two sessions starting at the
// same moment can be handed one port, and the second driver then reaches the first program
// ("WebKitWebContext already has an active automation session"): both tests fail. So the
// sessions of every test program on this machine start one at a time, each holding this
// lock from starting its driver until the driver has reached its program.
class SessionStartLock {
public:
    // A signal can interrupt flock, so it is called again on EINTR. If the file cannot be opened,
    // the start goes ahead without the lock.
    SessionStartLock() : fd_(::open("/tmp/zelk-window-session-start.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~SessionStartLock() {
        // Closing the descriptor releases the lock. The file itself stays, so that later starts
        // lock the same one.
        if (fd_ >= 0) ::close(fd_);
    }
    SessionStartLock(const SessionStartLock&) = delete;
    SessionStartLock& operator=(const SessionStartLock&) = delete;

private:
    int fd_;
};

}  // namespace

// An undefined ZELK_AUTOMATION counts as 0 in #if, so a build without it answers false.
bool automation_built() {
#if ZELK_AUTOMATION
    return true;
#else
    return false;
#endif
}

StartedProcess& StartedProcess::operator=(StartedProcess&& other) noexcept {
    // The process held so far is stopped before its id is overwritten, or it would run on with no
    // owner. Setting the other id to -1 leaves one owner, and the self check keeps an object from
    // stopping its own process.
    if (this != &other) {
        stop();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

// Gives the process 50 waits of 20 ms, about a second, to end after SIGTERM, then sends SIGKILL
// and waits until it is collected, so that no zombie is left. Calling it again does nothing,
// because the id is -1 by then.
void StartedProcess::stop() {
    if (pid_ <= 0) return;
    if (process_alive(pid_)) {
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 50 && process_alive(pid_); ++i) std::this_thread::sleep_for(20ms);
        if (process_alive(pid_)) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    pid_ = -1;
}

XServer::XServer(const std::string& screen) {
    int fds[2];
    if (::pipe(fds) != 0) {
        failure_ = "no pipe for Xvfb";
        return;
    }
    // Xvfb picks a free display itself and writes its number to the pipe, so parallel tests need
    // not agree on one. The parent then closes its own copy of the write end; otherwise read could
    // not report end of file when Xvfb dies.
    const pid_t pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"},
                            {}, "/dev/null", fds[1]);
    ::close(fds[1]);
    process_ = StartedProcess(pid);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Waits in steps of 100 ms, so a dead Xvfb is noticed well before the 20 seconds are over.
        if (::poll(&wait, 1, 100) > 0) {
            char c = 0;
            const ssize_t count = ::read(fds[0], &c, 1);
            // The number ends with a line break: "99\n" becomes display ":99". A count of 0 means
            // that the write end was closed.
            if (count <= 0 || c == '\n') break;
            number += c;
        } else if (!process_alive(pid)) {
            break;
        }
    }
    ::close(fds[0]);
    if (number.empty()) {
        failure_ = "Xvfb did not report a display (is the xvfb package installed?)";
        process_.stop();
        return;
    }
    display_ = ":" + number;
}

// Returns early with failure_ set when a step fails, so the destructor and wait_for_exit() must
// cope with a session that got only part of the way.
WindowSession::WindowSession(Options options) {
    if (!automation_built()) {
        failure_ = "the program was built without its automation switch";
        return;
    }
    const fs::path program = folder_ / "zelk-patcher";
    std::error_code link_error;
    const fs::path built = options.program.empty() ? fs::path(ZELK_PATCHER_EXE) : options.program;
    // A hard link avoids copying the program for each session, but it cannot cross file systems;
    // then the file is copied.
    fs::create_hard_link(built, program, link_error);
    if (link_error) fs::copy_file(built, program);
    if (options.config_yaml) write_file(folder_ / "config.yml", *options.config_yaml);
    // Written after the configuration, so an entry named "config.yml" replaces it.
    for (const auto& [relative, content] : options.files) {
        fs::create_directories((folder_ / relative).parent_path());
        write_file(folder_ / relative, content);
    }

    std::vector<std::string> arguments{"--automation"};
    // Tests whether answers were given, not whether they hold text: an empty text still passes
    // both switches.
    if (options.dialog_answers) {
        write_file(folder_ / "dialog-answers.txt", *options.dialog_answers);
        arguments.insert(arguments.end(), {"--dialog-answers", (folder_ / "dialog-answers.txt").string(),
                                           "--dialog-log", dialog_log_path().string()});
    }
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());

    // The driver starts this wrapper, which keeps the program's output and exit status.
    const fs::path wrapper = folder_ / "run-program";
    // The program runs in the background so that the shell can record its id before waiting for
    // it. The status is written to a temporary name and then renamed, so a reader that sees
    // "exit-status" finds it complete. A program ended by SIGKILL leaves 137, which is 128 + 9.
    write_file(wrapper, "#!/bin/sh\n\"" + program.string() + "\" \"$@\" >>\"" + (folder_ / "program.log").string() +
                            "\" 2>&1 &\nchild=$!\necho $child >\"" + (folder_ / "program.pid").string() +
                            "\"\nwait $child\necho $? >\"" + (folder_ / "exit-status.tmp").string() + "\"\nmv \"" +
                            (folder_ / "exit-status.tmp").string() + "\" \"" + (folder_ / "exit-status").string() +
                            "\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);

    display_.emplace(options.screen);
    if (!display_->started()) {
        failure_ = display_->failure();
        return;
    }
    // GTK reads this file from XDG_CONFIG_HOME, set below, when the program starts, so it must be
    // there before the driver launches anything.
    if (options.gtk_settings) {
        fs::create_directories(folder_ / "xdg-config" / "gtk-3.0");
        write_file(folder_ / "xdg-config" / "gtk-3.0" / "settings.ini", *options.gtk_settings);
    }
    // Handed to the driver, and inherited by the program it launches. The folders lie inside this
    // session's own, so sessions do not share stored data or pick up the user's settings.
    const std::vector<std::pair<std::string, std::string>> environment{
        {"DISPLAY", display_->display()},
        {"NO_COLOR", "1"},
        {"NO_AT_BRIDGE", "1"},
        {"XDG_DATA_HOME", (folder_ / "xdg-data").string()},
        {"XDG_CACHE_HOME", (folder_ / "xdg-cache").string()},
        {"XDG_CONFIG_HOME", (folder_ / "xdg-config").string()},
        // The patch run's download folder.
        {"TMPDIR", (folder_ / "tmp").string()},
    };
    fs::create_directories(folder_ / "tmp");
    {
        // Held in its own block, so the lock is released once the session exists and other tests
        // need not wait for this page to load.
        const SessionStartLock one_start_at_a_time;
        // closed_loopback_port() has released the port by the time the driver binds it, so another
        // program may take it first. Each of the three tries uses a new port.
        for (int attempt = 0; attempt < 3 && session_.empty(); ++attempt) {
            port_ = closed_loopback_port();
            driver_ = StartedProcess(spawn({"WebKitWebDriver", "--port=" + std::to_string(port_), "--host=local"},
                                           environment, folder_ / "driver.log"));
            bool ready = false;
            // Asks up to 100 times with 50 ms between, and gives up early when the driver has
            // ended.
            for (int i = 0; i < 100 && !ready && process_alive(driver_.pid()); ++i) {
                ready = static_cast<bool>(request("GET", "/status"));
                if (!ready) std::this_thread::sleep_for(50ms);
            }
            if (!ready) {
                driver_.stop();
                continue;
            }
            // The binary is the wrapper, not the program; its "$@" passes these arguments on.
            nlohmann::json capabilities = {
                {"capabilities",
                 {{"alwaysMatch",
                   {{"browserName", "zelk-patcher"},
                    {"webkitgtk:browserOptions", {{"binary", wrapper.string()}, {"args", arguments}}}}}}}};
            // Taken just before the request that launches the program, so times measured from here
            // include its start.
            launched_at_ = std::chrono::steady_clock::now();
            auto created = request("POST", "/session", capabilities);
            // A refused session is final, unlike a driver that did not get ready. An answer
            // without a sessionId leaves session_ empty, and the next try replaces the driver.
            if (!created) {
                failure_ = "no WebDriver session: " + created.error();
                return;
            }
            session_ = created->value("sessionId", "");
        }
    }
    if (session_.empty()) {
        failure_ = "WebKitWebDriver did not start (is the webkit2gtk-driver package installed?)";
        return;
    }
    (void)request("POST", session_path("/timeouts"), {{"script", 30000}});
    // The page has loaded once its script has run with the bridge in place.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        // An error from execute counts as not ready yet, since the page may still be loading.
        auto ready = execute("return document.readyState === 'complete' && typeof window.zelkHost === 'object'");
        if (ready && *ready == true) return;
        std::this_thread::sleep_for(5ms);
    }
    failure_ = "the page did not load with its bridge; program log:\n" + log_text();
}

// Closes the session while the driver still runs to pass the request on, gives the program five
// seconds to end, and stops the driver last.
WindowSession::~WindowSession() {
    quit();
    // The program ends when its window closes; if it has not, it is stopped by its id.
    if (!wait_for_exit(5s)) {
        const pid_t pid = program_pid();
        // program_pid() is 0 when no id was written, and kill with 0 would hit the test's own
        // process group.
        if (pid > 0) ::kill(pid, SIGKILL);
    }
    driver_.stop();
}

tl::expected<nlohmann::json, std::string> WindowSession::request(const std::string& method, const std::string& path,
                                                                 const nlohmann::json& body) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5);
    // Longer than the 30 second script timeout set in the constructor, so a script that hangs
    // comes back as the driver's error and not as a lost connection.
    client.set_read_timeout(60);
    // WebDriver expects a JSON object with every POST, so a null body is sent as "{}". GET and
    // DELETE ignore the body.
    httplib::Result result = method == "GET"    ? client.Get(path)
                             : method == "DELETE" ? client.Delete(path)
                                                  : client.Post(path, body.is_null() ? "{}" : body.dump(),
                                                                "application/json");
    if (!result) return tl::unexpected("no answer from WebKitWebDriver to " + method + " " + path);
    // Parsed without exceptions: a reply that is not JSON becomes a discarded value and is
    // reported with its status and text.
    const auto answer = nlohmann::json::parse(result->body, nullptr, false);
    if (answer.is_discarded() || !answer.is_object() || !answer.contains("value"))
        return tl::unexpected("WebDriver answered " + std::to_string(result->status) + ": " + result->body);
    // WebDriver puts its error code and message inside "value", which gives texts such as "no such
    // element: ...".
    if (result->status != 200) {
        const auto& value = answer["value"];
        return tl::unexpected(value.is_object() ? value.value("error", "") + ": " + value.value("message", "")
                                                : result->body);
    }
    return answer["value"];
}

tl::expected<nlohmann::json, std::string> WindowSession::execute(const std::string& script, nlohmann::json args) {
    return request("POST", session_path("/execute/sync"), {{"script", script}, {"args", std::move(args)}});
}

// The driver adds a callback after the given arguments, and the call ends when the script calls it
// with the result. That is why the scripts name done last.
tl::expected<nlohmann::json, std::string> WindowSession::execute_async(const std::string& script, nlohmann::json args) {
    return request("POST", session_path("/execute/async"), {{"script", script}, {"args", std::move(args)}});
}

// Polls from the test's side, one request per try. Only null and false mean "not yet", so 0 or an
// empty text ends the wait as a result, and a script error ends it at once. The script runs at
// least once, even with a limit of zero.
tl::expected<nlohmann::json, std::string> WindowSession::wait_for(const std::string& script,
                                                                  std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto answer = execute(script);
        if (!answer) return answer;
        if (!answer->is_null() && *answer != false) return answer;
        if (std::chrono::steady_clock::now() >= deadline)
            return tl::unexpected("still null or false after the time allowed: " + script);
        std::this_thread::sleep_for(20ms);
    }
}

// Calls the page's bridge and waits for its promise. A result of undefined is sent as null,
// because JSON.stringify would give no text for it, and a rejection that is not a text is marked
// as such.
WindowSession::InvokeResult WindowSession::invoke(const std::string& command, const nlohmann::json& args) {
    // The answer crosses as the page's JSON text, so that its key order survives.
    auto outcome = execute_async(R"(const [command, args, done] = arguments;
window.zelkHost.invoke(command, args).then(
  (value) => done({ok: true, text: JSON.stringify(value === undefined ? null : value)}),
  (error) => done({ok: false, error: typeof error === 'string' ? error : 'not a text: ' + String(error)}));)",
                                 {command, args});
    InvokeResult result;
    if (!outcome) {
        // The prefix tells a failed WebDriver call from an error that the command itself gave.
        result.error = "WebDriver: " + outcome.error();
        return result;
    }
    result.ok = outcome->value("ok", false);
    if (result.ok)
        result.value = nlohmann::ordered_json::parse(outcome->value("text", "null"));
    else
        result.error = outcome->value("error", "");
    return result;
}

tl::expected<WindowSession::Rect, std::string> WindowSession::window_rect() {
    auto value = request("GET", session_path("/window/rect"));
    if (!value) return tl::unexpected(value.error());
    return Rect{value->value("x", 0), value->value("y", 0), value->value("width", 0), value->value("height", 0)};
}

// The first animation callback runs before the changed frame is painted and the second one frame
// later, so the screenshot is requested only after both.
tl::expected<std::vector<std::uint8_t>, std::string> WindowSession::screenshot_png() {
    // A screenshot right after a change can still show the frame before it.
    auto painted = execute_async(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
    if (!painted) return tl::unexpected(painted.error());
    auto value = request("GET", session_path("/screenshot"));
    if (!value) return tl::unexpected(value.error());
    if (!value->is_string()) return tl::unexpected(std::string("screenshot is not a text"));
    return base64_decode(value->get<std::string>());
}

// Finds the first match and clicks it by the reference the driver returned, so an element that is
// missing gives an error and no click.
tl::expected<void, std::string> WindowSession::click(const std::string& css_selector) {
    auto element = request("POST", session_path("/element"), {{"using", "css selector"}, {"value", css_selector}});
    if (!element) return tl::unexpected(element.error());
    if (!element->is_object() || !element->contains(element_key))
        return tl::unexpected("no element for " + css_selector);
    auto clicked = request("POST", session_path("/element/" + (*element)[element_key].get<std::string>() + "/click"));
    if (!clicked) return tl::unexpected(clicked.error());
    return {};
}

// Sends key down and key up as one action sequence, so the key is not left pressed. WebDriver
// writes special keys as private-use characters, for example U+E007 for Enter.
tl::expected<void, std::string> WindowSession::press_key(const std::string& key) {
    const nlohmann::json keys = {{"type", "key"},
                                 {"id", "keyboard"},
                                 {"actions", {{{"type", "keyDown"}, {"value", key}}, {{"type", "keyUp"}, {"value", key}}}}};
    auto pressed = request("POST", session_path("/actions"), {{"actions", {keys}}});
    if (!pressed) return tl::unexpected(pressed.error());
    return {};
}

tl::expected<std::string, std::string> WindowSession::answer_prompt(bool accept) {
    // The text is read first, because the prompt is gone once it has been answered.
    auto text = request("GET", session_path("/alert/text"));
    if (!text) return tl::unexpected(text.error());
    auto answered = request("POST", session_path(accept ? "/alert/accept" : "/alert/dismiss"), nlohmann::json::object());
    if (!answered) return tl::unexpected(answered.error());
    return text->is_string() ? text->get<std::string>() : text->dump();
}

// Clearing session_ makes a second call do nothing, so a test may quit and the destructor call it
// again. The id is cleared even when the request fails.
void WindowSession::quit() {
    if (session_.empty()) return;
    (void)request("DELETE", session_path(""));
    session_.clear();
}

// Watches for the wrapper's status file, since the program is not a child of this process and
// waitpid cannot report on it. Answers nullopt when the time runs out.
std::optional<int> WindowSession::wait_for_exit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const fs::path status_file = folder_ / "exit-status";
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(status_file)) return std::atoi(read_text(status_file).c_str());
        if (!fs::exists(folder_ / "program.pid")) {
            // Never started: nothing to wait for.
            if (session_.empty() && !failure_.empty()) return std::nullopt;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

pid_t WindowSession::program_pid() const {
    // atoi answers 0 for an empty text, so 0 means that no id is known.
    return static_cast<pid_t>(std::atoi(read_text(folder_ / "program.pid").c_str()));
}

std::string WindowSession::log_text() const { return read_text(folder_ / "program.log"); }

}  // namespace zelk::test
