// zelk-fetch: downloads one file from one mirror with the patcher's downloader, for tests that
// interrupt a download process and for the download benchmark.
//   zelk-fetch BASE_URL FILE_NAME DESTINATION

#include <cstdio>
#include <string>

#include "base/log.h"
#include "core/download/parallel_downloader.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: zelk-fetch BASE_URL FILE_NAME DESTINATION\n", stderr);
        return 2;
    }
    zelk::log::init_logging();
    zelk::core::Config config;
    config.patcher.mirrors.push_back(zelk::core::MirrorConfig{"fetch", argv[1], 0});
    auto downloader = zelk::core::ParallelDownloader::create(std::move(config));
    if (!downloader) {
        std::fprintf(stderr, "zelk-fetch: %s\n", downloader.error().to_string().c_str());
        return 1;
    }
    auto result = downloader->download_with_mirrors(argv[2], argv[3], {});
    if (!result) {
        std::fprintf(stderr, "zelk-fetch: %s\n", result.error().to_string().c_str());
        return 1;
    }
    return 0;
}
