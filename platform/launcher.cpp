/*
 * Chooses between the system launcher and an unowned replacement pointer, loaded once per call so
 * null check and dereference agree.
 */
#include "platform/launcher.h"

#include <atomic>

namespace zelk::platform {
namespace {

std::atomic<Launcher*> g_replacement{nullptr};

}  // namespace

Launcher& launcher() {
    Launcher* replacement = g_replacement.load();
    return replacement != nullptr ? *replacement : system_launcher();
}

void set_launcher_for_testing(Launcher* replacement) { g_replacement.store(replacement); }

}  // namespace zelk::platform
