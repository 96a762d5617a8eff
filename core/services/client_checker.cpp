#include "core/services/client_checker.h"

#include "base/utf8_path.h"
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "base/log_targets.h"
#include "base/text/ascii.h"
#include "base/text/decimal.h"
#include "base/text/whitespace.h"
#include "base/text/windows1252.h"
#include "core/file_digest.h"
#include "core/services/data_ini.h"
#include "platform/positioned_file.h"
#include "platform/regular_file.h"

namespace zelk::core {

namespace {

constexpr std::string_view log_target = log::targets::client_checker;

// A smaller executable is a launcher stub or a broken download, not worth hashing.
constexpr std::uint64_t smallest_hashed_exe = 1024 * 1024;

constexpr std::uint32_t largest_mount_index = 4'294'967'295u;

// An unsigned 32-bit decimal key with an optional leading '+'.
std::optional<std::uint32_t> mount_index(std::string_view key) {
    if (key.starts_with('+')) key.remove_prefix(1);
    std::optional<std::uint64_t> value = text::parse_decimal_u64(key);
    // The number is parsed in 64 bits first, so 4294967296 is refused here instead of wrapping to
    // 0 in the cast.
    if (!value || *value > largest_mount_index) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Compares without ASCII case, so "data.grf" and "DATA.GRF" count as one archive.
bool holds_name(const std::vector<std::string>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& held) { return text::ascii_iequals(held, name); });
}

std::string exe_status_text(ClientStatus& status, const std::filesystem::path& exe) {
    std::optional<std::uint64_t> size = platform::reported_size(exe);
    if (!size) return "Missing";
    status.client_exe_size = *size;
    if (*size == 0) return "Empty (0 bytes)";
    if (*size < smallest_hashed_exe) return fmt::format("Suspicious size ({} bytes) \u2014 possible stub", *size);
    auto digest = hash_client_exe(exe);
    if (!digest) {
        const std::string error = digest.error().to_string();
        log::warn(log_target, "Failed to hash {}: {}", exe.string(), error);
        return fmt::format("Unreadable: {}", error);
    }
    status.client_exe_sha256 = std::move(*digest);
    return "OK";
}

void check_critical_file(ClientStatus& status, const std::filesystem::path& game_directory, const std::string& name,
                         bool is_target) {
    ++status.files_checked;
    std::optional<std::uint64_t> size = platform::reported_size(game_directory / path_from_utf8(name));
    if (!size && !is_target) {
        log::warn(log_target, "Missing critical file: {}", name);
        ++status.missing_files;
        status.issues.push_back(fmt::format("{} \u2014 missing", name));
    } else if (!size) {
        log::info(log_target, "Patch target {} not present yet \u2014 the first patch creates it", name);
        status.issues.push_back(fmt::format("{} \u2014 not created yet (first patch will create it)", name));
    } else if (*size == 0) {
        log::warn(log_target, "Critical file is empty: {}", name);
        ++status.corrupted_files;
        status.issues.push_back(fmt::format("{} \u2014 empty (0 bytes)", name));
    } else {
        log::debug(log_target, "Critical file OK ({} bytes): {}", *size, name);
    }
}

// The target archive when DATA.INI does not mount it: the client will not read it, but the
// patches still write there.
void check_unmounted_target(ClientStatus& status, const std::filesystem::path& game_directory,
                            const std::string& target) {
    ++status.files_checked;
    std::optional<std::uint64_t> size = platform::reported_size(game_directory / path_from_utf8(target));
    if (!size) {
        status.issues.push_back(fmt::format("{} \u2014 not created yet (first patch will create it)", target));
    } else if (*size == 0) {
        ++status.corrupted_files;
        status.issues.push_back(fmt::format("{} \u2014 empty (0 bytes)", target));
    } else {
        log::debug(log_target, "Patch target OK ({} bytes): {}", *size, target);
        status.issues.push_back(
            fmt::format("{} \u2014 present but not mounted by DATA.INI; the client will not read it", target));
    }
}

// Reports only the gravest finding: the executable's status comes before corrupted files, and
// those before missing ones. With one corrupted and two missing files the text is "1 file(s)
// corrupted".
std::string summary(const ClientStatus& status) {
    if (status.client_exe_status != "OK") return status.client_exe_status;
    if (status.corrupted_files > 0) return fmt::format("{} file(s) corrupted", status.corrupted_files);
    if (status.missing_files > 0) return fmt::format("{} file(s) missing", status.missing_files);
    return "OK";
}

}  // namespace

