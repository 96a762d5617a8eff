/*
 * Starts helper threads for all but one share of the work and runs that share on the calling
 * thread; the jthread destructors join the helpers on return.
 */
#include "base/worker_threads.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace zelk {

void run_workers(unsigned threads, std::size_t jobs, const std::function<void()>& work) {
    unsigned count = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
    // 8 threads and 3 jobs give 3, so two helpers start; with no jobs, work still runs once on
    // this thread.
    count = static_cast<unsigned>(std::min<std::size_t>(count, jobs));
    std::vector<std::jthread> helpers;
    for (unsigned i = 1; i < count; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
}

}  // namespace zelk
