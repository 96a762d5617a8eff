#include "platform/registry.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/text/json_nesting.h"
#include "base/text/utf8.h"
#include "platform/regular_file.h"
#include "platform/whole_file.h"

namespace zelk::platform {
namespace {

using Values = std::map<std::string, RegistryValue, std::less<>>;

// A key holds a handful of numbers and texts; a larger file is no key of ours.
constexpr std::uint64_t max_key_file_bytes = 1024 * 1024;

tl::expected<std::filesystem::path, IoError> store_folder() {
    std::filesystem::path base;
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid by the XDG rules and would depend on the
    // current folder, so it is passed over.
    if (config_home != nullptr && std::filesystem::path(config_home).is_absolute()) {
        base = config_home;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        return tl::unexpected(IoError::custom(
            IoError::Kind::NotFound, "no folder for the registry store: neither XDG_CONFIG_HOME nor HOME is set"));
    }
    return base / "zelk-patcher" / "registry";
}

// One file name per key path: letters, digits, '.', '_' and '-' stay, every other byte
// becomes %XX, so no key path can name a file outside the store folder.
std::string key_file_name(std::string_view path) {
    std::string name;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '.' || byte == '_' || byte == '-';
        if (plain)
            name += c;
        else
            name += fmt::format("%{:02X}", byte);
    }
    return name + ".json";
}

tl::expected<std::filesystem::path, IoError> key_file(std::string_view path) {
    if (!text::is_valid_utf8(path))
        return tl::unexpected(IoError::custom(IoError::Kind::InvalidInput, "registry key path is not valid UTF-8"));
    return ZELK_TRY(store_folder()) / key_file_name(path);
}

// The values of a key document, or nullopt when the text is not one: a torn write from
// an older program, or a file someone else put there, is a missing key and not a crash.
// Text nested deeper than any key document is refused before it is parsed; a NUL byte,
// where the JSON reader would stop as if the text ended, is never part of one.
std::optional<Values> parse_document(std::string_view text) {
    if (text.find('\0') != std::string_view::npos ||
        text::json_nesting_depth(text, text::max_json_nesting) > text::max_json_nesting)
        return std::nullopt;
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) return std::nullopt;
    const auto values = document.find("values");
    if (values == document.end() || !values->is_object()) return std::nullopt;
    Values parsed;
    for (const auto& [name, entry] : values->items()) {
        if (!entry.is_object()) return std::nullopt;
        const auto type = entry.find("type");
        const auto data = entry.find("data");
        if (type == entry.end() || !type->is_number_unsigned() || type->get<std::uint64_t>() > 0xFFFF'FFFFu)
            return std::nullopt;
        if (data == entry.end() || !data->is_array()) return std::nullopt;
        RegistryValue value{static_cast<RegistryType>(type->get<std::uint32_t>()), {}};
        for (const auto& byte : *data) {
            if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 0xFF) return std::nullopt;
            value.data.push_back(byte.get<std::uint8_t>());
        }
        parsed.emplace(name, std::move(value));
    }
    return parsed;
}

std::string serialize_document(std::string_view path, const Values& values) {
    nlohmann::ordered_json document;
    document["key"] = path;
    document["values"] = nlohmann::ordered_json::object();
    for (const auto& [name, value] : values) {
        document["values"][name] = {{"type", static_cast<std::uint32_t>(value.type)}, {"data", value.data}};
    }
    return document.dump(2) + "\n";
}

// The key's values as stored now; nullopt when the key does not exist.
tl::expected<std::optional<Values>, IoError> read_key(const std::filesystem::path& file) {
    auto text = read_bounded_file(file, max_key_file_bytes);
    if (!text) {
        if (text.error().kind() == IoError::Kind::NotFound) return std::optional<Values>{};
        return tl::unexpected(std::move(text.error()));
    }
    return parse_document(*text);
}

tl::expected<void, IoError> write_key(const std::filesystem::path& file, std::string_view path, const Values& values) {
    return replace_whole_file(file, serialize_document(path, values));
}

IoError missing_key(std::string_view path) {
    return IoError::custom(IoError::Kind::NotFound, fmt::format("registry key {} not found", path));
}

class FileKey final : public RegistryKey {
public:
    enum class Access { Read, All };

    FileKey(std::filesystem::path file, std::string path, Access access)
        : file_(std::move(file)), path_(std::move(path)), access_(access) {}

    // Each query reads the file again, as a Windows handle sees changes made through
    // another one.
    tl::expected<RegistryValue, IoError> query_value(std::string_view name) const override {
        const auto values = ZELK_TRY(read_key(file_));
        if (!values) return tl::unexpected(missing_key(path_));
        const auto found = values->find(name);
        if (found == values->end())
            return tl::unexpected(
                IoError::custom(IoError::Kind::NotFound, fmt::format("registry value {} not found", name)));
        return found->second;
    }

    tl::expected<void, IoError> set_dword(std::string_view name, std::uint32_t value) override {
        if (access_ != Access::All)
            return tl::unexpected(
                IoError::custom(IoError::Kind::PermissionDenied, "registry key opened for reading only"));
        if (!text::is_valid_utf8(name))
            return tl::unexpected(
                IoError::custom(IoError::Kind::InvalidInput, "registry value name is not valid UTF-8"));
        // Read, change, write back: values set through another handle since the open stay.
        Values values = ZELK_TRY(read_key(file_)).value_or(Values{});
        values[std::string(name)] = dword_registry_value(value);
        return write_key(file_, path_, values);
    }

private:
    std::filesystem::path file_;
    std::string path_;
    Access access_;
};

class FileRegistry final : public Registry {
public:
    tl::expected<std::unique_ptr<RegistryKey>, IoError> open_for_reading(std::string_view path) override {
        const std::filesystem::path file = ZELK_TRY(key_file(path));
        if (!ZELK_TRY(read_key(file))) return tl::unexpected(missing_key(path));
        return std::make_unique<FileKey>(file, std::string(path), FileKey::Access::Read);
    }

    tl::expected<std::unique_ptr<RegistryKey>, IoError> create(std::string_view path) override {
        const std::filesystem::path file = ZELK_TRY(key_file(path));
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        if (error) return tl::unexpected(IoError::from_errno(error.value()));
        // A key that does not read as one (absent, torn, foreign) starts empty.
        if (!ZELK_TRY(read_key(file))) ZELK_TRY_VOID(write_key(file, path, Values{}));
        return std::make_unique<FileKey>(file, std::string(path), FileKey::Access::All);
    }
};

}  // namespace

std::shared_ptr<Registry> current_user_registry() { return std::make_shared<FileRegistry>(); }

}  // namespace zelk::platform
