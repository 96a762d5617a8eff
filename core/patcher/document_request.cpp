/*
 * Runs one GET through a collector that gathers the body up to the limit, then lets the same
 * collector turn the outcome into the final response or error.
 */
#include "core/patcher/document_request.h"

#include "core/http/body_collector.h"

namespace zelk::core {

tl::expected<HttpBytesResponse, HttpError> get_document(HttpClient& client, const std::string& url,
                                                        std::uint64_t max_body) {
    BodyCollector collector(max_body, BodyWanted::OnSuccess);
    return collector.finish(client.get(url, {}, collector.receiver()), url);
}

}  // namespace zelk::core
