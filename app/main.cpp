#include <cstdio>
#include <cstring>

#include "app/version.h"
#include "base/log.h"

int main(int argc, char** argv) {
    zelk::log::init_logging();
    if (argc > 1 && (std::strcmp(argv[1], "-V") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        std::printf("%s\n", zelk::app::version_line());
        return 0;
    }
    std::fprintf(stderr, "zelk-patcher: the command line is not available yet\n");
    return 2;
}
