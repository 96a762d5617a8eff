/*
 * Lets tests run code that talks to a ui::Host without a window. Events, messages and picker
 * requests are stored in call order, window requests are counted, and the getters hand back copies
 * for the test to check. Both pickers note what they were asked and then draw from one queue that
 * script_answer fills. One mutex guards the records, counters and answers, so the code under test
 * may call from another thread than the test's. The resource folder goes without it, as it is set
 * once at construction.
 */
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/host.h"

namespace zelk::test {

// A host without a window: records what the commands asked of it and answers dialogs from
// scripted answers (nothing scripted: the player cancelled).
class FakeHost final : public ui::Host {
public:
    struct Event {
        std::string name;
        std::string payload;
    };
    struct Message {
        std::string title;
        std::string text;
        ui::MessageKind kind;
    };
    struct Picker {
        std::string title;
        std::optional<ui::FileFilter> filter;
    };

    explicit FakeHost(std::filesystem::path resource_dir = {}) : resource_dir_(std::move(resource_dir)) {}

    tl::expected<void, std::string> emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::move(payload_json)});
        return {};
    }
    tl::expected<void, std::string> minimize_window() override {
        std::lock_guard lock(mutex_);
        ++minimize_count_;
        return {};
    }
    tl::expected<void, std::string> close_window() override {
        std::lock_guard lock(mutex_);
        ++close_count_;
        return {};
    }
    void request_exit(int status) override {
        std::lock_guard lock(mutex_);
        // A later request replaces the earlier status; exit_status() stays nullopt until the first
        // one.
        exit_status_ = status;
    }
    std::optional<std::filesystem::path> pick_folder(const std::string& title) override {
        std::lock_guard lock(mutex_);
        // A folder picker is recorded without a filter, which tells it apart from a file picker in
        // pickers().
        pickers_.push_back({title, std::nullopt});
        return next_answer();
    }
    std::optional<std::filesystem::path> pick_file(const std::string& title, const ui::FileFilter& filter) override {
        std::lock_guard lock(mutex_);
        pickers_.push_back({title, filter});
        return next_answer();
    }
    void show_message(const std::string& title, const std::string& text, ui::MessageKind kind) override {
        std::lock_guard lock(mutex_);
        messages_.push_back({title, text, kind});
    }
    tl::expected<std::filesystem::path, std::string> resource_dir() override {
        if (resource_dir_.empty()) return tl::unexpected(std::string("no resource folder"));
        return resource_dir_;
    }

    // The next picker answers this path (nullopt: cancelled).
    void script_answer(std::optional<std::filesystem::path> answer) {
        std::lock_guard lock(mutex_);
        // Folder and file pickers use up the answers in scripted order: with A, nullopt, B queued,
        // the second picker is cancelled, the third gets B and a fourth is cancelled because the
        // queue is empty.
        answers_.push_back(std::move(answer));
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Message> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<Picker> pickers() const {
        std::lock_guard lock(mutex_);
        return pickers_;
    }
    std::optional<int> exit_status() const {
        std::lock_guard lock(mutex_);
        return exit_status_;
    }
    int minimize_count() const {
        std::lock_guard lock(mutex_);
        return minimize_count_;
    }
    int close_count() const {
        std::lock_guard lock(mutex_);
        return close_count_;
    }

private:
    // Call with mutex_ held: the pickers lock it before coming here, and a std::mutex must not be
    // locked twice by one thread.
    std::optional<std::filesystem::path> next_answer() {
        if (answers_.empty()) return std::nullopt;
        auto answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

    mutable std::mutex mutex_;
    std::filesystem::path resource_dir_;
    std::vector<Event> events_;
    std::vector<Message> messages_;
    std::vector<Picker> pickers_;
    std::deque<std::optional<std::filesystem::path>> answers_;
    std::optional<int> exit_status_;
    int minimize_count_ = 0;
    int close_count_ = 0;
};

}  // namespace zelk::test
