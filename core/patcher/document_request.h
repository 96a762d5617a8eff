#pragma once

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "core/http/http_client.h"

namespace zelk::core {

// GET of a document that is only used when the answer has a 2xx status. The status is
// judged from the head, so the body of any other answer is never read and cannot turn
// that answer into a network error; its body comes back empty. Fails as HttpClient::get
// does, and with Kind::Body when a 2xx body breaks off or is longer than max_body bytes.
tl::expected<HttpBytesResponse, HttpError> get_document(HttpClient& client, const std::string& url,
                                                        std::uint64_t max_body);

}  // namespace zelk::core
