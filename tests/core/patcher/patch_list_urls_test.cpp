#include "core/patcher/patch_list_urls.h"

#include <gtest/gtest.h>

namespace zelk::core {
namespace {

using Urls = std::vector<std::string>;

PatcherConfig patcher(std::string list_url, std::vector<MirrorConfig> mirrors) {
    PatcherConfig config;
    config.patch_list_url = std::move(list_url);
    config.mirrors = std::move(mirrors);
    return config;
}

TEST(PatchListUrlsTest, CandidateTable) {
    struct Case {
        std::string list_url;
        std::vector<MirrorConfig> mirrors;
        Urls urls;
    };
    const Case cases[] = {
        {"", {}, {}},
        {"  \t", {{"m", "   ", 0}}, {}},
        {" https://a.example/p/list.txt \n", {}, {"https://a.example/p/list.txt"}},
        // Mirrors take the list's file name after their URL without trailing slashes.
        {"https://a.example/p/list.txt",
         {{"m1", "https://m1.example/files///", 0}, {"m2", "https://m2.example", 1}},
         {"https://a.example/p/list.txt", "https://m1.example/files/list.txt", "https://m2.example/list.txt"}},
        // A URL ending in "/" or in a piece without a dot gives patchlist.txt.
        {"https://a.example/p/", {{"m", "https://m.example", 0}},
         {"https://a.example/p/", "https://m.example/patchlist.txt"}},
        {"https://a.example/p/list", {{"m", "https://m.example", 0}},
         {"https://a.example/p/list", "https://m.example/patchlist.txt"}},
        {"", {{"m", "https://m.example/", 0}}, {"https://m.example/patchlist.txt"}},
        // A dotted host name without a path is taken as the file name.
        {"https://lists.example.com", {{"m", "http://m", 0}},
         {"https://lists.example.com", "http://m/lists.example.com"}},
        // A query stays part of the file name.
        {"https://a.example/list.txt?v=2", {{"m", "http://m", 0}},
         {"https://a.example/list.txt?v=2", "http://m/list.txt?v=2"}},
        // Priority order, stable for ties; duplicates and blank URLs add nothing.
        {"http://m1/patchlist.txt",
         {{"late", "http://m3", 7}, {"first", "http://m1/", 0}, {"tie-a", "http://m2a", 1}, {"blank", " ", 0},
          {"tie-b", "http://m2b", 1}, {"again", "http://m2a//", 4}},
         {"http://m1/patchlist.txt", "http://m2a/patchlist.txt", "http://m2b/patchlist.txt", "http://m3/patchlist.txt"}},
        // Priorities compare as unsigned numbers.
        {"", {{"high", "http://high", 4294967295u}, {"low", "http://low", 0}},
         {"http://low/patchlist.txt", "http://high/patchlist.txt"}},
        // A mirror URL is used as written apart from its trailing slashes.
        {"", {{"m", " http://m/ ", 0}}, {" http://m/ /patchlist.txt"}},
    };
    for (const Case& c : cases) EXPECT_EQ(patch_list_urls(patcher(c.list_url, c.mirrors)), c.urls) << c.list_url;
}

}  // namespace
}  // namespace zelk::core
