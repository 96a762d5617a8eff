/*
 * Answers dialogs from a list loaded at construction and logs each request. Both pickers write
 * their record line, then pop one shared queue, so the answers must follow the order of the
 * pickers whatever their kind; messages take none. The mutex is taken once for the record and
 * again for the answer, so the two steps are not one unit when pickers run on several threads.
 */
#include "ui/scripted_dialogs.h"

#include <fstream>

#include <nlohmann/json.hpp>

namespace zelk::ui {
namespace {

std::string line_of(const nlohmann::ordered_json& dialog) {
    // Bytes that are not UTF-8 are replaced, since the default handler would throw.
    return dialog.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

ScriptedDialogs::ScriptedDialogs(const std::optional<std::filesystem::path>& answers,
                                 std::optional<std::filesystem::path> record)
    : scripted_(answers.has_value() || record.has_value()), record_(std::move(record)) {
    if (!answers) return;
    // A file that cannot be opened yields no lines, so every picker then reports a cancel.
    std::ifstream in(*answers);
    for (std::string line; std::getline(in, line);)
        answers_.push_back(line.empty() ? std::nullopt : std::optional<std::filesystem::path>(line));
}

std::optional<std::filesystem::path> ScriptedDialogs::pick_folder(const std::string& title) {
    record(line_of({{"dialog", "folder"}, {"title", title}}));
    return next_answer();
}

std::optional<std::filesystem::path> ScriptedDialogs::pick_file(const std::string& title, const FileFilter& filter) {
    // Nested braces of pairs that each start with a string become JSON objects, here also for
    // "filter".
    record(line_of({{"dialog", "file"},
                    {"title", title},
                    {"filter", {{"name", filter.name}, {"extensions", filter.extensions}}}}));
    return next_answer();
}

void ScriptedDialogs::show_message(const std::string& title, const std::string& text, MessageKind kind) {
    // Indexed by the enum's value, so this order must match that of MessageKind.
    constexpr const char* kinds[] = {"info", "warning", "error"};
    record(line_of({{"dialog", "message"}, {"title", title}, {"text", text}, {"kind", kinds[static_cast<int>(kind)]}}));
}

std::optional<std::filesystem::path> ScriptedDialogs::next_answer() {
    std::lock_guard lock(mutex_);
    if (answers_.empty()) return std::nullopt;
    // Taken before the pop, which destroys the front element.
    auto answer = answers_.front();
    answers_.pop_front();
    return answer;
}

void ScriptedDialogs::record(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (!record_) return;
    // Opened in append mode for each line; closing it on return flushes the line.
    std::ofstream out(*record_, std::ios::app);
    out << line << '\n';
}

}  // namespace zelk::ui
