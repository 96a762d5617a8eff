#include "formats/ordered_inflate.h"

#include <atomic>

#include "base/worker_threads.h"

namespace zelk::formats {

InflatedEntries inflate_in_order(std::size_t count, std::uint64_t total, unsigned threads, const EntryInflater& inflate) {
    std::vector<std::optional<FormatsResult<std::vector<std::uint8_t>>>> results(count);
    {
        OutputRoom room(total);
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        // Entries are handed out in order, so when entry k fails every entry before it has
        // been started and runs to its end.
        run_workers(threads, count, [&] {
            while (!failed.load(std::memory_order_relaxed)) {
                std::size_t index = next.fetch_add(1);
                if (index >= count) return;
                auto result = inflate(index, InflateAllowance{total, &room});
                if (!result) failed = true;
                results[index] = std::move(result);
            }
        });
    }

    // An entry that unpacked side by side within the whole total unpacks the same way with
    // what the entries before it left, as long as it fits in that.
    InflatedEntries done;
    std::uint64_t left = total;
    std::size_t index = 0;
    for (; index < count; ++index) {
        auto& result = results[index];
        if (!result || !*result || (*result)->size() > left) break;
        left -= (*result)->size();
        done.outputs.push_back(std::move(**result));
    }
    results.clear();
    for (; index < count; ++index) {
        auto result = inflate(index, InflateAllowance{left, nullptr});
        if (!result) {
            done.error = std::move(result.error());
            break;
        }
        left -= result->size();
        done.outputs.push_back(std::move(*result));
    }
    return done;
}

}  // namespace zelk::formats
