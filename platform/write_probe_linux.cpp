#include "platform/write_probe.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace zelk::platform {

tl::expected<void, WriteRefusal> probe_write_access(const std::filesystem::path& path) {
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) {
        int code = errno;
        auto reason = (code == EACCES || code == EPERM) ? WriteRefusal::Reason::Locked : WriteRefusal::Reason::Failed;
        return tl::unexpected(WriteRefusal{reason, IoError::from_errno(code)});
    }
    // A read lock conflicts only with write locks, so the query reports a writer holding
    // any part of the file and ignores mere readers.
    struct flock query {};
    query.l_type = F_RDLCK;
    query.l_whence = SEEK_SET;
    query.l_start = 0;
    query.l_len = 0;
    int result = ::fcntl(descriptor, F_OFD_GETLK, &query);
    int code = errno;
    ::close(descriptor);
    if (result != 0) return tl::unexpected(WriteRefusal{WriteRefusal::Reason::Failed, IoError::from_errno(code)});
    if (query.l_type != F_UNLCK)
        return tl::unexpected(WriteRefusal{WriteRefusal::Reason::Locked, IoError::from_errno(EAGAIN)});
    return {};
}

}  // namespace zelk::platform
