/*
 * Compresses a batch of inputs on several threads. Workers draw slots from a shared counter over a
 * list sorted by size and store each result under the input's own index, so the outputs keep the
 * input order whatever the timing. A failure stops further draws and replaces the whole result.
 */
#include "formats/parallel_deflate.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <optional>

#include "base/worker_threads.h"
#include "base/zlib_stream.h"

namespace zelk::formats {

FormatsResult<std::vector<std::vector<std::uint8_t>>> deflate_each(std::span<const std::span<const std::uint8_t>> inputs,
                                                                  unsigned threads) {
    std::vector<std::vector<std::uint8_t>> outputs(inputs.size());
    // Largest first, so that one big file started last does not leave the other threads idle.
    std::vector<std::size_t> order(inputs.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sizes 10, 50 and 30 give the order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return inputs[a].size() > inputs[b].size(); });

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::optional<std::string> first_error;
    auto work = [&] {
        while (!failed.load(std::memory_order_relaxed)) {
            // Each slot goes to one worker, so no two threads write the same output and outputs
            // needs no lock.
            std::size_t slot = next.fetch_add(1);
            if (slot >= order.size()) return;
            std::size_t index = order[slot];
            auto deflated = deflate_level6(inputs[index]);
            if (!deflated) {
                std::lock_guard lock(error_mutex);
                // When several workers fail, timing decides whose message is kept.
                if (!first_error) first_error = deflated.error().message;
                failed = true;
                return;
            }
            outputs[index] = std::move(*deflated);
        }
    };

    run_workers(threads, inputs.size(), work);
    if (first_error) return tl::unexpected(IoError::custom(IoError::Kind::Other, *first_error));
    return outputs;
}

}  // namespace zelk::formats
