#include <string>
#include <vector>

#include "app/startup.h"

#ifdef _WIN32
#include <filesystem>

#include "base/utf8_path.h"

// The wide entry (linked with -municode): narrow arguments are in the ANSI code page, which
// loses every name outside it, so they are taken as Windows gives them and made UTF-8.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int index = 0; index < argc; ++index) arguments.push_back(zelk::utf8_from_path(std::filesystem::path(argv[index])));
    return zelk::app::main_entry(arguments);
}
#else
int main(int argc, char** argv) { return zelk::app::main_entry(std::vector<std::string>(argv, argv + argc)); }
#endif
