#pragma once

#include <utility>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "core/core_error.h"

namespace zelk::core {

// Every step of the self-update fails with UpdateFailed and a text of its own: the error
// reaches the page as it was made, with nothing to convert on the way.
template <typename... Args>
tl::unexpected<CoreError> update_failure(fmt::format_string<Args...> format, Args&&... args) {
    return tl::unexpected(CoreError::update_failed(fmt::format(format, std::forward<Args>(args)...)));
}

}  // namespace zelk::core
