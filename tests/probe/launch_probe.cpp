// A program for the launcher's tests: records where and how it was started in a file
// beside itself (its own path with ".record" appended), written whole through a rename so
// that a reader never sees half of it. Lines: cwd=, pid=, sid=, one fd= per descriptor
// above the standard streams that it was started with, then one arg= per argument.
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    // Before anything here opens a file of its own.
    std::vector<int> inherited;
    for (int descriptor = 3; descriptor < 1024; ++descriptor)
        if (::fcntl(descriptor, F_GETFD) != -1) inherited.push_back(descriptor);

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
        for (int descriptor : inherited) out << "fd=" << descriptor << "\n";
        for (int index = 1; index < argc; ++index) out << "arg=" << argv[index] << "\n";
        if (!out) return 1;
    }
    return std::rename(temp.c_str(), record.c_str()) == 0 ? 0 : 1;
}
