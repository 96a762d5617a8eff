#pragma once

#include <string_view>

#include "core/http/http_client.h"

namespace zelk::core {

// The User-Agent of the program's own clients; it stays 1.0 while the program is 1.0.1.
inline constexpr std::string_view user_agent = "Zelk-Patcher/1.0";

// The options with the program's User-Agent, replacing any set before.
HttpClientOptions with_user_agent(HttpClientOptions options);

}  // namespace zelk::core
