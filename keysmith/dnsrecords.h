// DNS resource records of type SSHFP (RFC 4255) that publish the SHA-1 and
// SHA-256 (RFC 6594) fingerprints of a host's public keys, in zone file form
// or in the generic form for unknown record types (RFC 3597).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "keys.h"
#include "settings.h"

// SSHFP algorithm numbers and the fingerprint type.
constexpr int SSHFP_KEY_RSA = 1;
constexpr int SSHFP_KEY_DSA = 2;
constexpr int SSHFP_KEY_GOST2001 = 3;
constexpr int SSHFP_KEY_ECDSA = 3;    // RFC 6594, the number GOST keys have had here too
constexpr int SSHFP_KEY_ED25519 = 4;  // RFC 7479
constexpr int SSHFP_HASH_SHA1 = 1;
constexpr int SSHFP_HASH_SHA256 = 2;
// The record type number, for the generic form.
constexpr int DNS_RDATATYPE_SSHFP = 44;

struct DnsFingerprint {
    int algorithm;
    int digest_type;
    Bytes digest;
};

// The record fields of a key with the fingerprint type `hash` (one of the
// SSHFP_HASH_ numbers); none for key types without a record (RSA1,
// certificates).
std::optional<DnsFingerprint> dns_read_key(const Key& key, int hash);
// Writes the key's records for `owner`, SHA-1 then SHA-256; 0 (logged) when
// the key has none.
int export_dns_rr(const char* owner, const Key& key, FILE* out, bool generic);
// The record of the public key in `path` (or "<path>.pub"): 1 when the file
// held a key, 0 when it does not exist; other failures end the program.
int print_host_dns_records(const KeysmithSettings& settings, const char* path, const char* owner);
// The -r operation: the records of the host keys, or of the -f key file.
int print_dns_records(KeysmithSettings& settings);
