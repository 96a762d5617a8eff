#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk::text {

// How file names compare and which ones a system takes as given. Exact: a name is its own
// bytes (Linux). Windows: names differing only in ASCII letter case, or in trailing dots and
// spaces of a component, are one file; device names and some characters are not files.
enum class NameRules { Exact, Windows };

// The form under which Windows finds one path component: ASCII letters lower-cased, trailing
// dots and spaces dropped ("Data.GRF. " gives "data.grf"); "." and ".." stay as they are.
std::string windows_name_key(std::string_view component);

// The component's form under `rules`: itself for Exact, windows_name_key for Windows.
std::string name_key(std::string_view component, NameRules rules);

// Whether Windows opens a device for the component: its stem (the text before the first
// dot, trailing spaces ignored), in any letter case, is CON, PRN, AUX, NUL, COM0-COM9,
// LPT0-LPT9 (also with the superscript digits 1, 2, 3), CONIN$ or CONOUT$ ("aux.txt",
// "PRN .txt", "com1").
bool is_reserved_device_name(std::string_view component);

// Why Windows would not store a component under the name as given.
enum class WindowsNameProblem {
    ReservedDevice,     // see is_reserved_device_name
    InvalidCharacter,   // one of < > : " | ? * or a control character (U+0001-U+001F)
    OnlyDotsAndSpaces,  // "...", ". ." : no name left once trailing dots and spaces go
    TrailingDotOrSpace, // "x." would be written as "x", "y " as "y"
};

// The problem Windows has with a non-empty component, nullopt when it takes it as given.
// A NUL is not judged here: nothing holding one reaches a file name.
std::optional<WindowsNameProblem> windows_name_problem(std::string_view component);

// The first component of a relative path (split at '/' and '\\'; empty, "." and ".."
// components are not judged) that Windows has a problem with, and the problem.
struct WindowsPathProblem {
    std::string component;
    WindowsNameProblem problem;
};
std::optional<WindowsPathProblem> first_windows_name_problem(std::string_view path);

// A sentence for the problem, to follow a component in an error text ("is a reserved
// device name on Windows").
std::string_view windows_name_problem_text(WindowsNameProblem problem);

}  // namespace zelk::text