// Takes one line at a time off the front of the text. Entries are collected from every [Data]
// section, should there be several, and sorted once at the end.
std::vector<DataIniMount> parse_data_ini_mounts(std::string_view text) {
    std::vector<DataIniMount> mounts;
    bool in_mount_section = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // A carriage return before the line feed is white space and goes with the trimming.
        std::string_view line = text::trim_white_space(text.substr(0, end));
        // The last line may lack a line feed; the rest is then emptied, which ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        // The section name is trimmed and compared without ASCII case, so "[ data ]" opens the
        // section. A line such as "[Data" without its closing bracket is no header and leaves the
        // current section in force.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            in_mount_section = text::ascii_iequals(text::trim_white_space(line.substr(1, line.size() - 2)), "data");
            continue;
        }
        if (!in_mount_section) continue;
        const std::size_t equals = line.find('=');
        // The first "=" splits the line, so "0=a=b.grf" names the archive "a=b.grf".
        if (equals == std::string_view::npos) continue;
        std::optional<std::uint32_t> index = mount_index(text::trim_white_space(line.substr(0, equals)));
        std::string_view name = text::trim_white_space(line.substr(equals + 1));
        if (!index || name.empty()) continue;
        mounts.push_back(DataIniMount{*index, std::string(name)});
    }
    // Stability keeps entries with equal indexes in file order: "1=b.grf", "0=a.grf", "1=c.grf"
    // become a.grf, b.grf, c.grf.
    std::stable_sort(mounts.begin(), mounts.end(),
                     [](const DataIniMount& a, const DataIniMount& b) { return a.index < b.index; });
    return mounts;
}

DataIniMounts read_data_ini_mounts(const std::filesystem::path& game_directory) {
    const std::filesystem::path path = game_directory / "DATA.INI";
    auto bytes = platform::read_bounded_file(path, MAX_DATA_INI_BYTES);
    if (!bytes) {
        log::debug(log_target, "No DATA.INI at {}", path.string());
        return {{}, "no DATA.INI"};
    }
    DataIniMounts result;
    for (DataIniMount& mount : parse_data_ini_mounts(decode_entry_name(*bytes))) result.names.push_back(std::move(mount.name));
    if (result.names.empty()) {
        result.grf_source = "DATA.INI (no [Data] entries)";
        return result;
    }
    log::info(log_target, "DATA.INI mounts {} GRF(s): {}", result.names.size(), fmt::join(result.names, ", "));
    result.grf_source = "DATA.INI";
    return result;
}

tl::expected<std::string, IoError> hash_client_exe(const std::filesystem::path& path) { return sha256_file_hex(path); }

CoreResult<ClientStatus> check_client(const Config& config) {
    if (!config.app.game_directory) return tl::unexpected(CoreError::invalid_config("Game directory not set"));
    const std::filesystem::path game_directory = path_from_utf8(*config.app.game_directory);

    ClientStatus status;
    status.client_exe_status = exe_status_text(status, game_directory / path_from_utf8(config.app.client_exe));

    std::vector<std::string> critical;
    if (config.app.setup_exe) critical.push_back(*config.app.setup_exe);
    DataIniMounts mounts = read_data_ini_mounts(game_directory);
    status.grf_source = std::move(mounts.grf_source);
    if (mounts.names.empty())
        log::warn(log_target, "No GRF mounts found in DATA.INI; falling back to the configured target GRF");
    for (std::string& name : mounts.names)
        if (!holds_name(critical, name)) critical.push_back(std::move(name));

    const std::string& target = config.patcher.target_grf;
    for (const std::string& name : critical)
        check_critical_file(status, game_directory, name, text::ascii_iequals(name, target));
    if (!target.empty() && !holds_name(critical, target)) check_unmounted_target(status, game_directory, target);

    status.server_status = summary(status);
    return status;
}

}  // namespace zelk::core
