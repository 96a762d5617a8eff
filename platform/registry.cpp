/*
 * Splits the number by shifts, so the host's byte order does not matter: 0x12345678 becomes 78 56
 * 34 12.
 */
#include "platform/registry.h"

namespace zelk::platform {

RegistryValue dword_registry_value(std::uint32_t value) {
    return {RegistryType::Dword,
            {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)}};
}

}  // namespace zelk::platform
