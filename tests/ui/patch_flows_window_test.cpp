// The big button in the real window: the patch check and its three outcomes, a patch run
// with its byte-accurate progress, a failed run and its Retry, one run for a double click,
// and the launch that fails. The mirror is a loopback server of our own that can hold a
// file half way or refuse it once.

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "lib/grf_builder.h"
#include "lib/thor_builder.h"
#include "support/fault_server.h"
#include "support/page_object.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

using nlohmann::json;
using test::AppPage;
using Action = test::AppPage::Action;

// A mirror serving a signed patch list and its patches from memory. A file can be held
// (its HEAD waits, or its GET stops after half the bytes) until release(), or refused once.
class PatchSite {
public:
    enum class Hold { None, Head, Half };

    PatchSite() : server_([this](httplib::Server& s) { routes(s); }) {}
    ~PatchSite() { release(); }

    std::string url() const { return server_.url(); }
    const test::SigningKeyPair& key() const { return key_; }

    // Adds a patch (a client-folder THOR writing `entry` with `size` bytes) and signs the
    // list of all patches added so far, in that order.
    std::string add_patch(const std::string& name, std::size_t size) {
        // Noise, so that the patch is about as large as its content.
        std::mt19937 noise(static_cast<unsigned>(size));
        std::string content(size, '\0');
        for (char& byte : content) byte = static_cast<char>(noise());
        auto bytes = tools::ThorBuilder::client_folder().add_file(name + ".txt", content).build();
        EXPECT_TRUE(bytes) << bytes.error();
        const std::lock_guard lock(mutex_);
        files_[name] = *bytes;
        order_.push_back(name);
        list_ = "# test mirror\n";
        for (const std::string& each : order_)
            list_ += each + " " + sha256_hex(files_[each]) + " " + std::to_string(files_[each].size()) + "\n";
        signature_ = key_.sign(list_);
        return name;
    }
    void unsign() {
        const std::lock_guard lock(mutex_);
        signature_.clear();
    }

    void hold(const std::string& name, Hold how) {
        const std::lock_guard lock(mutex_);
        holds_[name] = how;
    }
    void refuse_once(const std::string& name) {
        const std::lock_guard lock(mutex_);
        refusals_[name] = 1;
    }
    void release(const std::string& name) {
        {
            const std::lock_guard lock(mutex_);
            holds_.erase(name);
        }
        released_.notify_all();
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            holds_.clear();
        }
        released_.notify_all();
    }
    std::size_t size_of(const std::string& name) {
        const std::lock_guard lock(mutex_);
        return files_[name].size();
    }
    // GET requests that were answered with the file, by name.
    int downloads(const std::string& name) {
        const std::lock_guard lock(mutex_);
        return downloads_[name];
    }

private:
    void wait_while_held(const std::string& name, Hold how) {
        std::unique_lock lock(mutex_);
        released_.wait_for(lock, std::chrono::seconds(60), [&] {
            const auto held = holds_.find(name);
            return held == holds_.end() || held->second != how || server_.stopping();
        });
    }

    void routes(httplib::Server& s) {
        s.Get("/patchlist.txt", [this](const httplib::Request&, httplib::Response& res) {
            const std::lock_guard lock(mutex_);
            res.set_content(list_, "text/plain");
        });
        s.Get("/patchlist.txt.sig", [this](const httplib::Request&, httplib::Response& res) {
            const std::lock_guard lock(mutex_);
            if (signature_.empty()) res.status = 404;
            else res.set_content(signature_, "text/plain");
        });
        s.Get("/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[1];
            const bool head = req.method == "HEAD";
            if (head) wait_while_held(name, Hold::Head);
            std::vector<std::uint8_t> body;
            {
                const std::lock_guard lock(mutex_);
                const auto file = files_.find(name);
                if (file == files_.end() || refusals_[name] > 0) {
                    if (file != files_.end()) --refusals_[name];
                    res.status = 404;
                    return;
                }
                body = file->second;
                if (!head) ++downloads_[name];
            }
            const std::size_t half = body.size() / 2;
            res.set_content_provider(
                body.size(), "application/octet-stream",
                [this, name, half, body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    if (offset == half) wait_while_held(name, Hold::Half);
                    bool held = false;
                    {
                        const std::lock_guard lock(mutex_);
                        const auto found = holds_.find(name);
                        held = found != holds_.end() && found->second == Hold::Half;
                    }
                    // The downloader reports when a piece arrives 150 ms after its last report:
                    // the last piece before the halfway point comes late, so that it is reported.
                    const std::size_t last_piece = half > tail_piece ? half - tail_piece : 0;
                    std::size_t end = std::min(body.size(), offset + length);
                    if (held && offset < last_piece) end = last_piece;
                    else if (held && offset < half) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                        end = half;
                    }
                    return sink.write(reinterpret_cast<const char*>(body.data() + offset), end - offset);
                });
        });
    }

    static constexpr std::size_t tail_piece = 1024;
    std::mutex mutex_;
    std::condition_variable released_;
    test::SigningKeyPair key_ = test::SigningKeyPair::generate();
    std::map<std::string, std::vector<std::uint8_t>> files_;
    std::vector<std::string> order_;
    std::string list_ = "# test mirror\n";
    std::string signature_;
    std::map<std::string, Hold> holds_;
    std::map<std::string, int> refusals_;
    std::map<std::string, int> downloads_;
    test::FaultServer server_;  // last: it starts once everything above exists, and stops first
};

class PatchFlowsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::automation_built()) GTEST_SKIP() << "built without the automation switch";
        ASSERT_TRUE(tools::GrfBuilder().add_file("data\\readme.txt", "version 1").write(game / "data.grf"));
    }

    core::Config config() const {
        core::Config c = test::window_config(game.path());
        c.patcher.mirrors = {{"Test Mirror", site.url(), 0}};
        c.patcher.patch_list_url = site.url() + "/patchlist.txt";
        c.patcher.signing_public_key = site.key().public_key_text();
        return c;
    }

    std::vector<std::string> applied() const {
        std::vector<std::string> names;
        std::ifstream in(game / ".patch_cache" / "applied_patches.txt");
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) names.push_back(line);
        return names;
    }

    test::TempDir game;
    PatchSite site;
};

json up_to_date_display(const std::string& version) {
    return {{"title", "Ready to<br><b>launch</b>"}, {"tile", "Up to date"}, {"play", {"Play", "up to date", true}},
            {"status", "Game is up to date."}, {"core", {"100", "%", "up to date", 100}}, {"filled", 24},
            {"pulsing", -1}, {"right", {"Version", version}}};
}

json available_display(int count, const std::string& version) {
    const std::string patches = std::to_string(count) + (count == 1 ? " patch" : " patches");
    return {{"title", "Update<br><b>available</b>"}, {"tile", patches}, {"play", {"Update", patches, true}},
            {"status", std::to_string(count) + (count == 1 ? " patch" : " patches") + " ready to download"},
            {"core", {std::to_string(count), "", count == 1 ? "patch to apply" : "patches to apply", 0}},
            {"filled", 0}, {"pulsing", -1}, {"right", {"Version", version}}};
}

