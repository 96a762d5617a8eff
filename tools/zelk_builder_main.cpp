// zelk-builder: writes GRF archives, THOR patches, ZELK patch archives and splice patches for tests and
// demos from a short description; see tools/lib/builder_command.h for the language.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/builder_command.h"

// Hands the command line to run_builder_command together with the current directory, and turns the
// result into output and an exit code: 0 with the written paths on standard output, one per line,
// or 1 with the error text on standard error.
int main(int argc, char** argv) {
    // The program's own name is dropped, so arguments[0] is the kind of output, such as grf or
    // splice.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h") {
        std::fputs("usage: zelk-builder grf OUT [--version 0x200|0x300] [--guarded] NAME=SOURCE...\n"
                   "       zelk-builder thor OUT [--target NAME | --client] [--single] NAME=SOURCE... remove:NAME...\n"
                   "       zelk-builder zelk OUT [--version 0|1|2] NAME[>TARGET]=SOURCE... sealed:SIZE:NAME=SOURCE...\n"
                   "       zelk-builder append OUT --from ARCHIVE NAME=SOURCE...\n"
                   "       zelk-builder splice OUT --target NAME --from BEFORE --to AFTER\n"
                   "       zelk-builder manifest FILE\n"
                   "SOURCE is @PATH for a file's bytes, or the text itself.\n",
                   arguments.empty() ? stderr : stdout);
        // Asking for help succeeds and prints to standard output; a call without arguments is a
        // usage error, 2.
        return arguments.empty() ? 2 : 0;
    }
    auto written = zelk::tools::run_builder_command(arguments, std::filesystem::current_path());
    if (!written) {
        std::fprintf(stderr, "zelk-builder: %s\n", written.error().c_str());
        return 1;
    }
    for (const auto& path : *written) std::printf("%s\n", path.c_str());
    return 0;
}
