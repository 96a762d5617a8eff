#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "ui/host.h"

namespace zelk::ui {

// Native dialogs as the test build answers them, since WebDriver cannot click them: the
// pickers take their answers, in order, from a file of one path per line (an empty line,
// or no line left, is "cancelled"), and every dialog asked for is appended to a record
// file as one JSON line ({"dialog": "folder"|"file"|"message", "title": ..., and the
// filter, or the text and kind}).
class ScriptedDialogs {
public:
    // Either file may be absent; without both the dialogs are not scripted.
    ScriptedDialogs(const std::optional<std::filesystem::path>& answers, std::optional<std::filesystem::path> record);

    bool scripted() const { return scripted_; }

    std::optional<std::filesystem::path> pick_folder(const std::string& title);
    std::optional<std::filesystem::path> pick_file(const std::string& title, const FileFilter& filter);
    void show_message(const std::string& title, const std::string& text, MessageKind kind);

private:
    std::optional<std::filesystem::path> next_answer();
    void record(const std::string& line);

    bool scripted_ = false;
    std::mutex mutex_;
    std::deque<std::optional<std::filesystem::path>> answers_;
    std::optional<std::filesystem::path> record_;
};

}  // namespace zelk::ui
