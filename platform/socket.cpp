#include "platform/socket.h"

#include <algorithm>
#include <cstring>

namespace zelk::platform {

SocketAddress SocketAddress::from(const void* address, std::size_t length) {
    SocketAddress result;
    result.length = static_cast<std::uint32_t>(std::min(length, result.storage.size()));
    std::memcpy(result.storage.data(), address, result.length);
    return result;
}

}  // namespace zelk::platform
