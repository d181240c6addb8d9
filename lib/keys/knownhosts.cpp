#include "knownhosts.h"

#include <cstdint>
#include <cstring>

#include <openssl/sha.h>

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
    char text[MAX_ENCODED_SALT + 1];
    std::memcpy(text, encoded, encoded_len);
    text[encoded_len] = '\0';
    uint8_t decoded[256];
    const int n = b64_pton(text, decoded);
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

// The Base64 of a salt or a digest (20 bytes: 28 characters).
constexpr size_t ENCODED_LEN = 28;
constexpr size_t HASHED_LEN = MAGIC_LEN + ENCODED_LEN + 1 + ENCODED_LEN;

void encode(const uint8_t* data, size_t len, char* text) {
    char area[ENCODED_LEN + 1];
    if (b64_ntop({data, len}, area) != static_cast<int>(ENCODED_LEN)) fatal("host_hash: __b64_ntop failed");
    std::memcpy(text, area, ENCODED_LEN);
}

// HMAC-SHA1 (RFC 2104) of `host` under a salt, built on SHA-1 itself: the
// salt is shorter than SHA-1's 64-byte block, so the key is the salt padded
// with zeros, and the MAC is four compressions. A file holds a hashed name
// on every line, and the generic MAC interface costs as much again as
// those compressions for each one.
void hmac_sha1(const uint8_t* salt, const char* host, uint8_t* digest) {
    constexpr size_t BLOCK = 64;
    constexpr uint8_t INNER = 0x36, OUTER = 0x5c;
    static_assert(HASH_SALT_LEN == SHA_DIGEST_LENGTH && HASH_SALT_LEN < BLOCK);
    uint8_t pad[BLOCK] = {};
    std::memcpy(pad, salt, HASH_SALT_LEN);
    for (uint8_t& byte : pad) byte ^= INNER;
    uint8_t inner[SHA_DIGEST_LENGTH];
    SHA_CTX sha;
    bool ok = SHA1_Init(&sha) && SHA1_Update(&sha, pad, BLOCK) && SHA1_Update(&sha, host, std::strlen(host)) &&
              SHA1_Final(inner, &sha);
    for (uint8_t& byte : pad) byte ^= INNER ^ OUTER;
    ok = ok && SHA1_Init(&sha) && SHA1_Update(&sha, pad, BLOCK) && SHA1_Update(&sha, inner, sizeof inner) &&
         SHA1_Final(digest, &sha);
    if (!ok) fatal("host_hash: HMAC failed");
}

// The hashed name of `host` under the salt of `stored` (a fresh one when
// null) into `out` (HASHED_LEN characters); false when `stored` is not a
// well-formed hashed name.
bool hash_host(const char* host, const char* stored, size_t stored_len, bool tell, char* out) {
    uint8_t salt[HASH_SALT_LEN];
    if (stored == nullptr) {
        for (uint8_t& byte : salt) byte = static_cast<uint8_t>(random_u32());
    } else if (!extract_salt(stored, stored_len, salt, tell)) {
        return false;
    }
    uint8_t digest[HASH_SALT_LEN];
    hmac_sha1(salt, host, digest);
    std::memcpy(out, HASH_MAGIC, MAGIC_LEN);
    encode(salt, sizeof salt, out + MAGIC_LEN);
    out[MAGIC_LEN + ENCODED_LEN] = HASH_DELIM;
    encode(digest, sizeof digest, out + MAGIC_LEN + ENCODED_LEN + 1);
    return true;
}

}  // namespace

std::optional<std::string> host_hash(const char* host, const char* stored, size_t stored_len) {
    char hashed[HASHED_LEN];
    if (!hash_host(host, stored, stored_len, true, hashed)) return std::nullopt;
    return std::string(hashed, HASHED_LEN);
}

std::optional<bool> host_hash_matches(const char* host, const char* stored, size_t stored_len) {
    char hashed[HASHED_LEN];
    if (!hash_host(host, stored, stored_len, false, hashed)) return std::nullopt;
    return stored_len == HASHED_LEN && std::memcmp(hashed, stored, HASHED_LEN) == 0;
}
