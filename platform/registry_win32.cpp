#include "platform/registry.h"

#include <algorithm>
#include <vector>

#include "base/text/utf8.h"
#include "platform/win32_support.h"

namespace zelk::platform {
namespace {

tl::expected<std::wstring, IoError> wide_name(std::string_view text) {
    if (!text::is_valid_utf8(text))
        return tl::unexpected(IoError::custom(IoError::Kind::InvalidInput, "registry name is not valid UTF-8"));
    return win32::wide_from_utf8(text);
}

class Win32Key final : public RegistryKey {
public:
    explicit Win32Key(HKEY key) : key_(key) {}
    ~Win32Key() override { ::RegCloseKey(key_); }
    Win32Key(const Win32Key&) = delete;
    Win32Key& operator=(const Win32Key&) = delete;

    tl::expected<RegistryValue, IoError> query_value(std::string_view name) const override {
        auto wide = wide_name(name);
        if (!wide) return tl::unexpected(wide.error());
        // Values can grow between two queries: ask again at the size the system reports for
        // as long as it says that more data is needed.
        std::vector<std::uint8_t> data(2048);
        for (;;) {
            DWORD type = 0;
            DWORD size = static_cast<DWORD>(data.size());
            const LSTATUS status = ::RegQueryValueExW(key_, wide->c_str(), nullptr, &type, data.data(), &size);
            if (status == ERROR_MORE_DATA) {
                data.resize(std::max<std::size_t>(size, data.size() * 2));
                continue;
            }
            if (status != ERROR_SUCCESS) return tl::unexpected(win32::error_from_code(static_cast<DWORD>(status)));
            data.resize(size);
            return RegistryValue{static_cast<RegistryType>(type), std::move(data)};
        }
    }

    tl::expected<void, IoError> set_dword(std::string_view name, std::uint32_t value) override {
        auto wide = wide_name(name);
        if (!wide) return tl::unexpected(wide.error());
        const RegistryValue stored = dword_registry_value(value);
        const LSTATUS status = ::RegSetValueExW(key_, wide->c_str(), 0, REG_DWORD, stored.data.data(),
                                                static_cast<DWORD>(stored.data.size()));
        if (status != ERROR_SUCCESS) return tl::unexpected(win32::error_from_code(static_cast<DWORD>(status)));
        return {};
    }

private:
    HKEY key_;
};

class CurrentUserRegistry final : public Registry {
public:
    tl::expected<std::unique_ptr<RegistryKey>, IoError> open_for_reading(std::string_view path) override {
        auto wide = wide_name(path);
        if (!wide) return tl::unexpected(wide.error());
        HKEY key = nullptr;
        const LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, wide->c_str(), 0, KEY_READ, &key);
        if (status != ERROR_SUCCESS) return tl::unexpected(win32::error_from_code(static_cast<DWORD>(status)));
        return std::make_unique<Win32Key>(key);
    }

    tl::expected<std::unique_ptr<RegistryKey>, IoError> create(std::string_view path) override {
        auto wide = wide_name(path);
        if (!wide) return tl::unexpected(wide.error());
        HKEY key = nullptr;
        const LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, wide->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS) return tl::unexpected(win32::error_from_code(static_cast<DWORD>(status)));
        return std::make_unique<Win32Key>(key);
    }
};

}  // namespace

std::shared_ptr<Registry> current_user_registry() { return std::make_shared<CurrentUserRegistry>(); }

}  // namespace zelk::platform
