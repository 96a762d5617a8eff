#include "core/config/config_file.h"

#include "base/log.h"
#include "base/log_targets.h"
#include "base/result.h"
#include "base/text/utf8.h"
#include "core/config/config_reader.h"
#include "core/config/config_yaml.h"
#include "platform/regular_file.h"
#include "platform/whole_file.h"

namespace zelk::core {
namespace {

constexpr std::string_view kTarget = log::targets::program;

// The configuration is a page of settings; a file past this is not one.
constexpr std::uint64_t max_config_bytes = 1024 * 1024;

// Any failure to get the metadata (no such file, no such folder, access refused) counts
// as a missing file.
bool file_exists(const std::filesystem::path& path) {
    // The error_code overload reports failure instead of throwing.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status);
}

CoreResult<Config> read_existing(const std::filesystem::path& path) {
    const std::string text = ZELK_TRY(platform::read_bounded_file(path, max_config_bytes));
    if (!text::is_valid_utf8(text)) {
        return tl::unexpected(IoError::custom(IoError::Kind::InvalidData, "stream did not contain valid UTF-8"));
    }
    Config config = ZELK_TRY(parse_config(text));
    ZELK_TRY_VOID(config.validate());
    return config;
}

}  // namespace

CoreResult<Config> load_config(const std::filesystem::path& path) {
    if (file_exists(path)) return read_existing(path);
    log::warn(kTarget, "Config file not found at {}, creating default config", path.string());
    Config config = default_config();
    ZELK_TRY_VOID(config.save(path));
    return config;
}

CoreResult<void> Config::save(const std::filesystem::path& path) const {
    // Serializing comes first, so a text that cannot be written fails before the file is touched.
    const std::string text = ZELK_TRY(serialize_config_yaml(*this));
    ZELK_TRY_VOID(platform::replace_whole_file(path, text));
    return {};
}

}  // namespace zelk::core
