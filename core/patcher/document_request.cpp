#include "core/patcher/document_request.h"

#include <fmt/format.h>

namespace zelk::core {

tl::expected<HttpBytesResponse, HttpError> get_document(HttpClient& client, const std::string& url,
                                                        std::uint64_t max_body) {
    HttpBytesResponse response;
    bool too_long = false;
    BodyReceiver receiver{
        [](const HttpResponseHead& head) { return head.is_success(); },
        [&](std::span<const std::uint8_t> piece) {
            if (piece.size() > max_body - response.body.size()) {
                too_long = true;
                return false;
            }
            response.body.insert(response.body.end(), piece.begin(), piece.end());
            return true;
        },
    };
    auto head = client.get(url, {}, receiver);
    if (!head) return tl::unexpected(std::move(head.error()));
    if (too_long)
        return tl::unexpected(HttpError{
            HttpError::Kind::Body,
            fmt::format("error reading response body for url ({}): body longer than {} bytes", url, max_body),
            {}});
    response.head = std::move(*head);
    return response;
}

}  // namespace zelk::core
