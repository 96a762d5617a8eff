#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "core/http/http_client.h"

namespace zelk::core {

// Whether the body of an answer is wanted whatever its status, or only after a 2xx head.
enum class BodyWanted { Always, OnSuccess };

// Gathers one streamed answer into memory, at most `max_body` bytes, for a request sent with
// its receiver(). It tells whether the final head came, so that a caller can tell an answer
// that never came from a body that could not be read.
class BodyCollector {
public:
    BodyCollector(std::uint64_t max_body, BodyWanted wanted);
    BodyCollector(const BodyCollector&) = delete;
    BodyCollector& operator=(const BodyCollector&) = delete;

    BodyReceiver& receiver() { return receiver_; }
    bool head_arrived() const { return head_arrived_; }

    // The answer of the request that used receiver(): its failure as it came, Kind::Body
    // when the body was longer than max_body. A body that was not wanted stays empty.
    tl::expected<HttpBytesResponse, HttpError> finish(tl::expected<HttpResponseHead, HttpError> head,
                                                      const std::string& url);

private:
    std::uint64_t max_body_;
    BodyWanted wanted_;
    bool head_arrived_ = false;
    bool too_long_ = false;
    HttpBytesResponse response_;
    BodyReceiver receiver_;
};

// Where a whole-body GET failed: building its client, before the answer came, or reading its body.
enum class FetchStage { Client, Request, Body };

struct FetchError {
    FetchStage stage = FetchStage::Request;
    HttpError error;
};

// A GET by a client of its own that sends no User-Agent, with `time_limit` from connecting
// until the body has been read; the body of an answer of any status, at most `max_body` bytes.
tl::expected<HttpBytesResponse, FetchError> fetch_whole_body(const std::string& url,
                                                             std::chrono::milliseconds time_limit,
                                                             std::uint64_t max_body);

}  // namespace zelk::core
