#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "base/io_error.h"

namespace zelk::platform {

// Why a program did not start: the system wants it started elevated (Windows' "requires
// elevation"; never on Linux), or any other failure with the system's error.
struct StartFailure {
    enum class Reason { NeedsElevation, Failed };
    Reason reason;
    IoError error;
};

// Starts programs and web links and lets them go: the patcher never waits for them, and
// nothing it starts is handed a shell line.
class Launcher {
public:
    virtual ~Launcher() = default;

    // Starts the program with no arguments in the working folder and returns at once. On
    // Linux the child gets a session of its own and is reaped when it ends, so it leaves
    // no zombie behind and outlives the patcher.
    virtual tl::expected<void, StartFailure> start_program(const std::filesystem::path& program,
                                                           const std::filesystem::path& working_directory) = 0;

    // Starts the program through the system's elevation prompt and answers the shell's
    // result code: above 32 started, 5 the player declined the prompt, any other value a
    // failure.
    virtual unsigned start_elevated(const std::filesystem::path& program,
                                    const std::filesystem::path& working_directory) = 0;

    // Hands the link to the default browser's helper as one argument of its own (xdg-open
    // here). Fails with the system's error when the helper cannot be started.
    virtual tl::expected<void, IoError> open_link(const std::string& url) = 0;
};

// The system's own launcher (one per platform file).
Launcher& system_launcher();

}  // namespace zelk::platform
