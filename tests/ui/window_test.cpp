// The real window under a private X server, driven through WebKitWebDriver.

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "core/config/config.h"
#include "core/config/config_yaml.h"
#include "support/nginx_server.h"
#include "support/page_object.h"
#include "support/fault_server.h"
#include "support/run_process.h"
#include "support/signing.h"
#include "support/window_session.h"

namespace zelk {
namespace {

using test::WindowSession;
using namespace std::chrono_literals;

WindowSession::Options with_config(const core::Config& config) {
    WindowSession::Options options;
    options.config_yaml = *core::serialize_config_yaml(config);
    return options;
}

// The built-in configuration with every address on a closed loopback port: the page checks
// for patches and asks the servers as soon as it starts, and nothing may leave the machine.
core::Config quiet_defaults() {
    // A function-local static lives until the process ends, so the path stored in the returned
    // config stays valid for its user. All tests that build on quiet_defaults share this one
    // folder.
    static const test::TempDir game;
    core::Config config = test::window_config(game.path());
    // Puts the built-in layout in place of the one from window_config; the tests that expect an
    // 800 x 600 page depend on it.
    config.ui.layout = core::default_config().ui.layout;
    return config;
}

core::Config with_layout(std::uint32_t width, std::uint32_t height) {
    core::Config config = quiet_defaults();
    config.ui.layout.width = width;
    config.ui.layout.height = height;
    return config;
}

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and let the test run on. Use it before a WindowSession is created.
#define SKIP_WITHOUT_AUTOMATION() \
    if (!test::automation_built()) GTEST_SKIP() << "built without the automation switch"

// What xprop reports of the _MOTIF_WM_HINTS (flags, functions, decorations, ...) of the
// toplevel window titled "Kestrin Patcher" with the given size (GTK's hidden leader
// window carries the title too).
std::string motif_hints(const std::string& display, int width, int height) {
    const auto tree = test::run_process("/usr/bin/xwininfo", {"-display", display, "-root", "-tree"});
    // Group 1 captures the window id. The two blanks before the width and the plus sign after the
    // height pin the size, so 800x600 matches neither 1800x600 nor 800x6000.
    const std::regex line("(0x[0-9a-f]+) \"Kestrin Patcher\": \\(.*\\)  " + std::to_string(width) + "x" +
                          std::to_string(height) + "\\+");
    std::smatch found;
    // The text returned here lacks the hint values, so the caller's search fails and prints the
    // whole window tree as its message.
    if (!std::regex_search(tree.standard_output, found, line)) return "no such window in:\n" + tree.standard_output;
    return test::run_process("/usr/bin/xprop", {"-display", display, "-id", found[1], "_MOTIF_WM_HINTS"})
        .standard_output;
}

TEST(WindowTest, ShowsTheEmbeddedPageFramelessCentredAndAnswersThroughTheBridge) {
    SKIP_WITHOUT_AUTOMATION();
    // The built-in layout is 800 x 600.
    WindowSession window(with_config(quiet_defaults()));
    ASSERT_TRUE(window.started()) << window.failure();

    // Asks for everything in one script: the address, the size of the drawing area and the names
    // on the bridge. The names are compared as a list, so their order counts.
    auto page = window.execute("return [location.href, innerWidth, innerHeight, Object.keys(window.zelkHost)]");
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(*page, nlohmann::json::parse(R"(["zelk://app/index.html", 800, 600, ["invoke", "listen", "convertFileSrc"]])"));
    // The expected corner follows from the screen size: (1280 - 800) / 2 = 240 and (1024 - 600) /
    // 2 = 212.
    const auto rect = window.window_rect();
    ASSERT_TRUE(rect) << rect.error();
    // The outer size equals the page's: no title bar, no border. Centred on 1280 x 1024.
    EXPECT_EQ((std::vector<int>{rect->x, rect->y, rect->width, rect->height}), (std::vector<int>{240, 212, 800, 600}));
    // The toplevel titled "Kestrin Patcher": flags 0x2 (decorations given), functions 0,
    // decorations 0.
    const auto hints = motif_hints(window.display(), 800, 600);
    EXPECT_NE(hints.find("= 0x2, 0x0, 0x0"), std::string::npos) << hints;

    const auto config = window.invoke("get_config");
    ASSERT_TRUE(config.ok) << config.error;
    // The section names are collected in the order they arrive and compared as a list. That order
    // is not alphabetical, so the check also needs invoke to keep the members as they were sent;
    // the same goes for the dumped progress below.
    std::vector<std::string> sections;
    for (const auto& item : config.value.items()) sections.push_back(item.key());
    EXPECT_EQ(sections, (std::vector<std::string>{"app", "patcher", "ui", "sso", "updater", "server"}));
    EXPECT_EQ(config.value["ui"]["layout"]["width"], 800);

    const auto progress = window.invoke("get_progress");
    ASSERT_TRUE(progress.ok) << progress.error;
    EXPECT_EQ(progress.value.dump(),
              R"({"current":0,"total":0,"filename":"","bytes_downloaded":0,"bytes_total":0,"status":"Idle"})");
    // What the player sees: the page drawn over the whole window (PNG header: width, height).
    const auto png = window.screenshot_png();
    ASSERT_TRUE(png) << png.error();
    // big_endian reads up to byte 23 without a check of its own, so a shorter image has to end the
    // test here.
    ASSERT_GT(png->size(), 24U);
    // A PNG opens with 8 signature bytes, then the first chunk's 4-byte length and 4-byte type,
    // which puts the width at 16 and the height at 20. A width of 800 is stored as 0, 0, 3, 32,
    // and 3 * 256 + 32 = 800.
    const auto big_endian = [&](std::size_t at) {
        return ((*png)[at] << 24) | ((*png)[at + 1] << 16) | ((*png)[at + 2] << 8) | (*png)[at + 3];
    };
    // Starts at byte 1 because the signature's first byte is not a letter.
    EXPECT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG");
    EXPECT_EQ(big_endian(16), 800);
    EXPECT_EQ(big_endian(20), 600);

    // The button records its click in a data attribute on itself, which a later script reads back.
    // If the click never reached the page, the attribute would be missing and the comparison with
    // "yes" would fail.
    auto button = window.execute(R"(const button = document.createElement('button');
button.id = 'probe';
button.textContent = 'probe';
button.style = 'position: fixed; left: 300px; top: 200px; z-index: 2147483647';  // above the page's own layers
button.onclick = () => { button.dataset.clicked = 'yes'; };
document.body.appendChild(button);
return true;)");
    ASSERT_TRUE(button) << button.error();
    const auto clicked = window.click("#probe");
    ASSERT_TRUE(clicked) << clicked.error();
    auto flag = window.execute("return document.getElementById('probe').dataset.clicked");
    ASSERT_TRUE(flag) << flag.error();
    EXPECT_EQ(*flag, "yes");
    // The page shows what its own call answered: the configured version.
    auto version = test::shown_version(window);
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(*version, "v" + core::default_config().app.version);

    // get_progress answered above, so the second name shows that command names are matched with
    // their case. The error repeats the name as it was given.
    for (const std::string name : {"no_such_command", "Get_Progress"}) {
        const auto unknown = window.invoke(name);
        EXPECT_FALSE(unknown.ok) << name;
        EXPECT_EQ(unknown.error, "command " + name + " not found");
    }
}

TEST(WindowTest, TakesTheLayoutSizeFrom640By400AndKeepsTheBuiltInSizeBelow) {
    SKIP_WITHOUT_AUTOMATION();
    struct Case {
        std::uint32_t width, height;
        int shown_width, shown_height;
        bool logged;
    };
    // 639 is one short of the minimum width. The configured size is then dropped as a whole,
    // height included, and the window opens at 853 x 480. 640 x 400 sits exactly on both limits
    // and is taken as it is, which the log confirms.
    for (const Case& c : {Case{639, 600, 853, 480, false}, Case{640, 400, 640, 400, true}}) {
        WindowSession window(with_config(with_layout(c.width, c.height)));
        ASSERT_TRUE(window.started()) << window.failure();
        const auto rect = window.window_rect();
        ASSERT_TRUE(rect) << rect.error();
        auto inner = window.execute("return [innerWidth, innerHeight]");
        ASSERT_TRUE(inner) << inner.error();
        const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height);
        EXPECT_EQ(*inner, nlohmann::json::array({c.shown_width, c.shown_height})) << label;
        // The division drops the half pixel: (1280 - 853) / 2 gives 213, and (1024 - 480) / 2
        // gives 272. For 640 x 400 the corner is 320, 312.
        EXPECT_EQ((std::vector<int>{rect->x, rect->y, rect->width, rect->height}),
                  (std::vector<int>{(1280 - c.shown_width) / 2, (1024 - c.shown_height) / 2, c.shown_width,
                                    c.shown_height}))
            << label;
        // Comparing the search result with the flag checks both directions: the line must be there
        // for an accepted size and must be missing for a refused one.
        EXPECT_EQ(window.log_text().find("INFO zelk_ui: window sized from config: " + label) != std::string::npos,
                  c.logged)
            << window.log_text();
    }
}

TEST(WindowTest, EventsEmittedByAWorkerReachAListenerBeforeTheCommandAnswers) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir world;
    std::filesystem::create_directories(world / "site");
    std::filesystem::create_directories(world / "client");
    test::NginxServer server(world / "site");
    auto pair = test::SigningKeyPair::generate();
    // A list with nothing but a comment line names no patches, so the run reaches its end without
    // a download and reports just two states. It is signed after it is written, because the
    // signature covers these exact bytes.
    test::write_file(world / "site" / "patchlist.txt", "# nothing to patch\n");
    pair.sign_file(world / "site" / "patchlist.txt");
    core::Config config = quiet_defaults();
    config.app.game_directory = (world / "client").string();
    config.patcher.mirrors = {{"test mirror", server.url(), 0}};
    config.patcher.patch_list_url = server.url() + "/patchlist.txt";
    // The public half of the pair that signed the list, so the run can accept it. A key from
    // another pair would make the run fail before "Patching complete!".
    config.patcher.signing_public_key = pair.public_key_text();
    WindowSession window(with_config(config));
    ASSERT_TRUE(window.started()) << window.failure();

    // The command starts only after listen has resolved, so the first event can't slip past the
    // listener. The list is handed over at the moment the answer arrives; an event delivered after
    // the answer would be missing from it, and that is what proves the order.
    auto outcome = window.execute_async(R"(const done = arguments[0];
const seen = [];
window.zelkHost.listen('patch-progress', (event) => seen.push(JSON.stringify(event))).then((unlisten) =>
  window.zelkHost.invoke('start_patching').then(
    (answer) => { unlisten(); done({answer: JSON.stringify(answer), seen}); },
    (error) => done({error})));)");
    ASSERT_TRUE(outcome) << outcome.error();
    // The answer and the events were turned into text inside the page, so the comparison covers
    // the order of their keys and tells a null answer from an undefined one.
    EXPECT_EQ(*outcome, nlohmann::json::parse(R"({"answer": "null", "seen": [
      "{\"event\":\"patch-progress\",\"payload\":{\"current\":0,\"total\":0,\"filename\":\"\",\"bytes_downloaded\":0,\"bytes_total\":0,\"status\":\"Found 0 patches to download\"}}",
      "{\"event\":\"patch-progress\",\"payload\":{\"current\":0,\"total\":0,\"filename\":\"\",\"bytes_downloaded\":0,\"bytes_total\":0,\"status\":\"Patching complete!\"}}"]})"))
        << window.log_text();
}

TEST(WindowTest, ManyEventsFromAWorkerArriveAllInTheirOrderBeforeTheAnswer) {
    SKIP_WITHOUT_AUTOMATION();
    WindowSession window({});
    ASSERT_TRUE(window.started()) << window.failure();
    // Payload i has to sit at position i, so a lost, doubled or swapped event turns ordered false.
    // The page does the comparison itself and returns a short summary in place of 3000 numbers.
    auto outcome = window.execute_async(R"(const done = arguments[0];
const seen = [];
window.zelkHost.listen('automation-event', (event) => seen.push(event.payload)).then(() =>
  window.zelkHost.invoke('automation_emit_events', {count: 3000}).then(() => {
    let ordered = seen.length === 3000;
    for (let i = 0; ordered && i < seen.length; ++i) ordered = seen[i] === i;
    done({count: seen.length, ordered});
  }, (error) => done({error})));)");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, nlohmann::json::parse(R"({"count": 3000, "ordered": true})"));
}

TEST(WindowTest, OnlyTheAppsOwnPageReachesTheCommands) {
    SKIP_WITHOUT_AUTOMATION();
    WindowSession window(with_config(quiet_defaults()));
    ASSERT_TRUE(window.started()) << window.failure();

    // A frame of another origin gets no bridge, and the message channel it can still see
    // refuses it: it does not know the bridge's token.
    auto framed = window.execute_async(R"(const done = arguments[0];
window.addEventListener('message', (message) => done(message.data));
const frame = document.createElement('iframe');
frame.sandbox = 'allow-scripts';
frame.srcdoc = `<script>
  const report = (result) => parent.postMessage(result, '*');
  const bridge = typeof window.zelkHost;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.zelk;
  if (!channel) report({bridge, channel: false});
  else channel.postMessage(JSON.stringify({token: 'guessed', kind: 'invoke', cmd: 'get_config', args: null})).then(
    (reply) => report({bridge, channel: true, answered: String(reply)}),
    (error) => report({bridge, channel: true, refused: String(error && error.message || error)}));
<\/script>`;
document.body.appendChild(frame);)");
    ASSERT_TRUE(framed) << framed.error();
    EXPECT_EQ(*framed, nlohmann::json::parse(R"({"bridge": "undefined", "channel": true,
                                                  "refused": "bridge message refused: not from the app's page"})"));

    // The channel itself, used without the bridge, is refused too.
    auto direct = window.execute_async(R"(const done = arguments[0];
window.webkit.messageHandlers.zelk.postMessage(JSON.stringify({kind: 'invoke', cmd: 'get_config', args: null})).then(
  (reply) => done('answered ' + reply), (error) => done('refused: ' + String(error && error.message || error)));)");
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(*direct, "refused: bridge message refused: not from the app's page");

    // Navigation away and new windows are refused; the page stays with its bridge.
    auto stayed = window.execute_async(R"(const done = arguments[0];
const opened = window.open('zelk://app/index.html');
setTimeout(() => { location.href = 'http://127.0.0.1:9/elsewhere'; }, 0);
setTimeout(() => done([location.href, typeof window.zelkHost, opened === null]), 700);)");
    ASSERT_TRUE(stayed) << stayed.error();
    EXPECT_EQ(*stayed, nlohmann::json::parse(R"(["zelk://app/index.html", "object", true])"));
}

TEST(WindowTest, ServesEmbeddedFilesAndLocalFilesInScopeWithRanges) {
    SKIP_WITHOUT_AUTOMATION();
    WindowSession window(with_config(quiet_defaults()));
    ASSERT_TRUE(window.started()) << window.failure();
    test::TempDir outside;
    const auto& folder = window.folder();
    std::filesystem::create_directories(folder / "assets" / "folder");
    std::filesystem::create_directories(folder / "images");
    test::write_file(folder / "assets" / "clip.mp3", "0123456789");
    test::write_file(folder / "images" / "logo name.png", "png");
    test::write_file(outside / "secret.txt", "secret");
    // The link has a path inside the assets folder but its target lies outside. The 403 expected
    // for it shows that the target decides, not the path that was asked for.
    std::filesystem::create_symlink(outside / "secret.txt", folder / "assets" / "leak.txt");

    // Fetches all [url, range] pairs and returns [status, type, body] in the order of the
    // requests; a fetch that fails becomes an entry of its own, so the others still come back. A
    // path starting with a slash is requested from the page's own address unless it begins with
    // /tmp, /etc or /work, which go through convertFileSrc. The temporary folders must therefore
    // lie under one of those three.
    const auto fetched = [&](const nlohmann::json& requests) {
        return window.execute_async(R"(const [requests, done] = arguments;
Promise.all(requests.map(([url, range]) =>
  fetch(url.startsWith('/') && !url.startsWith('/tmp') && !url.startsWith('/etc') && !url.startsWith('/work')
          ? url : window.zelkHost.convertFileSrc(url), range ? {headers: {Range: range}} : {}).then(
    async (response) => [response.status, response.headers.get('content-type'), await response.text()],
    (error) => ['failed', String(error)]))).then(done);)",
                                    {requests});
    };
    const std::string root = folder.string();
    // json::array is needed here: a plain list of two-element entries that start with a string
    // would be read as an object. The clip is ten bytes long, so bytes=2-5, with both ends
    // included, gives "2345" with 206, and bytes=20- starts past the end and gives 416. Files
    // outside the scope answer 403 even though they exist, while a folder or a missing name inside
    // it answers 404.
    auto local = fetched(nlohmann::json::array({
        {root + "/assets/clip.mp3", nullptr},
        {root + "/assets/clip.mp3", "bytes=2-5"},
        {root + "/assets/clip.mp3", "bytes=20-"},
        {root + "/images/logo name.png", nullptr},
        {root + "/assets/leak.txt", nullptr},
        {root + "/assets/../../" + outside.path().filename().string() + "/secret.txt", nullptr},
        {outside.path().string() + "/secret.txt", nullptr},
        {root + "/assets/folder", nullptr},
        {root + "/assets/missing.mp3", nullptr},
    }));
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ(*local, nlohmann::json::parse(R"([
      [200, "audio/mpeg", "0123456789"],
      [206, "audio/mpeg", "2345"],
      [416, "text/plain", ""],
      [200, "image/png", "png"],
      [403, "text/plain", ""],
      [403, "text/plain", ""],
      [403, "text/plain", ""],
      [404, "text/plain", ""],
      [404, "text/plain", ""]])"));

    auto embedded = fetched(nlohmann::json::array({{"/app.js", nullptr}, {"/index.html", "bytes=0-14"}, {"/nothing.js", nullptr}}));
    ASSERT_TRUE(embedded) << embedded.error();
    ASSERT_EQ(embedded->size(), 3U) << embedded->dump();
    EXPECT_EQ((*embedded)[0][0], 200);
    EXPECT_EQ((*embedded)[0][1], "text/javascript; charset=utf-8");
    EXPECT_NE((*embedded)[0][2].get<std::string>().find("zelkHost"), std::string::npos);
    // The first bytes served are compared with the page in the source tree, so the program under
    // test has to be built from the same index.html. The range 0-14 includes both ends, hence 15
    // bytes.
    const auto page_bytes = test::read_file(std::filesystem::path(ZELK_SOURCE_DIR) / "ui" / "frontend" / "index.html");
    EXPECT_EQ((*embedded)[1], nlohmann::json::array({206, "text/html; charset=utf-8",
                                                     std::string(page_bytes.begin(), page_bytes.begin() + 15)}));
    EXPECT_EQ((*embedded)[2][0], 404);
}

TEST(WindowTest, ClosingThroughThePageEndsTheProgramWithStatusZeroEvenDuringAPatchRun) {
    SKIP_WITHOUT_AUTOMATION();
    // The patch list never comes: the run's task is still waiting when the window closes.
    std::atomic<bool> asked{false};
    // Both flags are declared before the server, so they are destroyed after it and its handler
    // can use them until the server is gone. If an assertion leaves the test early, closed stays
    // false and the handler's loop ends through stopping() instead.
    std::atomic<bool> closed{false};
    test::FaultServer stalled([&](httplib::Server& http) {
        http.Get("/patchlist.txt", [&](const httplib::Request&, httplib::Response& response) {
            asked = true;
            while (!closed && !stalled.stopping()) std::this_thread::sleep_for(20ms);
            response.set_content("", "text/plain");
        });
    });
    core::Config config = quiet_defaults();
    config.patcher.patch_list_url = stalled.url() + "/patchlist.txt";
    // A fresh key that signs nothing is enough, because the run is held at the download of the
    // list.
    config.patcher.signing_public_key = test::SigningKeyPair::generate().public_key_text();
    WindowSession window(with_config(config));
    ASSERT_TRUE(window.started()) << window.failure();

    // The promise is not returned, so the script answers at once while the patch run goes on in
    // the background.
    auto started = window.execute("window.zelkHost.invoke('start_patching'); return true;");
    ASSERT_TRUE(started) << started.error();
    // Waits at most 500 * 20 ms, about ten seconds, for the request to arrive. The assertion after
    // it makes sure that a run really is under way before the window is closed.
    for (int i = 0; i < 500 && !asked; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(asked);
    // Called once the script's own result is on its way: the window goes at once.
    const auto called =
        window.execute("setTimeout(() => window.zelkHost.invoke('window_close'), 100); return true;");
    ASSERT_TRUE(called) << called.error();
    EXPECT_EQ(window.wait_for_exit(), 0) << window.log_text();
    // Set only after the exit has been checked: until then the server keeps holding its reply, so
    // the program can't have ended because the download did.
    closed = true;
}

TEST(WindowTest, PressingADragRegionMovesTheWindowButItsButtonsDoNot) {
    SKIP_WITHOUT_AUTOMATION();
    // A game folder is configured, so the page asks nothing in a dialog of its own.
    WindowSession window(with_config(quiet_defaults()));
    ASSERT_TRUE(window.started()) << window.failure();
    // The region spans the full width and is 60 pixels high, with a 60 x 60 button in its left
    // corner. Both drags start 30 pixels down, so the horizontal position alone decides which of
    // the two is pressed.
    auto added = window.execute(R"(const region = document.createElement('div');
region.setAttribute('data-drag-region', '');
region.style = 'position: fixed; left: 0; top: 0; width: 100%; height: 60px; z-index: 2147483647; background: #345';
region.innerHTML = '<button style="position: absolute; left: 0; top: 0; width: 60px; height: 60px">x</button>';
document.body.appendChild(region);
return true;)");
    ASSERT_TRUE(added) << added.error();
    const auto before = window.window_rect();
    ASSERT_TRUE(before) << before.error();

    // The real pointer of the X server, pressed, moved by (100, 80) and released.
    const auto drag_from = [&](int x, int y) {
        const auto at = [](int value) { return std::to_string(value); };
        // xdotool works in screen coordinates, which is why the callers add the window's corner;
        // page offsets can be added directly because the window has no frame. The move is made in
        // two halves with pauses between the steps, giving the window time to take the press
        // before the pointer travels and to settle before its position is read.
        return test::run_process("/usr/bin/xdotool",
                                 {"mousemove", at(x), at(y), "sleep", "0.3", "mousedown", "1", "sleep", "0.5",
                                  "mousemove", at(x + 50), at(y + 40), "sleep", "0.2", "mousemove", at(x + 100),
                                  at(y + 80), "sleep", "0.3", "mouseup", "1", "sleep", "0.3"},
                                 {{}, {{"DISPLAY", window.display()}}});
    };
    ASSERT_EQ(drag_from(before->x + 30, before->y + 30).status, 0);  // on the button
    const auto after_button = window.window_rect();
    ASSERT_TRUE(after_button) << after_button.error();
    EXPECT_EQ((std::vector<int>{after_button->x, after_button->y}), (std::vector<int>{before->x, before->y}));

    // 400 is well to the right of the button's edge at 60 and still inside the 800 pixel page. The
    // start is computed from the first position, which holds because the drag on the button left
    // the window where it was.
    ASSERT_EQ(drag_from(before->x + 400, before->y + 30).status, 0);  // on the region itself
    const auto after_region = window.window_rect();
    ASSERT_TRUE(after_region) << after_region.error();
    EXPECT_EQ((std::vector<int>{after_region->x, after_region->y}), (std::vector<int>{before->x + 100, before->y + 80}));
}

TEST(WindowTest, TheTestBuildAnswersNativeDialogsFromItsScriptAndRecordsThem) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir chosen;
    // A game folder is configured, so the page's first-run question takes no answer.
    WindowSession::Options options = with_config(quiet_defaults());
    // The folder dialogs use up one line each, in order, and an empty line stands for a cancelled
    // dialog. The message shown later needs no line.
    options.dialog_answers = chosen.path().string() + "\n\n";  // a folder, then "cancelled"
    WindowSession window(options);
    ASSERT_TRUE(window.started()) << window.failure();

    const auto picked = window.invoke("select_game_directory");
    ASSERT_TRUE(picked.ok) << picked.error;
    EXPECT_EQ(picked.value, chosen.path().string());
    const auto cancelled = window.invoke("select_game_directory");
    // A cancelled dialog reaches the page as a failed command with this text, not as an empty
    // path.
    EXPECT_EQ(cancelled.error, "No directory selected");
    const auto shown = window.invoke("show_message", {{"title", "Verify"}, {"message", "2 files\nbroken"}, {"kind", "warning"}});
    EXPECT_TRUE(shown.ok) << shown.error;

    // The log has one JSON object per line in the order of the dialogs, and the cancelled one is
    // recorded as well. The line break inside the message is written as an escape, so a record
    // never spreads over two lines.
    const auto bytes = test::read_file(window.dialog_log_path());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "{\"dialog\":\"folder\",\"title\":\"Select Game Directory\"}\n"
              "{\"dialog\":\"folder\",\"title\":\"Select Game Directory\"}\n"
              "{\"dialog\":\"message\",\"title\":\"Verify\",\"text\":\"2 files\\nbroken\",\"kind\":\"warning\"}\n");
}

TEST(WindowTest, WithoutADisplayTheProgramEndsWithStatus101) {
    test::TempDir folder;
    // The program runs from a temporary folder that holds nothing but its own copy, so no
    // configuration lies beside it. This test drives no page and so needs no automation build.
    std::filesystem::copy_file(ZELK_PATCHER_EXE, folder / "zelk-patcher");
    // GTK can open a window through X11 or Wayland, so both variables are withheld; with either
    // one still set it might find the display of the machine running the tests.
    const auto result = test::run_process(folder / "zelk-patcher", {},
                                          {folder.path(), {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}});
    EXPECT_EQ(result.status, 101);
    // The whole error output is compared, so the blank after "display" is part of the expected
    // text and has to stay.
    EXPECT_EQ(result.standard_error, "error while running Zelk Patcher: failed to initialize GTK: cannot open display \n");
}

}  // namespace
}  // namespace zelk
