#pragma once

#include <cstdint>
#include <string>

#include "core/core_error.h"
#include "core/http/http_client.h"

namespace zelk::core {

// What a HEAD request tells about a file on one mirror.
struct RemoteFileInfo {
    std::uint64_t size = 0;
    bool accepts_ranges = false;
    // The version tag of the remote file: its entity tag, else its last-modified date, else
    // "-"; never holds a space, CR or LF. The resume journal compares it.
    std::string validator;
    bool operator==(const RemoteFileInfo&) const = default;
};

// The validator of a HEAD answer: a tag with a byte that is neither visible ASCII nor a
// tab gives "-" (without falling back to the date); blanks, CR and LF become "_".
std::string remote_validator(const HttpResponseHead& head);

// Sends HEAD for `url`. Fails with Network when the request fails, DownloadFailed "HTTP error
// on HEAD: 404 Not Found" for a status outside 2xx, "Content-Length header missing", or the
// text of a Content-Length that is not a plain decimal.
CoreResult<RemoteFileInfo> probe_remote_file(HttpClient& client, const std::string& url);

}  // namespace zelk::core
