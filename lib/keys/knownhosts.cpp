#include "knownhosts.h"

#include <cstdint>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base64.h"
#include "logging.h"
#include "randomgen.h"

namespace {

constexpr size_t MAGIC_LEN = sizeof HASH_MAGIC - 1;
constexpr size_t MAX_ENCODED_SALT = 1024;

// The salt of a stored hashed name; why not is told at DEBUG2 when `tell`.
bool extract_salt(const char* s, size_t len, uint8_t* salt, bool tell) {
    if (len < MAGIC_LEN) {
        if (tell) debug2("extract_salt: string too short");
        return false;
    }
    if (std::strncmp(s, HASH_MAGIC, MAGIC_LEN) != 0) {
        if (tell) debug2("extract_salt: invalid magic identifier");
        return false;
    }
    const char* encoded = s + MAGIC_LEN;
    const void* delim = std::memchr(encoded, HASH_DELIM, len - MAGIC_LEN);
    if (delim == nullptr) {
        if (tell) debug2("extract_salt: missing salt termination character");
        return false;
    }
    const size_t encoded_len = static_cast<const char*>(delim) - encoded;
    if (encoded_len == 0 || encoded_len > MAX_ENCODED_SALT) {
        if (tell) debug2("extract_salt: bad encoded salt length %u", static_cast<unsigned>(encoded_len));
        return false;
    }
    const std::string text(encoded, encoded_len);
    uint8_t decoded[256];
    const int n = b64_pton(text.c_str(), decoded);
    if (n == -1) {
        if (tell) debug2("extract_salt: salt decode error");
        return false;
    }
    if (n != static_cast<int>(HASH_SALT_LEN)) {
        if (tell) debug2("extract_salt: expected salt len %d, got %d", static_cast<int>(HASH_SALT_LEN), n);
        return false;
    }
    std::memcpy(salt, decoded, HASH_SALT_LEN);
    return true;
}

std::string encode(const uint8_t* data, size_t len) {
    char text[64];
    if (b64_ntop({data, len}, text) == -1) fatal("host_hash: __b64_ntop failed");
    return text;
}

// SHA-1 fetched once: looking it up again for every HMAC costs more than
// hashing a host name.
const EVP_MD* sha1() {
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return fetched ? fetched : EVP_sha1();
}

std::optional<std::string> hash_host(const char* host, const char* stored, size_t stored_len, bool tell) {
    uint8_t salt[HASH_SALT_LEN];
    if (stored == nullptr) {
        for (uint8_t& byte : salt) byte = static_cast<uint8_t>(random_u32());
    } else if (!extract_salt(stored, stored_len, salt, tell)) {
        return std::nullopt;
    }
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned digest_len = 0;
    if (HMAC(sha1(), salt, sizeof salt, reinterpret_cast<const uint8_t*>(host),
             std::strlen(host), digest, &digest_len) == nullptr)
        fatal("host_hash: HMAC failed");
    return HASH_MAGIC + encode(salt, sizeof salt) + HASH_DELIM + encode(digest, digest_len);
}

}  // namespace

std::optional<std::string> host_hash(const char* host, const char* stored, size_t stored_len) {
    return hash_host(host, stored, stored_len, true);
}

std::optional<std::string> host_hash_quiet(const char* host, const char* stored, size_t stored_len) {
    return hash_host(host, stored, stored_len, false);
}
