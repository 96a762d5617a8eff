#pragma once

#include <cstddef>
#include <functional>

namespace zelk {

// Runs work on up to `threads` threads at once (0: one per core), never more than `jobs`,
// this thread among them, and returns when every one has returned. work pulls its own jobs;
// helpers the system cannot start are simply not there.
void run_workers(unsigned threads, std::size_t jobs, const std::function<void()>& work);

}  // namespace zelk
