#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fault_server.h"

namespace zelk::test {

struct FakeAsset {
    std::string name;
    std::vector<std::uint8_t> bytes;
    // The size the release document lists; the real length when absent.
    std::optional<std::uint64_t> listed_size;
};

// A loopback stand-in for the update-check document and the releases API of one repository
// ("acme"/"zelk"): the latest release lists its assets at /assets/N, which answer 302 to the
// bytes at /blob/N when asked with "Accept: application/octet-stream" (415 otherwise, as the
// real API answers with JSON then).
class FakeReleases {
public:
    FakeReleases();

    std::string url() const { return server_->url(); }
    std::string check_url() const { return url() + "/version.json"; }

    void set_check_document(int status, std::string body);
    void set_release(std::string tag, std::vector<FakeAsset> assets);

    // The next request for an asset's bytes waits, once it has come, until release_held_blob;
    // later ones are answered at once.
    void hold_next_blob();
    // Whether the held request has come, waiting up to a minute for it.
    bool wait_for_held_blob();
    void release_held_blob();

    int check_requests() const { return check_requests_.load(); }
    int release_requests() const { return release_requests_.load(); }
    int blob_requests() const { return blob_requests_.load(); }
    // The User-Agent of the last releases API request, and of the last check.
    std::string release_user_agent() const;
    std::string check_user_agent() const;
    // The connections the requests so far came on, told apart by the client's port.
    std::size_t connections() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable held_changed_;
    enum class Hold { None, Armed, Holding, Released } hold_ = Hold::None;
    int check_status_ = 200;
    std::string check_body_;
    std::string tag_ = "v1.2.0";
    std::vector<FakeAsset> assets_;
    std::string release_user_agent_;
    std::string check_user_agent_;
    std::set<int> client_ports_;
    std::atomic<int> check_requests_{0};
    std::atomic<int> release_requests_{0};
    std::atomic<int> blob_requests_{0};
    std::unique_ptr<FaultServer> server_;
};

// An update-check document with the four members.
std::string version_document(const std::string& version, const std::string& download_url = "https://example.invalid/p");

}  // namespace zelk::test
