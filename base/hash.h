#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// Streaming digests through OpenSSL's EVP interface.
class Digest {
public:
    enum class Algorithm { Md5, Sha256, Sha512 };

    explicit Digest(Algorithm algorithm);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;

    void update(std::span<const std::uint8_t> data);
    void update(std::string_view data);
    // The digest of everything fed so far; the object is reset for reuse.
    std::vector<std::uint8_t> finish();

    static std::vector<std::uint8_t> of(Algorithm algorithm, std::span<const std::uint8_t> data);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lower-case hexadecimal, two digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

std::string sha256_hex(std::span<const std::uint8_t> data);
std::string md5_hex(std::span<const std::uint8_t> data);

}  // namespace zelk
