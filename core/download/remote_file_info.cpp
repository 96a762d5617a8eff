/*
 * Asks a mirror about a file with one HEAD request and condenses the answer into its size, range
 * support and version tag. Problems are checked in the order transport, status, length, so the tag
 * is computed just for a 2xx answer with a usable length.
 */
#include "core/download/remote_file_info.h"

#include "base/http_status.h"

namespace zelk::core {
namespace {

bool is_visible_ascii_or_tab(std::string_view value) {
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
    }
    return true;
}

}  // namespace

std::string remote_validator(const HttpResponseHead& head) {
    auto tag = head.first_value("etag");
    if (!tag) tag = head.first_value("last-modified");
    if (!tag || !is_visible_ascii_or_tab(*tag)) return "-";
    std::string validator(*tag);
    // A space left in the tag would split it into two fields of the journal header, so "a b" is
    // stored as "a_b".
    for (char& c : validator) {
        if (c == ' ' || c == '\r' || c == '\n') c = '_';
    }
    return validator;
}

CoreResult<RemoteFileInfo> probe_remote_file(HttpClient& client, const std::string& url) {
    auto head = client.head(url);
    if (!head) return tl::unexpected(CoreError(std::move(head.error())));
    if (!head->is_success()) return tl::unexpected(CoreError::download_failed("HTTP error on HEAD: " + status_text(head->status)));
    auto length = content_length(*head);
    // The length has two layers: the outer failure is an unusable header, the inner empty value a
    // missing one.
    if (!length) return tl::unexpected(CoreError::download_failed(length.error()));
    if (!*length) return tl::unexpected(CoreError::download_failed("Content-Length header missing"));
    return RemoteFileInfo{**length, accepts_byte_ranges(*head), remote_validator(*head)};
}

}  // namespace zelk::core
