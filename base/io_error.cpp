#include "base/io_error.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace zelk {

IoError::Kind io_kind_from_errno(int code) {
    switch (code) {
    case ENOENT: return IoError::Kind::NotFound;
    case EACCES:
    case EPERM: return IoError::Kind::PermissionDenied;
    case EEXIST: return IoError::Kind::AlreadyExists;
    case EAGAIN: return IoError::Kind::WouldBlock;
    case EINVAL: return IoError::Kind::InvalidInput;
    case ETIMEDOUT: return IoError::Kind::TimedOut;
    case EINTR: return IoError::Kind::Interrupted;
    case EISDIR: return IoError::Kind::IsADirectory;
    case ENOSPC: return IoError::Kind::StorageFull;
#ifdef EDQUOT  // not an errno value on Windows
    case EDQUOT: return IoError::Kind::StorageFull;
#endif
    default: return IoError::Kind::Other;
    }
}

IoError IoError::from_errno(int code) {
    // strerror's text, without its shared buffer.
    return IoError(io_kind_from_errno(code), code, std::generic_category().message(code));
}

IoError IoError::from_system(Kind kind, int code, std::string text) { return IoError(kind, code, std::move(text)); }

// Call this right after the failing call, since another library call may overwrite errno.
IoError IoError::last_os_error() { return from_errno(errno); }

IoError IoError::unexpected_eof() {
    return IoError(Kind::UnexpectedEof, std::nullopt, "failed to fill whole buffer");
}

IoError IoError::custom(Kind kind, std::string message) {
    return IoError(kind, std::nullopt, std::move(message));
}

std::string IoError::to_string() const {
    if (os_code_) return fmt::format("{} (os error {})", message_, *os_code_);
    return message_;
}

IoError IoError::in(std::string_view step) const {
    return IoError(kind_, os_code_, fmt::format("{}: {}", step, message_));
}

}  // namespace zelk
