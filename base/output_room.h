#pragma once

#include <atomic>
#include <cstdint>

namespace zelk {

// How many bytes of output the threads inflating one input may still hold together. Each
// growth of an output buffer is taken from it before the memory is asked for, and what a
// buffer gives up is handed back, so the room bounds what all of them hold at once.
class OutputRoom {
public:
    explicit OutputRoom(std::uint64_t bytes) : left_(bytes) {}

    // Takes bytes when that much is left; otherwise takes nothing and says so.
    bool take(std::uint64_t bytes) {
        std::uint64_t left = left_.load(std::memory_order_relaxed);
        do {
            if (bytes > left) return false;
        } while (!left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed));
        return true;
    }

    void give_back(std::uint64_t bytes) { left_.fetch_add(bytes, std::memory_order_relaxed); }

    std::uint64_t left() const { return left_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> left_;
};

}  // namespace zelk
