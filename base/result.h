#pragma once

#include <tl/expected.hpp>

// Propagation that stays visible at the call: the error travels up unchanged (or
// through the receiving type's converting constructor, e.g. FormatsError -> CoreError).
//
//   auto table = ZELK_TRY(read_table(file));   // value-returning expression
//   ZELK_TRY_VOID(archive.save());             // expected<void, E>
#define ZELK_TRY(expression)                                           \
    ({                                                                 \
        auto zelk_try_result_ = (expression);                          \
        if (!zelk_try_result_)                                         \
            return ::tl::unexpected(std::move(zelk_try_result_.error())); \
        std::move(*zelk_try_result_);                                  \
    })

#define ZELK_TRY_VOID(expression)                                      \
    do {                                                               \
        auto zelk_try_result_ = (expression);                          \
        if (!zelk_try_result_)                                         \
            return ::tl::unexpected(std::move(zelk_try_result_.error())); \
    } while (false)
