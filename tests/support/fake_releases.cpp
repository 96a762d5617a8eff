/*
 * Serves canned update-check and release answers over loopback HTTP and records how they were
 * asked for. The constructor registers four routes, and a download walks through three of them:
 * the release document gives asset URLs, an asset URL redirects to a blob URL, and the blob URL
 * sends the bytes. Handlers run on the server's threads while the test calls the setters and
 * getters, so scripted answers and recorded details are shared under mutex_, and the request
 * counters are atomics. A blob request can also be parked through hold_ and held_changed_, which
 * lets a test act in the middle of a download.
 */
#include "support/fake_releases.h"

#include <nlohmann/json.hpp>

namespace zelk::test {

FakeReleases::FakeReleases() {
    // The handlers capture this and use the other members. server_ is declared last in the class,
    // so it is destroyed first and its threads have ended before the mutex and the scripted data
    // go.
    server_ = std::make_unique<FaultServer>([this](httplib::Server& server) {
        server.Get("/version.json", [this](const httplib::Request& request, httplib::Response& response) {
            ++check_requests_;
            std::lock_guard lock(mutex_);
            client_ports_.insert(request.remote_port);
            check_user_agent_ = request.get_header_value("User-Agent");
            response.status = check_status_;
            response.set_content(check_body_, "application/json");
        });
        server.Get("/repos/acme/zelk/releases/latest", [this](const httplib::Request& request, httplib::Response& response) {
            ++release_requests_;
            std::lock_guard lock(mutex_);
            client_ports_.insert(request.remote_port);
            release_user_agent_ = request.get_header_value("User-Agent");
            nlohmann::json assets = nlohmann::json::array();
            for (std::size_t index = 0; index < assets_.size(); ++index) {
                const FakeAsset& asset = assets_[index];
                // The position in assets_ becomes the number in the URL. With listed_size 12 and
                // 10 bytes of content, the document says 12 while the blob route still sends 10.
                assets.push_back({{"name", asset.name},
                                  {"url", url() + "/assets/" + std::to_string(index)},
                                  {"size", asset.listed_size.value_or(asset.bytes.size())}});
            }
            nlohmann::json document{{"tag_name", tag_}, {"name", "Release " + tag_}, {"assets", assets}};
            response.set_content(document.dump(), "application/json");
        });
        server.Get(R"(/assets/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex_);
                client_ports_.insert(request.remote_port);
            }
            // The whole header value is compared, so a list of types that merely includes this one
            // also gets 415.
            if (request.get_header_value("Accept") != "application/octet-stream") {
                response.status = 415;
                return;
            }
            response.set_redirect(url() + "/blob/" + request.matches[1].str(), 302);
        });
        server.Get(R"(/blob/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
            ++blob_requests_;
            std::unique_lock lock(mutex_);
            // Only the request that finds Armed waits. It moves the state to Holding, so a second
            // blob request arriving meanwhile passes straight through, the wait having let go of
            // the mutex.
            if (hold_ == Hold::Armed) {
                hold_ = Hold::Holding;
                held_changed_.notify_all();
                // Polled, so that a server that stops ends the wait.
                while (hold_ != Hold::Released && !server_->stopping())
                    held_changed_.wait_for(lock, std::chrono::milliseconds(50));
            }
            client_ports_.insert(request.remote_port);
            // Looked up after the hold, so a set_release made while the request is parked decides
            // what it gets. With two assets, /blob/2 is answered 404.
            const std::size_t index = std::stoul(request.matches[1].str());
            if (index >= assets_.size()) {
                response.status = 404;
                return;
            }
            const auto& bytes = assets_[index].bytes;
            response.set_content(std::string(bytes.begin(), bytes.end()), "application/octet-stream");
        });
    });
}

void FakeReleases::set_check_document(int status, std::string body) {
    std::lock_guard lock(mutex_);
    check_status_ = status;
    check_body_ = std::move(body);
}

void FakeReleases::set_release(std::string tag, std::vector<FakeAsset> assets) {
    std::lock_guard lock(mutex_);
    tag_ = std::move(tag);
    assets_ = std::move(assets);
}

void FakeReleases::hold_next_blob() {
    std::lock_guard lock(mutex_);
    hold_ = Hold::Armed;
}

bool FakeReleases::wait_for_held_blob() {
    std::unique_lock lock(mutex_);
    // Returns at once if a request is already parked, and false if the minute runs out. Call it
    // before release_held_blob, because Released does not satisfy it.
    return held_changed_.wait_for(lock, std::chrono::minutes(1), [&] { return hold_ == Hold::Holding; });
}

void FakeReleases::release_held_blob() {
    std::lock_guard lock(mutex_);
    // If no request has come yet, this replaces Armed, and the next blob request is not held.
    hold_ = Hold::Released;
    held_changed_.notify_all();
}

std::string FakeReleases::release_user_agent() const {
    std::lock_guard lock(mutex_);
    return release_user_agent_;
}

std::string FakeReleases::check_user_agent() const {
    std::lock_guard lock(mutex_);
    return check_user_agent_;
}

std::size_t FakeReleases::connections() const {
    std::lock_guard lock(mutex_);
    // Requests sent over one kept-alive connection share a client port and count once. A parked
    // blob request adds its port only after it is let go.
    return client_ports_.size();
}

std::string version_document(const std::string& version, const std::string& download_url) {
    return nlohmann::json{{"version", version}, {"download_url", download_url}, {"changelog", "Fixes"}, {"required", false}}
        .dump();
}

}  // namespace zelk::test
