/*
 * Runs JavaScript expressions in the program's real page through a WindowSession and hands their
 * values to the tests as JSON. wait_for and eval put the same readers in front of the caller's
 * expression, so one expression works in both. wait_for, open_framed_page and save_screenshot
 * return their errors to the caller, while eval and screen record a test failure and answer null,
 * so the test goes on. The dialogs come from a log file on disk, not from the page.
 */
#include "support/page_session.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/config/config_yaml.h"

namespace zelk::test {
namespace {

// Reading helpers the expressions of the tests may use, defined per call so that nothing
// is left behind in the page between calls.
constexpr const char* page_readers =
    "const el = (id) => document.getElementById(id);"
    "const text = (id) => { const e = el(id); return e ? e.textContent : null; };"
    "const cls = (id) => { const e = el(id); return e ? e.className : null; };"
    "const screen = () => JSON.parse(window.zelkScreen());";

// PageSession's dialog_answers is a plain text, so the session's optional is set even when the
// text is empty. The window session therefore passes the dialog switches to the program in every
// PageSession.
WindowSession::Options session_options(const core::Config& config, PageSession::Options options) {
    WindowSession::Options session;
    session.config_yaml = *core::serialize_config_yaml(config);
    session.dialog_answers = std::move(options.dialog_answers);
    session.arguments = std::move(options.arguments);
    session.gtk_settings = std::move(options.gtk_settings);
    session.files = std::move(options.files);
    return session;
}

}  // namespace

PageSession::PageSession(const core::Config& config, Options options)
    : window_(session_options(config, std::move(options))) {}

tl::expected<nlohmann::json, std::string> PageSession::wait_for(const std::string& expression,
                                                                std::chrono::milliseconds limit) {
    // The polling runs inside the page, so the whole wait is one WebDriver call, and setTimeout
    // lets the page's own code run between tries. The expression sits in a function inside try:
    // one that throws because an element is not there yet counts as not yet true, and its error
    // text becomes the last value reported.
    const std::string script = std::string(page_readers) +
                               "const [limit, done] = arguments; const start = Date.now(); let last = null;"
                               "const poll = () => {"
                               "  try { last = (() => (" + expression + "))(); } catch (e) { last = 'threw: ' + e; }"
                               "  if (last && !(typeof last === 'string' && last.startsWith('threw: '))) done({ok: last});"
                               "  else if (Date.now() - start > limit) done({late: last});"
                               "  else setTimeout(poll, 50);"
                               "};"
                               "poll();";
    auto answer = window_.execute_async(script, nlohmann::json::array({limit.count()}));
    // An error here comes from the driver or the script call itself; an expression that stayed
    // false arrives as an answer holding "late".
    if (!answer) return tl::unexpected(answer.error());
    if (answer->contains("ok")) return (*answer)["ok"];
    return tl::unexpected("never true: " + expression + "\nlast value: " + (*answer)["late"].dump() +
                          "\nprogram log:\n" + window_.log_text());
}

nlohmann::json PageSession::eval(const std::string& expression) {
    auto answer = window_.execute(std::string(page_readers) + "return (" + expression + ");");
    if (!answer) {
        // ADD_FAILURE does not end the test. The null returned can still be indexed, so
        // screen()["play"]["sub"] gives null and a failed comparison, not an exception.
        ADD_FAILURE() << expression << ": " << answer.error();
        return nullptr;
    }
    return *answer;
}

nlohmann::json PageSession::screen() {
    const nlohmann::json record = eval("typeof window.zelkScreen === 'function' ? window.zelkScreen() : null");
    if (!record.is_string()) {
        ADD_FAILURE() << "the page offers no screen record";
        return nullptr;
    }
    return nlohmann::json::parse(record.get<std::string>());
}

tl::expected<void, std::string> PageSession::open_framed_page() {
    // The load handler is set before the frame joins the document, so the load event cannot be
    // missed.
    auto framed = window_.execute_async(R"JS(
      const [done] = arguments;
      const frame = document.createElement('iframe');
      frame.style.cssText = 'position:fixed;inset:0;width:100%;height:100%;border:0;z-index:99';
      frame.onload = () => done('loaded');
      frame.src = '/index.html';
      document.body.appendChild(frame);
    )JS");
    if (!framed) return tl::unexpected(framed.error());
    return {};
}

tl::expected<std::filesystem::path, std::string> PageSession::save_screenshot(const std::filesystem::path& relative) {
    auto png = window_.screenshot_png();
    if (!png) return tl::unexpected(png.error());
    const std::filesystem::path file = std::filesystem::path(ZELK_BINARY_DIR) / "test-output" / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    // A file that could not be opened leaves the stream failed, so that case is reported here too.
    if (!out) return tl::unexpected("could not write " + file.string());
    return file;
}

std::vector<nlohmann::json> PageSession::dialogs() const {
    std::vector<nlohmann::json> entries;
    // The log is read afresh on each call. A log that does not exist gives an empty list.
    std::ifstream in(window_.dialog_log_path());
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) entries.push_back(nlohmann::json::parse(line));
    return entries;
}

}  // namespace zelk::test
