/*
 * Implements a registry on nested maps, from key path to value name to value. The registry and the
 * keys it hands out share one storage object and its mutex, so a write through a key shows up at
 * once in contents() and value(). Refusals are checked before anything is touched, so a refused
 * call changes nothing. Paths and names are compared exactly, upper and lower case included.
 */
#include "support/memory_registry.h"

namespace zelk::test {
namespace {

IoError access_denied() { return IoError::custom(IoError::Kind::PermissionDenied, "Access is denied. (os error 5)"); }

IoError not_found() {
    return IoError::custom(IoError::Kind::NotFound, "The system cannot find the file specified. (os error 2)");
}

// Holds a path and looks it up again on each call, so it sees values put into the registry after
// it was opened. Its share in the storage lets it outlive the MemoryRegistry.
class MemoryKey final : public platform::RegistryKey {
public:
    MemoryKey(std::shared_ptr<MemoryRegistryStorage> storage, std::string path, bool writable)
        : storage_(std::move(storage)), path_(std::move(path)), writable_(writable) {}

    tl::expected<platform::RegistryValue, IoError> query_value(std::string_view name) const override {
        std::lock_guard lock(storage_->mutex);
        const auto key = storage_->keys.find(path_);
        if (key == storage_->keys.end()) return tl::unexpected(not_found());
        const auto found = key->second.find(name);
        if (found == key->second.end()) return tl::unexpected(not_found());
        return found->second;
    }

    tl::expected<void, IoError> set_dword(std::string_view name, std::uint32_t value) override {
        std::lock_guard lock(storage_->mutex);
        // Refused names are looked up at each write, so refuse_write also affects keys that are
        // already open. A key opened for reading refuses every write with the same error.
        if (!writable_ || storage_->refused_writes.contains(name)) return tl::unexpected(access_denied());
        storage_->keys[path_][std::string(name)] = platform::dword_registry_value(value);
        return {};
    }

private:
    std::shared_ptr<MemoryRegistryStorage> storage_;
    std::string path_;
    bool writable_;
};

}  // namespace

tl::expected<std::unique_ptr<platform::RegistryKey>, IoError> MemoryRegistry::open_for_reading(std::string_view path) {
    std::lock_guard lock(storage_->mutex);
    // Checked before the lookup, so a missing key also reports denied access instead of not found.
    // Keys opened earlier stay readable.
    if (storage_->refuse_open) return tl::unexpected(access_denied());
    if (!storage_->keys.contains(path)) return tl::unexpected(not_found());
    return std::make_unique<MemoryKey>(storage_, std::string(path), false);
}

tl::expected<std::unique_ptr<platform::RegistryKey>, IoError> MemoryRegistry::create(std::string_view path) {
    std::lock_guard lock(storage_->mutex);
    if (storage_->refuse_create) return tl::unexpected(access_denied());
    // An existing key keeps its values; try_emplace adds an empty one only when the path is new.
    storage_->keys.try_emplace(std::string(path));
    return std::make_unique<MemoryKey>(storage_, std::string(path), true);
}

void MemoryRegistry::refuse_open(bool on) {
    std::lock_guard lock(storage_->mutex);
    storage_->refuse_open = on;
}

void MemoryRegistry::refuse_create(bool on) {
    std::lock_guard lock(storage_->mutex);
    storage_->refuse_create = on;
}

void MemoryRegistry::refuse_write(std::string name) {
    std::lock_guard lock(storage_->mutex);
    storage_->refused_writes.insert(std::move(name));
}

void MemoryRegistry::put(std::string_view key, std::string_view name, platform::RegistryValue value) {
    std::lock_guard lock(storage_->mutex);
    storage_->keys[std::string(key)][std::string(name)] = std::move(value);
}

void MemoryRegistry::put_dword(std::string_view key, std::string_view name, std::uint32_t value) {
    // Takes no lock here because put() does, and the mutex is not recursive.
    put(key, name, platform::dword_registry_value(value));
}

void MemoryRegistry::add_key(std::string_view key) {
    std::lock_guard lock(storage_->mutex);
    storage_->keys.try_emplace(std::string(key));
}

RegistryKeys MemoryRegistry::contents() const {
    std::lock_guard lock(storage_->mutex);
    return storage_->keys;
}

std::optional<platform::RegistryValue> MemoryRegistry::value(std::string_view key, std::string_view name) const {
    std::lock_guard lock(storage_->mutex);
    const auto found_key = storage_->keys.find(key);
    if (found_key == storage_->keys.end()) return std::nullopt;
    // The maps' std::less<> comparison allows the search with a string_view, without building a
    // string.
    const auto found = found_key->second.find(name);
    if (found == found_key->second.end()) return std::nullopt;
    return found->second;
}

}  // namespace zelk::test
