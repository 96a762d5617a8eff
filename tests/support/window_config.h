#pragma once

#include <cstdint>
#include <filesystem>

#include "core/config/config.h"

namespace zelk::test {

// A loopback port where nothing listens (bound once and released), for addresses that
// must fail at once without leaving the machine.
std::uint16_t closed_loopback_port();

// The built-in configuration made for the window tests: the window at 853 x 480, the game
// folder given (no first-run question), and every address the program could reach on a
// loopback port where nothing listens, so a test names each service it means to answer.
core::Config window_config(const std::filesystem::path& game_directory);

}  // namespace zelk::test
