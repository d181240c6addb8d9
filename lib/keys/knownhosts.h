// Hashed host names of known-hosts files: "|1|", the Base64 of a 20-byte
// salt, "|", and the Base64 of HMAC-SHA1 of the host name under that salt.
// A file of hashed names no longer tells which hosts its user connects to,
// yet a given name can still be checked against every entry.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

constexpr char HASH_MAGIC[] = "|1|";
constexpr char HASH_DELIM = '|';
constexpr size_t HASH_SALT_LEN = 20;  // the SHA-1 digest length

// The hashed name of `host`: with a fresh salt when `stored` is null, else
// with the salt of the stored hashed name (`stored_len` characters of it), so
// that the result can be compared with it byte for byte. None when the
// stored name is not a well-formed hashed name (logged at DEBUG2).
std::optional<std::string> host_hash(const char* host, const char* stored, size_t stored_len);
// Whether `host` hashes to the stored hashed name (`stored_len` characters):
// what comparing host_hash's result with it tells, without its messages and
// without building the string. None when the stored name is not well formed
// (host_hash of the same arguments then logs why).
std::optional<bool> host_hash_matches(const char* host, const char* stored, size_t stored_len);
