/*
 * Starts an nginx server on a fresh folder and checks over real HTTP what it answers and what it
 * logs. A libcurl helper makes one GET per call and returns status, headers and body for
 * comparison. The first test relies on the order of its four requests, because it reads the access
 * log by index. The second destroys the server before its last request, to see that the port no
 * longer accepts connections.
 */
#include "support/nginx_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

namespace zelk::test {
namespace {

struct Fetched {
    long status = 0;
    std::string headers;
    std::string body;
};

// libcurl calls this for body pieces and header lines alike. It must return the full byte count,
// because libcurl takes a smaller number as a write error and ends the transfer.
size_t append(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

Fetched fetch(const std::string& url, const char* range = nullptr) {
    Fetched fetched;
    CURL* handle = curl_easy_init();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &fetched.body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &fetched.headers);
    // libcurl adds the unit itself, so "2-4" goes out as "Range: bytes=2-4". Without a range no
    // such header is sent, and the log shows "-".
    if (range) curl_easy_setopt(handle, CURLOPT_RANGE, range);
    // An answer with status 404 or 418 passes here too, because CURLOPT_FAILONERROR is not set.
    EXPECT_EQ(curl_easy_perform(handle), CURLE_OK);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &fetched.status);
    curl_easy_cleanup(handle);
    return fetched;
}

TEST(NginxServer, ServesAFileWithValidatorsAndRanges) {
    TempDir root;
    write_file(root / "file.bin", "0123456789");
    NginxServer server(root.path());

    Fetched whole = fetch(server.url() + "/file.bin");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "0123456789");
    EXPECT_NE(whole.headers.find("ETag: \""), std::string::npos);
    EXPECT_NE(whole.headers.find("Last-Modified: "), std::string::npos);
    EXPECT_NE(whole.headers.find("Accept-Ranges: bytes"), std::string::npos);

    Fetched part = fetch(server.url() + "/file.bin", "2-4");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "234");
    EXPECT_NE(part.headers.find("Content-Range: bytes 2-4/10"), std::string::npos);

    // Under this path the range is ignored: the same request gets all ten bytes and status 200
    // instead of 206.
    Fetched unranged = fetch(server.url() + "/noranges/file.bin", "2-4");
    EXPECT_EQ(unranged.status, 200);
    EXPECT_EQ(unranged.body, "0123456789");
    EXPECT_EQ(unranged.headers.find("Accept-Ranges"), std::string::npos);

    EXPECT_EQ(fetch(server.url() + "/missing").status, 404);

    auto log = server.access_log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].uri, "/file.bin");
    EXPECT_EQ(log[0].range, "-");
    EXPECT_EQ(log[1].range, "bytes=2-4");
    EXPECT_EQ(log[1].status, 206);
    EXPECT_EQ(log[1].body_bytes, 3u);
    EXPECT_EQ(log[3].status, 404);
}

TEST(NginxServer, AcceptsExtraLocationsAndStopsOnDestruction) {
    TempDir root;
    std::uint16_t port = 0;
    {
        NginxServer server(root.path(), "    location /teapot { return 418; }\n");
        port = server.port();
        EXPECT_EQ(fetch(server.url() + "/teapot").status, 418);
    }
    CURL* handle = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/teapot";
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    EXPECT_EQ(curl_easy_perform(handle), CURLE_COULDNT_CONNECT);
    curl_easy_cleanup(handle);
}

}  // namespace
}  // namespace zelk::test
