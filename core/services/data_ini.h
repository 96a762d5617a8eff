#pragma once

#include <cstdint>

namespace zelk::core {

// The largest DATA.INI that is read, by the client check and by the game settings alike. A
// client's own is a few hundred bytes; a larger one is something else under that name.
inline constexpr std::uint64_t MAX_DATA_INI_BYTES = 1024 * 1024;

}  // namespace zelk::core
