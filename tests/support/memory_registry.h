#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/registry.h"

namespace zelk::test {

using RegistryValues = std::map<std::string, platform::RegistryValue, std::less<>>;
using RegistryKeys = std::map<std::string, RegistryValues, std::less<>>;

// What a MemoryRegistry and the keys opened from it share.
struct MemoryRegistryStorage {
    std::mutex mutex;
    RegistryKeys keys;
    bool refuse_open = false;
    bool refuse_create = false;
    std::set<std::string, std::less<>> refused_writes;
};

// A registry held in memory, with switches for the refusals a real one can give. Keys
// opened from it share its storage, so what a command writes can be inspected here.
class MemoryRegistry final : public platform::Registry {
public:
    tl::expected<std::unique_ptr<platform::RegistryKey>, IoError> open_for_reading(std::string_view path) override;
    tl::expected<std::unique_ptr<platform::RegistryKey>, IoError> create(std::string_view path) override;

    // Every open for reading fails with "Access is denied", whether the key exists or not.
    void refuse_open(bool on);
    // Every create fails with "Access is denied".
    void refuse_create(bool on);
    // Setting this value name fails (in any key); the others still succeed.
    void refuse_write(std::string name);

    // Stores a value as it is, of any type and size, creating the key.
    void put(std::string_view key, std::string_view name, platform::RegistryValue value);
    void put_dword(std::string_view key, std::string_view name, std::uint32_t value);
    // Creates the key without values.
    void add_key(std::string_view key);

    // Everything stored, to compare before and after.
    RegistryKeys contents() const;
    std::optional<platform::RegistryValue> value(std::string_view key, std::string_view name) const;

private:
    std::shared_ptr<MemoryRegistryStorage> storage_ = std::make_shared<MemoryRegistryStorage>();
};

}  // namespace zelk::test