TEST_F(PatchFlowsWindowTest, CheckOutcomesSetTheDisplayAndPlay) {
    struct Case {
        const char* name;
        int patches;
        bool signed_list;
    };
    for (const Case c : {Case{"nothing pending", 0, true}, Case{"one patch", 1, true}, Case{"three patches", 3, true},
                         Case{"a list without signature", 1, false}}) {
        SCOPED_TRACE(c.name);
        PatchSite own_site;
        test::TempDir own_game;
        ASSERT_TRUE(tools::GrfBuilder().add_file("data\\readme.txt", "v1").write(own_game / "data.grf"));
        for (int i = 0; i < c.patches; ++i) own_site.add_patch("p" + std::to_string(i) + ".thor", 100);
        if (c.patches == 0) {
            // An empty list, signed: the list of one patch that the applied record already names.
            own_site.add_patch("done.thor", 10);
            std::filesystem::create_directories(own_game / ".patch_cache");
            test::write_file(own_game / ".patch_cache" / "applied_patches.txt", "done.thor\n");
        }
        if (!c.signed_list) own_site.unsign();
        core::Config config = test::window_config(own_game.path());
        config.patcher.mirrors = {{"Test Mirror", own_site.url(), 0}};
        config.patcher.patch_list_url = own_site.url() + "/patchlist.txt";
        config.patcher.signing_public_key = own_site.key().public_key_text();
        AppPage page(config);
        ASSERT_TRUE(page.started()) << page.failure();
        auto settled = page.wait_for_play_enabled();
        ASSERT_TRUE(settled) << settled.error();
        json shown = page.display();
        EXPECT_EQ(page.painted_display(), shown) << "the page shows the record it keeps";
        EXPECT_EQ(page.status_dot_tone(), c.signed_list ? "--ok" : "--warn") << "a failed check is not shown as success";
        if (!c.signed_list) {
            const std::string checked = shown["status"];
            EXPECT_EQ(checked.rfind("Update check failed — ", 0), 0U) << checked;
            EXPECT_EQ(shown["tile"], "Offline");
            EXPECT_EQ(shown["play"], json({"Play", "offline", true}));
            EXPECT_EQ(shown["core"], json({"·", "", "offline", 0}));
            EXPECT_EQ(shown["filled"], 0);
            // Play starts the game even so; without a client in the folders the start fails,
            // and Play is usable again at once.
            ASSERT_TRUE(page.click(Action::Play));
            auto failed = page.wait_for_play_sub("failed");
            ASSERT_TRUE(failed) << failed.error();
            shown = page.display();
            EXPECT_EQ(shown["play"], json({"Play", "failed", true}));
            EXPECT_EQ(page.status_dot_tone(), "--bad");
            const std::string status = shown["status"];
            EXPECT_EQ(status.rfind("Launch failed — ", 0), 0U) << status;
            const auto dialogs = page.dialogs();
            ASSERT_FALSE(dialogs.empty());
            EXPECT_EQ(dialogs.back(), json({{"dialog", "message"}, {"title", "Could not launch the game"},
                                            {"text", status.substr(std::string("Launch failed — ").size())},
                                            {"kind", "error"}}))
                << "the message shows the back end's text unchanged";
        } else if (c.patches == 0) {
            EXPECT_EQ(shown, up_to_date_display("v1.0.0"));
        } else {
            EXPECT_EQ(shown, available_display(c.patches, "v1.0.0"));
        }
    }
}

TEST_F(PatchFlowsWindowTest, RunShowsEveryEventFromTheFirstAndByteAccurateProgress) {
    const std::vector<std::string> names = {site.add_patch("1-maps.thor", 20000), site.add_patch("2-sprites.thor", 30000),
                                            site.add_patch("3-sounds.thor", 20000), site.add_patch("4-texts.thor", 20000)};
    site.hold(names[0], PatchSite::Hold::Head);
    site.hold(names[1], PatchSite::Hold::Half);
    AppPage page(config());
    ASSERT_TRUE(page.started()) << page.failure();
    ASSERT_TRUE(page.wait_for_play_label("Update"));
    ASSERT_TRUE(page.click(Action::Play));

    // The first patch has not started downloading: what the status line shows now came with
    // the run's first events, which only a subscription made before the run can have seen.
    auto first = page.wait_for_status_other_than("Preparing…");
    ASSERT_TRUE(first) << first.error();
    EXPECT_NE(first->get<std::string>().find('4'), std::string::npos) << *first;
    EXPECT_EQ(page.play_and_headline(),
              json({"Updating", "0 / 4", true, "Updatingclient…"}));
    site.release(names[0]);

    // Half of the second of four: round(25 + 12.5) = 38 %, 9 of 24 segments, the 10th pulsing.
    auto half = page.wait_for_core_figure("38");
    ASSERT_TRUE(half) << half.error() << page.display().dump();
    // Both figures lie between 10 and 100 KB, shown with one decimal.
    const std::size_t size = site.size_of(names[1]);
    ASSERT_TRUE(size > 2 * 10 * 1024 && size < 100 * 1024) << size;
    char half_of[64];
    std::snprintf(half_of, sizeof half_of, "%.1f KB / %.1f KB", static_cast<double>(size / 2) / 1024,
                  static_cast<double>(size) / 1024);
    EXPECT_EQ(page.painted_display(), page.display());
    EXPECT_EQ(page.display(),
              json({{"title", "Updating<br><b>client…</b>"}, {"tile", "Updating"}, {"play", {"Updating", "2 / 4", false}},
                    {"status", "Patch 2/4: " + names[1]}, {"core", {"38", "%", "updating", 38}}, {"filled", 9},
                    {"pulsing", 9}, {"right", {"Downloaded", half_of}}}));
    EXPECT_EQ(page.locus_name(), names[1]);

    // A record without a byte total, handed to the page the way the host delivers events:
    // the figure is a dash and the file counts at 0 %.
    page.deliver_progress({{"current", 3}, {"total", 4}, {"filename", "x.thor"}, {"bytes_downloaded", 500},
                           {"bytes_total", 0}, {"status", ""}});
    EXPECT_EQ(page.progress_figures(),
              json({"50", "—", "Working…", "3 / 4"}));
    // A record without a file name: the locus does not keep the name of the event before it
    // beside this one's status and figures.
    page.deliver_progress({{"current", 3}, {"total", 4}, {"filename", ""}, {"bytes_downloaded", 0},
                           {"bytes_total", 0}, {"status", "Checking"}});
    EXPECT_EQ(page.locus_and_status(),
              json({"Test Mirror", "Checking", "3 / 4"}));

    site.release();
    auto done = page.wait_for_tile("Up to date");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(page.display(), up_to_date_display("v1.0.0"));
    EXPECT_EQ(page.locus_name(), "Test Mirror") << "the mirror's name is back after the file names";
    EXPECT_EQ(applied(), names);
}

