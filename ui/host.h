#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace zelk::ui {

enum class MessageKind { Info, Warning, Error };

// A file picker's one filter: its display name and the extensions it lets through
// (without the dot).
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// What the commands may ask of the window and its toolkit. The GTK host carries every
// request out on the main thread; a fake host stands in for it in tests. Every member may
// be called from any thread. Errors are the toolkit's own texts.
class Host {
public:
    virtual ~Host() = default;

    // Delivers the event to the page, payload as JSON text. Events of one thread arrive in
    // the order they were emitted.
    virtual tl::expected<void, std::string> emit(std::string_view event, std::string payload_json) = 0;

    virtual tl::expected<void, std::string> minimize_window() = 0;
    // Closes the window as if the player had: the application ends with status 0.
    virtual tl::expected<void, std::string> close_window() = 0;
    // Ends the event loop and the process with the status.
    virtual void request_exit(int status) = 0;

    // Native dialogs. Each blocks its caller until the player has answered, so they are
    // called from task commands only, never on the main thread. Nothing chosen: nullopt.
    virtual std::optional<std::filesystem::path> pick_folder(const std::string& title) = 0;
    virtual std::optional<std::filesystem::path> pick_file(const std::string& title, const FileFilter& filter) = 0;
    // A message box with one OK button and the texts shown literally; returns once closed.
    virtual void show_message(const std::string& title, const std::string& text, MessageKind kind) = 0;

    // The framework's resource folder (here: the executable's folder).
    virtual tl::expected<std::filesystem::path, std::string> resource_dir() = 0;
};

}  // namespace zelk::ui
