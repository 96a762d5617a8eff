#include "platform/launcher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <span>
#include <thread>
#include <vector>

extern char** environ;

namespace zelk::platform {
namespace {

// The shell's answers that start_elevated gives here (see below).
constexpr unsigned kShellStarted = 42;
constexpr unsigned kShellFileNotFound = 2;

// The attributes and file actions of one spawn, released with it.
struct SpawnSettings {
    SpawnSettings() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
};

// Waits for the child on a thread of its own so that its exit status is collected
// whenever it ends; a game runs for hours, and SIGCHLD stays the process's business.
void reap_when_done(pid_t child) {
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// posix_spawn rather than fork and exec: the exec's own failure comes back as the result,
// and no shell ever sees the arguments. The child starts in a session of its own (the
// player's game must not share the patcher's terminal or its signals), with an empty
// signal mask and the signals the patcher ignores (SIGPIPE) back at their defaults.
tl::expected<void, IoError> spawn_detached(const std::string& file, const std::vector<std::string>& arguments,
                                           const std::filesystem::path* working_directory, bool search_path) {
    SpawnSettings spawn;
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&spawn.attributes, &empty);
    posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
    posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // As a Windows start that inherits no handles: the child gets the standard streams and
    // none of the patcher's files, sockets or pipes, whether or not they are close-on-exec.
    if (int added = posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3); added != 0)
        return tl::unexpected(IoError::from_errno(added));
    if (working_directory != nullptr) {
        int added = posix_spawn_file_actions_addchdir_np(&spawn.actions, working_directory->c_str());
        if (added != 0) return tl::unexpected(IoError::from_errno(added));
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(file.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t child = 0;
    int result = search_path
                     ? posix_spawnp(&child, file.c_str(), &spawn.actions, &spawn.attributes, argv.data(), environ)
                     : posix_spawn(&child, file.c_str(), &spawn.actions, &spawn.attributes, argv.data(), environ);
    if (result != 0) return tl::unexpected(IoError::from_errno(result));
    reap_when_done(child);
    return {};
}

// Reads up to buffer.size() bytes at offset; answers how many came (0 on any failure).
std::size_t read_at(int descriptor, std::uint64_t offset, std::span<unsigned char> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = ::pread(descriptor, buffer.data() + filled, buffer.size() - filled,
                                    static_cast<off_t>(offset + filled));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

// Whether the file is a Windows program: the DOS header's "MZ", and the "PE\0\0" signature
// at the offset the DOS header names, inside the file. The game client and its setup
// program are Windows programs, which the kernel cannot run itself.
bool is_windows_program(const std::filesystem::path& program) {
    constexpr std::uint64_t kNewHeaderOffsetField = 0x3C;
    const int descriptor = ::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return false;
    std::array<unsigned char, 0x40> dos_header{};
    bool windows = false;
    if (read_at(descriptor, 0, dos_header) == dos_header.size() && dos_header[0] == 'M' && dos_header[1] == 'Z') {
        const std::uint64_t signature_offset =
            std::uint64_t{dos_header[kNewHeaderOffsetField]} | std::uint64_t{dos_header[kNewHeaderOffsetField + 1]} << 8 |
            std::uint64_t{dos_header[kNewHeaderOffsetField + 2]} << 16 |
            std::uint64_t{dos_header[kNewHeaderOffsetField + 3]} << 24;
        std::array<unsigned char, 4> signature{};
        windows = read_at(descriptor, signature_offset, signature) == signature.size() && signature[0] == 'P' &&
                  signature[1] == 'E' && signature[2] == 0 && signature[3] == 0;
    }
    ::close(descriptor);
    return windows;
}

// The first executable regular file of that name in a folder of the PATH, as a shell finds it.
std::optional<std::filesystem::path> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view folders = path;
    while (true) {
        const std::size_t end = folders.find(':');
        const std::string_view folder = folders.substr(0, end);
        const std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
            return std::filesystem::absolute(candidate, error);
        if (end == std::string_view::npos) return std::nullopt;
        folders.remove_prefix(end + 1);
    }
}

class SystemLauncher final : public Launcher {
public:
    tl::expected<void, StartFailure> start_program(const std::filesystem::path& program,
                                                   const std::filesystem::path& working_directory) override {
        // The child changes folder before the exec, so a relative program path would be
        // looked up from the new folder; it names a file seen from ours.
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(program, error);
        if (error)
            return tl::unexpected(StartFailure{StartFailure::Reason::Failed, IoError::from_errno(error.value())});
        if (is_windows_program(absolute)) {
            // Started the way the players on this system run the client: through Wine from the
            // PATH, with the same folder, session and streams as any other program.
            const auto wine = find_on_path("wine");
            if (!wine)
                return tl::unexpected(StartFailure{
                    StartFailure::Reason::Failed,
                    IoError::custom(IoError::Kind::NotFound, absolute.filename().string() +
                                                                 " is a Windows program: Wine is needed to start it, "
                                                                 "and no wine was found on the PATH")});
            auto started = spawn_detached(wine->string(), {absolute.string()}, &working_directory, false);
            if (!started)
                return tl::unexpected(StartFailure{StartFailure::Reason::Failed, std::move(started.error())});
            return {};
        }
        auto started = spawn_detached(absolute.string(), {}, &working_directory, false);
        if (!started) return tl::unexpected(StartFailure{StartFailure::Reason::Failed, std::move(started.error())});
        return {};
    }

    // Linux has no elevation prompt and start_program never asks for one, so nothing calls
    // this here; should something do so, it starts the program plainly and answers as the
    // shell would.
    unsigned start_elevated(const std::filesystem::path& program,
                            const std::filesystem::path& working_directory) override {
        return start_program(program, working_directory) ? kShellStarted : kShellFileNotFound;
    }

    tl::expected<void, IoError> open_link(const std::string& url) override {
        return spawn_detached("xdg-open", {url}, nullptr, true);
    }
};

}  // namespace

Launcher& system_launcher() {
    static SystemLauncher launcher;
    return launcher;
}

}  // namespace zelk::platform
