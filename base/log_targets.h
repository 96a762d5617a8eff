#pragma once

#include <string_view>

// The targets that log lines name. They are part of the program's output, fixed texts that
// operators filter on, so each is written once here and every file takes its own from this
// list rather than spelling it again.
namespace zelk::log::targets {

inline constexpr std::string_view program = "zelk_patcher";
inline constexpr std::string_view patcher = "zelk_core::patcher";
inline constexpr std::string_view downloader = "zelk_core::downloader";
inline constexpr std::string_view parallel_downloader = "zelk_core::parallel_downloader";
inline constexpr std::string_view verifier = "zelk_core::verifier";
inline constexpr std::string_view grf = "zelk_formats::grf";
inline constexpr std::string_view game_settings = "zelk_core::game_settings";
inline constexpr std::string_view updater = "zelk_core::updater";
inline constexpr std::string_view server_checker = "zelk_core::server_checker";
inline constexpr std::string_view client_checker = "zelk_core::client_checker";
inline constexpr std::string_view sso = "zelk_core::sso";
inline constexpr std::string_view ui = "zelk_ui";
inline constexpr std::string_view ui_commands = "zelk_ui::commands";

}  // namespace zelk::log::targets
