// Hostile local files and hostile page content in the real window: a DATA.INI that is a
// fifo or a link to /dev/zero, a bridge message nested or sized past any command's need, and
// a file in the asset scope swapped with a link to outside while the page reads it.

#include <atomic>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "core/config/config_yaml.h"
#include "support/fifo_guard.h"
#include "support/temp_dir.h"
#include "support/window_config.h"
#include "support/window_session.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::WindowSession;

#define SKIP_WITHOUT_AUTOMATION() \
    if (!test::automation_built()) GTEST_SKIP() << "built without the automation switch"

WindowSession::Options with_game(const fs::path& game) {
    WindowSession::Options options;
    options.config_yaml = *core::serialize_config_yaml(test::window_config(game));
    return options;
}

// What the client check answers about DATA.INI, with the window asked as the page asks.
void expect_data_ini_counted_absent(WindowSession& window) {
    const auto status = window.invoke("get_client_status");
    ASSERT_TRUE(status.ok) << status.error;
    EXPECT_EQ(status.value["grf_source"], "no DATA.INI") << status.value.dump();
}

TEST(HostileInputWindowTest, ADataIniThatIsAFifoCountsAsAbsentAndTheCheckAnswers) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    // The page asks for the client's status as it starts: the fifo is there from the first.
    test::FifoGuard fifo(game / "DATA.INI");
    ASSERT_TRUE(fifo.made());
    WindowSession window(with_game(game.path()));
    ASSERT_TRUE(window.started()) << window.failure();
    expect_data_ini_counted_absent(window);
    EXPECT_FALSE(fifo.released()) << "the client check waited on the fifo";
}

TEST(HostileInputWindowTest, ADataIniLinkedToDevZeroCountsAsAbsentAndTheCheckAnswers) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    fs::create_symlink("/dev/zero", game / "DATA.INI");
    WindowSession window(with_game(game.path()));
    ASSERT_TRUE(window.started()) << window.failure();
    expect_data_ini_counted_absent(window);
    // And the game settings refuse it as no file of theirs.
    const auto settings = window.invoke("load_game_settings");
    EXPECT_FALSE(settings.ok);
    EXPECT_EQ(settings.error, "IO error: " + (game / "DATA.INI").string() + " is not a regular file");
}

TEST(HostileInputWindowTest, AMessageNestedOrSizedPastAnyCommandsNeedIsRefusedAndTheProgramGoesOn) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    WindowSession window(with_game(game.path()));
    ASSERT_TRUE(window.started()) << window.failure();

    // A page script cannot build such a message through JSON.stringify's own recursion, but
    // it can replace JSON.stringify: the bridge then posts whatever text it gets, token and all.
    auto deep = window.execute_async(R"(const done = arguments[0];
const real = JSON.stringify;
const depth = 100000;
JSON.stringify = (value) => real(value).replace('"args":null', '"args":' + '['.repeat(depth) + ']'.repeat(depth));
const asked = window.zelkHost.invoke('get_progress');
JSON.stringify = real;
asked.then((answer) => done({answered: answer}), (error) => done({refused: String(error)}));)");
    ASSERT_TRUE(deep) << deep.error() << "\n" << window.log_text();
    EXPECT_EQ(*deep, json({{"refused", "bridge message refused: nested deeper than 64 levels"}}));

    auto large = window.execute_async(R"(const done = arguments[0];
window.zelkHost.invoke('get_progress', {padding: 'x'.repeat(16 * 1024 * 1024)}).then(
  (answer) => done({answered: answer}), (error) => done({refused: String(error)}));)");
    ASSERT_TRUE(large) << large.error() << "\n" << window.log_text();
    EXPECT_EQ(*large, json({{"refused", "bridge message refused: larger than 16777216 bytes"}}));

    const auto after = window.invoke("get_progress");
    ASSERT_TRUE(after.ok) << after.error << "\n" << window.log_text();
    EXPECT_EQ(after.value["status"], "Idle");
}

// Swaps `name` between a regular file holding "inside" and a link to `outside`, each time
// by one rename, so the name always stands for one of the two.
class Swapper {
public:
    Swapper(fs::path name, fs::path outside) : name_(std::move(name)), outside_(std::move(outside)) {
        thread_ = std::thread([this] {
            const fs::path file = name_.parent_path() / ".swap-file";
            const fs::path link = name_.parent_path() / ".swap-link";
            while (!stop_) {
                test::write_file(file, "inside");
                std::rename(file.c_str(), name_.c_str());
                std::error_code ignored;
                fs::remove(link, ignored);
                fs::create_symlink(outside_, link);
                std::rename(link.c_str(), name_.c_str());
                ++swaps_;
            }
        });
    }
    ~Swapper() {
        stop_ = true;
        thread_.join();
    }
    std::uint64_t swaps() const { return swaps_; }

private:
    fs::path name_;
    fs::path outside_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> swaps_{0};
    std::thread thread_;
};

TEST(HostileInputWindowTest, AFileSwappedWithALinkToOutsideIsNeverServedFromOutside) {
    SKIP_WITHOUT_AUTOMATION();
    test::TempDir game;
    test::TempDir outside;
    test::write_file(outside / "secret.txt", "secret");
    WindowSession window(with_game(game.path()));
    ASSERT_TRUE(window.started()) << window.failure();
    fs::create_directories(window.folder() / "assets");
    const fs::path swapped = window.folder() / "assets" / "swap.txt";
    test::write_file(swapped, "inside");

    // Each answer counted by status and body: only "inside" served (whole or in part), or 403.
    const auto read_many = [&](const json& range) {
        return window.execute_async(R"(const [path, range, done] = arguments;
const url = window.zelkHost.convertFileSrc(path);
const counts = {};
const one = () => fetch(url, range ? {headers: {Range: range}} : {}).then(
  async (response) => `${response.status} ${await response.text()}`, (error) => `failed ${error}`);
(async () => {
  for (let batch = 0; batch < 100; ++batch) {
    const answers = await Promise.all(Array.from({length: 30}, one));
    for (const answer of answers) counts[answer] = (counts[answer] || 0) + 1;
  }
  done(counts);
})();)",
                                    json::array({swapped.string(), range}));
    };
    Swapper swapper(swapped, outside / "secret.txt");
    const auto whole = read_many(nullptr);
    const auto part = read_many("bytes=0-3");
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_TRUE(part) << part.error();
    ASSERT_GT(swapper.swaps(), 0U);
    for (const auto& [answers, served] :
         {std::pair{*whole, std::string("200 inside")}, std::pair{*part, std::string("206 insi")}}) {
        std::uint64_t counted = 0;
        for (const auto& [answer, count] : answers.items()) {
            EXPECT_TRUE(answer == served || answer == "403 ") << answer << " (" << count << " times)";
            counted += count.get<std::uint64_t>();
        }
        EXPECT_EQ(counted, 3000U);
        // The swapping was seen both ways, so the race was run.
        EXPECT_TRUE(answers.contains(served) && answers.contains("403 ")) << answers.dump();
    }
}

}  // namespace
}  // namespace zelk
