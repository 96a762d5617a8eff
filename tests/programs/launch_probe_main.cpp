// A program for the launcher's tests: records where and how it was started in a file
// beside itself (its own path with ".record" appended), written whole through a rename so
// that a reader never sees half of it. Lines: cwd=, pid=, sid=, then one arg= per argument.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

int main(int argc, char** argv) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return 1;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    if (error) return 1;
    const std::string record = self.string() + ".record";
    const std::string temp = record + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << "cwd=" << cwd.string() << "\n";
        out << "pid=" << ::getpid() << "\n";
        out << "sid=" << ::getsid(0) << "\n";
        for (int index = 1; index < argc; ++index) out << "arg=" << argv[index] << "\n";
        if (!out) return 1;
    }
    return std::rename(temp.c_str(), record.c_str()) == 0 ? 0 : 1;
}
