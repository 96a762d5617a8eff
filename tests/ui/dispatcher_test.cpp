#include "ui/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/fake_host.h"

namespace zelk::ui {
namespace {

using namespace std::chrono_literals;

// A main thread of the test's own: the queue's wake only counts, the test drains.
struct Loop {
    // Declared before the queue because the queue's callback writes to it; members are destroyed
    // in reverse order, so the counter outlives the queue.
    std::atomic<int> wakes{0};
    MainQueue queue{[this] { ++wakes; }};

    // Drains until `done` holds (tasks answer from their own threads).
    template <typename Done>
    void drain_until(Done done) {
        // Gives up after 500 rounds of 5 ms, about 2.5 seconds, so a missing answer fails the
        // caller's next check instead of hanging the run. Work runs inside drain on this thread,
        // so `done` may read plain variables that the answers set.
        for (int i = 0; i < 500 && !done(); ++i) {
            queue.drain();
            std::this_thread::sleep_for(5ms);
        }
    }
};

TEST(MainQueueTest, RunsWorkOfAllThreadsInPostingOrderAndWakesOncePerBatch) {
    Loop loop;
    std::vector<int> ran;
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                // Numbers are taken and posted under one lock so posting order is known.
                static std::mutex order;
                std::lock_guard lock(order);
                const int number = next++;
                // Posting only stores the work. The vector needs no lock, as it is filled during
                // the drain below, on one thread and after all posters have been joined.
                loop.queue.post([&ran, number] { ran.push_back(number); });
            }
        });
    for (auto& thread : threads) thread.join();
    // A thousand posts to an undrained queue cause one wake. Draining arms it again, so the single
    // post at the end brings the count to 2.
    EXPECT_EQ(loop.wakes, 1);
    bool after_ran = false;
    // The function passed to drain runs after the waiting work, so it must already see all 1,000
    // numbers.
    loop.queue.drain([&] { after_ran = ran.size() == 1000; });
    EXPECT_TRUE(after_ran);
    ASSERT_EQ(ran.size(), 1000U);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
    loop.queue.post([] {});
    EXPECT_EQ(loop.wakes, 2);
}

struct Fixture {
    AppState state{core::default_config()};
    test::FakeHost host;
    Loop loop;
    CommandTable table;
    std::atomic<int> body_runs{0};
    // Not atomic: read it only after the answer has arrived, since a task body writes it from
    // another thread before answering.
    std::thread::id body_thread;

    Fixture() {
        table.add("on_main", RunsOn::Main, [this](CommandContext&) -> CommandResult<std::string> {
            ++body_runs;
            body_thread = std::this_thread::get_id();
            return "main";
        });
        table.add("on_task", RunsOn::Task, [this](CommandContext& context) -> CommandResult<void> {
            ++body_runs;
            body_thread = std::this_thread::get_id();
            (void)context.host.emit("seen", "1");
            return tl::unexpected(std::string("task failed"));
        });
        table.add("with_text", RunsOn::Main, [this](CommandContext&, const TextArgument<"text">& text) {
            ++body_runs;
            return text.text;
        });
    }
};

TEST(DispatcherTest, MainCommandsAnswerBeforeDispatchReturnsTasksAnswerOnTheMainThreadLater) {
    Fixture f;
    Dispatcher dispatcher(f.table, f.state, f.host, f.loop.queue);
    // The outer optional tells whether an answer came, the inner value whether it succeeded; hence
    // the double dereference.
    std::optional<CommandAnswer> main_answer;
    dispatcher.dispatch("on_main", nullptr, [&](CommandAnswer answer) { main_answer = std::move(answer); });
    ASSERT_TRUE(main_answer);
    EXPECT_EQ(**main_answer, "\"main\"");
    EXPECT_EQ(f.body_thread, std::this_thread::get_id());

    std::optional<CommandAnswer> task_answer;
    std::thread::id answered_on;
    dispatcher.dispatch("on_task", nlohmann::json::object(), [&](CommandAnswer answer) {
        answered_on = std::this_thread::get_id();
        task_answer = std::move(answer);
    });
    f.loop.drain_until([&] { return task_answer.has_value(); });
    ASSERT_TRUE(task_answer);
    EXPECT_EQ(task_answer->error(), "task failed");
    EXPECT_NE(f.body_thread, std::this_thread::get_id());
    EXPECT_EQ(answered_on, std::this_thread::get_id());
    EXPECT_EQ(f.host.events().size(), 1U);
}

TEST(DispatcherTest, UnknownNamesAndRefusedArgumentsAnswerTheFrameworksTextWithoutRunningABody) {
    Fixture f;
    Dispatcher dispatcher(f.table, f.state, f.host, f.loop.queue);
    struct Case {
        std::string name;
        nlohmann::json args;
        std::string error;
    };
    const std::vector<Case> cases{
        {"On_Main", nullptr, "command On_Main not found"},
        {"on_main ", nullptr, "command on_main  not found"},
        {"with_text", nullptr, "invalid args `text` for command `with_text`: command with_text missing required key text"},
        {"with_text", {{"text", 7}}, "invalid args `text` for command `with_text`: invalid type: number, expected a string"},
        {"with_text", {{"text", nullptr}}, "invalid args `text` for command `with_text`: invalid type: null, expected a string"},
        {"with_text", 5, "invalid args `text` for command `with_text`: arguments are not an object"},
    };
    for (const auto& c : cases) {
        std::optional<CommandAnswer> answer;
        dispatcher.dispatch(c.name, c.args, [&](CommandAnswer a) { answer = std::move(a); });
        ASSERT_TRUE(answer) << c.name;
        ASSERT_FALSE(*answer) << c.name;
        EXPECT_EQ(answer->error(), c.error);
    }
    EXPECT_EQ(f.body_runs, 0);

    std::optional<CommandAnswer> answer;
    dispatcher.dispatch("with_text", {{"text", "hi"}, {"unknown", true}}, [&](CommandAnswer a) { answer = std::move(a); });
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, "\"hi\"");
}

}  // namespace
}  // namespace zelk::ui