TEST_F(PatchFlowsWindowTest, ADoubleClickStartsOneRun) {
    const std::vector<std::string> names = {site.add_patch("1-a.thor", 5000), site.add_patch("2-b.thor", 5000)};
    AppPage page(config());
    ASSERT_TRUE(page.started()) << page.failure();
    ASSERT_TRUE(page.wait_for_play_label("Update"));
    page.double_click_play();
    auto done = page.wait_for_tile("Up to date");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(site.downloads(names[0]), 1);
    EXPECT_EQ(site.downloads(names[1]), 1);
    EXPECT_EQ(applied(), names);
}

TEST_F(PatchFlowsWindowTest, AFailedRunOffersRetryWhichStartsANewRun) {
    const std::vector<std::string> names = {site.add_patch("1-a.thor", 5000), site.add_patch("2-b.thor", 5000)};
    // The first patch downloads, the second is refused: the run fails with a file name shown.
    site.refuse_once(names[1]);
    AppPage page(config());
    ASSERT_TRUE(page.started()) << page.failure();
    ASSERT_TRUE(page.wait_for_play_label("Update"));
    ASSERT_TRUE(page.click(Action::Play));
    auto failed = page.wait_for_play_label("Retry");
    ASSERT_TRUE(failed) << failed.error();
    // The run ends once its error message has been answered: then the version is back.
    auto ended = page.wait_for_right_key("Version");
    ASSERT_TRUE(ended) << ended.error();
    json shown = page.display();
    const auto shot = page.save_screenshot("patch-flows/failed-run.png");
    EXPECT_TRUE(shot) << shot.error();
    EXPECT_EQ(shown["title"], "Update<br><b>failed</b>") << "the headline no longer says the run is going on";
    EXPECT_EQ(shown["pulsing"], -1) << "no segment pulses after the run has ended";
    EXPECT_EQ(shown["tile"], "Update failed");
    EXPECT_EQ(shown["play"], json({"Retry", "update failed", true}));
    EXPECT_EQ(shown["core"], json({"·", "", "failed", 0}));
    EXPECT_EQ(shown["right"], json({"Version", "v1.0.0"}));
    EXPECT_EQ(shown["status"].get<std::string>().rfind("Update failed — ", 0), 0U) << shown["status"];
    EXPECT_EQ(page.painted_display(), shown);
    EXPECT_EQ(page.status_dot_tone(), "--bad") << "a failed run is not shown as success";
    EXPECT_EQ(applied(), std::vector<std::string>{});
    const auto dialogs = page.dialogs();
    ASSERT_EQ(dialogs.size(), 1U);
    EXPECT_EQ(dialogs[0]["title"], "Update failed");
    EXPECT_EQ(dialogs[0]["kind"], "error");
    EXPECT_EQ("Update failed — " + dialogs[0]["text"].get<std::string>(), shown["status"]);

    // The new run's first event names no file yet: the locus shows the mirror, not the last
    // file of the failed run.
    site.hold(names[0], PatchSite::Hold::Head);
    ASSERT_TRUE(page.click(Action::Play));
    auto found = page.wait_for_status("Found 2 patches to download");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(page.locus_name(), "Test Mirror");
    site.release();
    auto done = page.wait_for_tile("Up to date");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(applied(), names);
}

}  // namespace
}  // namespace zelk
