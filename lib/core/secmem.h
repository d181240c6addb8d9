// Memory that holds secrets: an allocator that wipes every block it gives
// back, and the byte container built on it. Anything that may carry key
// material, passphrases or decrypted data is kept in SecureBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/crypto.h>

template <typename T>
struct ZeroingAllocator {
    using value_type = T;
    ZeroingAllocator() noexcept = default;
    template <typename U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept { return true; }
};

using Bytes = std::vector<uint8_t>;
using SecureBytes = std::vector<uint8_t, ZeroingAllocator<uint8_t>>;

// A text whose storage is always heap memory wiped on release (no small
// string buffer inside the object that would escape the wipe).
class SecureString {
public:
    SecureString() = default;
    explicit SecureString(std::string_view text) : bytes_(text.begin(), text.end()) {}
    SecureString(const SecureString&) = default;
    SecureString(SecureString&&) noexcept = default;
    SecureString& operator=(const SecureString&) = default;
    SecureString& operator=(SecureString&&) noexcept = default;

    const char* data() const { return reinterpret_cast<const char*>(bytes_.data()); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::string_view view() const { return {data(), size()}; }
    void clear() { bytes_.clear(); }
    void push_back(char c) { bytes_.push_back(static_cast<uint8_t>(c)); }
    bool operator==(const SecureString& other) const { return bytes_ == other.bytes_; }

private:
    SecureBytes bytes_;
};

inline void secure_wipe(void* p, std::size_t n) { OPENSSL_cleanse(p, n); }

inline std::string_view bytes_view(const uint8_t* p, std::size_t n) {
    return {reinterpret_cast<const char*>(p), n};
}
