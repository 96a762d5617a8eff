#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "core/config/config.h"
#include "core/services/self_update/release_update.h"
#include "core/services/self_update/updater.h"
#include "platform/launcher.h"
#include "platform/registry.h"
#include "ui/patch_progress.h"

namespace zelk::ui {

// A value behind its own lock, shared by reference count.
template <typename T>
struct Guarded {
    explicit Guarded(T initial) : value(std::move(initial)) {}
    std::mutex mutex;
    T value;

    T copy() {
        std::lock_guard lock(mutex);
        return value;
    }
};

// The window application's shared state handed to every command. The two members are
// independent locks: a command copies what it needs under the lock and works on the copy.
struct AppState {
    explicit AppState(core::Config initial)
        : config(std::make_shared<Guarded<core::Config>>(std::move(initial))),
          progress(std::make_shared<Guarded<PatchProgress>>(PatchProgress{})) {}

    std::shared_ptr<Guarded<core::Config>> config;
    std::shared_ptr<Guarded<PatchProgress>> progress;
    // Set while a window patch run is under way, so that a second one cannot start.
    std::shared_ptr<std::atomic<bool>> patch_run_active = std::make_shared<std::atomic<bool>>(false);

    // What the commands reach beyond the window: the system's interfaces, the releases API
    // that the update downloads from and how long the update check may take. Tests put
    // stand-ins (held in memory, a loopback server, a short limit) in their place.
    std::shared_ptr<platform::Registry> registry = platform::current_user_registry();
    platform::Launcher* launcher = &platform::system_launcher();
    std::string releases_api = std::string(core::releases_api);
    std::chrono::milliseconds update_check_time_limit = core::update_check_time_limit;

    core::Config config_copy() const { return config->copy(); }
};

}  // namespace zelk::ui
