/*
 * Checks path components against the naming rules of Windows and folds them into keys for
 * comparing names. The path check cuts the path at both kinds of separator and passes each real
 * component to the component check, which reports the first problem it finds. Key and check strip
 * trailing dots and spaces through the same helper, so they agree on which part of a name counts.
 */
#include "base/text/windows_names.h"

#include <array>

#include "base/text/ascii.h"

namespace zelk::text {

namespace {

std::string_view without_trailing_dots_and_spaces(std::string_view component) {
    while (!component.empty() && (component.back() == '.' || component.back() == ' ')) component.remove_suffix(1);
    return component;
}

// The device names that take a digit: "COM" and "LPT" followed by 0-9 or by one of the
// superscript digits (UTF-8 of U+00B9, U+00B2, U+00B3), which Windows counts as digits here.
bool is_numbered_device(std::string_view stem) {
    if (stem.size() < 4) return false;
    const std::string prefix = ascii_lowercase(stem.substr(0, 3));
    if (prefix != "com" && prefix != "lpt") return false;
    // Counted in bytes: a superscript digit takes two, so the "10" of "com10" gets as far as the
    // comparison below but matches none.
    const std::string_view number = stem.substr(3);
    if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
    constexpr std::array<std::string_view, 3> superscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    for (std::string_view superscript : superscripts)
        if (number == superscript) return true;
    return false;
}

}  // namespace

// "Data.TXT. " and "data.txt" share the key "data.txt". Letters outside ASCII keep their case, and
// a component such as "..." gives an empty key.
std::string windows_name_key(std::string_view component) {
    // The folder itself and its parent are not names of files.
    if (component == "." || component == "..") return std::string(component);
    return ascii_lowercase(without_trailing_dots_and_spaces(component));
}

std::string name_key(std::string_view component, NameRules rules) {
    return rules == NameRules::Windows ? windows_name_key(component) : std::string(component);
}

bool is_reserved_device_name(std::string_view component) {
    // Only the part before the first dot decides: "NUL.tar.gz" leaves "NUL", and "con .txt" leaves
    // "con " and then, without its space, "con". With no dot, the whole component is the stem.
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    constexpr std::array<std::string_view, 6> plain = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (std::string_view device : plain)
        if (ascii_iequals(stem, device)) return true;
    return is_numbered_device(stem);
}

std::optional<WindowsNameProblem> windows_name_problem(std::string_view component) {
    for (char c : component) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 0x01 && byte <= 0x1F) || std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
            return WindowsNameProblem::InvalidCharacter;
    }
    const std::string_view kept = without_trailing_dots_and_spaces(component);
    if (kept.empty()) return WindowsNameProblem::OnlyDotsAndSpaces;
    // Tested before the trailing characters, so "nul." is reported as a device name and not merely
    // for its dot.
    if (is_reserved_device_name(component)) return WindowsNameProblem::ReservedDevice;
    if (kept.size() != component.size()) return WindowsNameProblem::TrailingDotOrSpace;
    return std::nullopt;
}

std::optional<WindowsPathProblem> first_windows_name_problem(std::string_view path) {
    std::size_t start = 0;
    // A path ending in a separator brings start to exactly path.size(), which yields one last
    // empty component; the next step goes past the size and ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        start = end + 1;
        // Leading, doubled and trailing separators produce empty components. These, like "." and
        // "..", would otherwise be reported as OnlyDotsAndSpaces.
        if (component.empty() || component == "." || component == "..") continue;
        if (auto problem = windows_name_problem(component)) return WindowsPathProblem{std::string(component), *problem};
    }
    return std::nullopt;
}

std::string_view windows_name_problem_text(WindowsNameProblem problem) {
    switch (problem) {
    case WindowsNameProblem::ReservedDevice: return "is a reserved device name on Windows";
    case WindowsNameProblem::InvalidCharacter:
        return "holds a character Windows refuses in file names (< > : \" | ? * or a control character)";
    case WindowsNameProblem::OnlyDotsAndSpaces: return "is made only of dots and spaces, which Windows cannot name";
    case WindowsNameProblem::TrailingDotOrSpace:
        return "ends in a dot or a space, which Windows drops, so it would name another file";
    }
    return "is refused by Windows";
}

}  // namespace zelk::text
