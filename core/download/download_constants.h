#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zelk::core {

// The smallest file that is fetched in ranged chunks, and the length of every chunk but the last.
inline constexpr std::uint64_t CHUNK_SIZE = 2 * 1024 * 1024;
inline constexpr unsigned chunk_size_shift = 21;
static_assert(CHUNK_SIZE == std::uint64_t{1} << chunk_size_shift);
// The buffer of the streamed path's file writer: the least it writes at once.
inline constexpr std::size_t STREAM_BUFFER_SIZE = 64 * 1024;
// Buffers of that size that the streamed path's writer fills while earlier ones are written.
inline constexpr std::size_t STREAM_WRITER_BLOCKS = 16;
// The most that either path hands the file system in one write. Larger writes made the kernel
// take large page-cache folios, whose preparation measured here cost twice the system time per
// byte, inside the file's write lock.
inline constexpr std::size_t FILE_WRITE_PIECE = 256 * 1024;
// The shortest time between two progress reports while bytes arrive.
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{150};
// Requests per chunk before its last error is returned.
inline constexpr unsigned CHUNK_MAX_ATTEMPTS = 3;

// Whether a report is due: at least PROGRESS_INTERVAL has passed since the last one,
// counted in whole milliseconds.
inline bool report_due(std::chrono::steady_clock::time_point last, std::chrono::steady_clock::time_point now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - last) >= PROGRESS_INTERVAL;
}

}  // namespace zelk::core
