#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// An I/O failure as a value: what went wrong (kind), the operating system's error
// code when there was one, and the text shown to the user.
class IoError {
public:
    enum class Kind {
        NotFound,
        PermissionDenied,
        AlreadyExists,
        WouldBlock,
        InvalidInput,
        InvalidData,
        TimedOut,
        WriteZero,
        Interrupted,
        UnexpectedEof,
        IsADirectory,
        StorageFull,
        Other,
    };

    // A system error: its text is the system's message, " (os error N)".
    static IoError from_errno(int code);
    // The same for the errno value current at the call.
    static IoError last_os_error();
    // A system error whose code is not an errno value (a Win32 error): its kind and the
    // system's text for it are the caller's.
    static IoError from_system(Kind kind, int code, std::string text);
    // A short read: kind UnexpectedEof, text "failed to fill whole buffer".
    static IoError unexpected_eof();
    // An error the program raises itself: its text is the message alone.
    static IoError custom(Kind kind, std::string message);

    Kind kind() const { return kind_; }
    std::optional<int> os_code() const { return os_code_; }
    const std::string& message() const { return message_; }
    // The display text ("No such file or directory (os error 2)").
    std::string to_string() const;
    // The same error with what was being done put in front of its text ("Failed to write
    // /game/data.grf: No space left on device (os error 28)"); kind and code stay.
    IoError in(std::string_view step) const;

    bool operator==(const IoError&) const = default;

private:
    IoError(Kind kind, std::optional<int> os_code, std::string message)
        : kind_(kind), os_code_(os_code), message_(std::move(message)) {}

    Kind kind_;
    std::optional<int> os_code_;
    std::string message_;
};

IoError::Kind io_kind_from_errno(int code);

}  // namespace zelk
