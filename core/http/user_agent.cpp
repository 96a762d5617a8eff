/*
 * Overwrites the User-Agent in a by-value copy of the options, so an object passed as an lvalue
 * stays unchanged.
 */
#include "core/http/user_agent.h"

namespace zelk::core {

HttpClientOptions with_user_agent(HttpClientOptions options) {
    options.user_agent = std::string(user_agent);
    return options;
}

}  // namespace zelk::core
