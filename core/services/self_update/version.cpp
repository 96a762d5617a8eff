#include "core/services/self_update/version.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text/decimal.h"
#include "base/text/whitespace.h"

namespace zelk::core {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_digit); }

// Reads the text piece by piece, each step naming what it expected when it fails.
class VersionReader {
public:
    explicit VersionReader(std::string_view text) : text_(text) {}

    tl::expected<SemanticVersion, std::string> read() {
        SemanticVersion version;
        auto major = number("major");
        if (!major) return tl::unexpected(major.error());
        auto minor = separator('.', "major").and_then([&] { return number("minor"); });
        if (!minor) return tl::unexpected(minor.error());
        auto patch = separator('.', "minor").and_then([&] { return number("patch"); });
        if (!patch) return tl::unexpected(patch.error());
        version.major = *major;
        version.minor = *minor;
        version.patch = *patch;
        if (peek('-')) {
            ++position_;
            auto identifiers = identifier_list("pre-release", Leading::ZerosRefused);
            if (!identifiers) return tl::unexpected(identifiers.error());
            version.pre_release = std::move(*identifiers);
        }
        if (peek('+')) {
            ++position_;
            auto identifiers = identifier_list("build metadata", Leading::ZerosAllowed);
            if (!identifiers) return tl::unexpected(identifiers.error());
            version.build = std::move(*identifiers);
        }
        if (position_ != text_.size()) {
            return tl::unexpected(fmt::format("unexpected character '{}' after version", text_[position_]));
        }
        return version;
    }

private:
    enum class Leading { ZerosRefused, ZerosAllowed };

    bool peek(char c) const { return position_ < text_.size() && text_[position_] == c; }

    tl::expected<void, std::string> separator(char c, std::string_view after) {
        if (position_ == text_.size()) return tl::unexpected(fmt::format("unexpected end of input after {} number", after));
        if (!peek(c)) return tl::unexpected(fmt::format("unexpected character '{}' after {} number", text_[position_], after));
        ++position_;
        return {};
    }

    tl::expected<std::uint64_t, std::string> number(std::string_view part) {
        const std::size_t start = position_;
        while (position_ < text_.size() && is_digit(text_[position_])) ++position_;
        const std::string_view digits = text_.substr(start, position_ - start);
        if (digits.empty()) {
            if (position_ == text_.size()) return tl::unexpected(fmt::format("unexpected end of input while parsing {} version number", part));
            return tl::unexpected(fmt::format("unexpected character '{}' while parsing {} version number", text_[position_], part));
        }
        if (digits.size() > 1 && digits[0] == '0') return tl::unexpected(fmt::format("invalid leading zero in {} version number", part));
        auto value = text::parse_decimal_u64(digits);
        if (!value) return tl::unexpected(fmt::format("value of {} version number exceeds 64 bits", part));
        return *value;
    }

    tl::expected<std::vector<std::string>, std::string> identifier_list(std::string_view part, Leading leading) {
        std::vector<std::string> identifiers;
        while (true) {
            const std::size_t start = position_;
            while (position_ < text_.size() && is_identifier_char(text_[position_])) ++position_;
            const std::string_view identifier = text_.substr(start, position_ - start);
            if (identifier.empty()) return tl::unexpected(fmt::format("empty identifier segment in {}", part));
            if (leading == Leading::ZerosRefused && identifier.size() > 1 && identifier[0] == '0' && all_digits(identifier)) {
                return tl::unexpected(fmt::format("invalid leading zero in {} identifier", part));
            }
            identifiers.emplace_back(identifier);
            if (!peek('.')) return identifiers;
            ++position_;
        }
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

// Numbers of any length compared by value: leading zeros aside, the longer is the greater.
std::strong_ordering compare_numerals(std::string_view left, std::string_view right) {
    const auto significant = [](std::string_view digits) {
        const std::size_t first = digits.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
    };
    const std::string_view a = significant(left);
    const std::string_view b = significant(right);
    if (a.size() != b.size()) return a.size() <=> b.size();
    if (auto order = a.compare(b) <=> 0; order != 0) return order;
    return left.size() <=> right.size();
}

std::strong_ordering compare_identifier(std::string_view left, std::string_view right) {
    const bool left_numeric = all_digits(left);
    const bool right_numeric = all_digits(right);
    if (left_numeric && right_numeric) return compare_numerals(left, right);
    if (left_numeric != right_numeric) return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return left.compare(right) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& left, const std::vector<std::string>& right) {
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t index = 0; index < common; ++index) {
        if (auto order = compare_identifier(left[index], right[index]); order != 0) return order;
    }
    return left.size() <=> right.size();
}

}  // namespace

CoreResult<SemanticVersion> parse_version(std::string_view text) {
    std::string_view rest = text::trim_white_space(text);
    while (rest.starts_with('v')) rest.remove_prefix(1);
    auto version = VersionReader(rest).read();
    if (!version) return tl::unexpected(CoreError::update_failed(fmt::format("Version '{}' is not valid semver: {}", text, version.error())));
    return std::move(*version);
}

std::strong_ordering compare_versions(const SemanticVersion& left, const SemanticVersion& right) {
    if (auto order = left.major <=> right.major; order != 0) return order;
    if (auto order = left.minor <=> right.minor; order != 0) return order;
    if (auto order = left.patch <=> right.patch; order != 0) return order;
    // A release ranks above its pre-releases; between two pre-releases the identifiers decide.
    if (left.pre_release.empty() != right.pre_release.empty()) {
        return left.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (auto order = compare_lists(left.pre_release, right.pre_release); order != 0) return order;
    return compare_lists(left.build, right.build);
}

}  // namespace zelk::core
