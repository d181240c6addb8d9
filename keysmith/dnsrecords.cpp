/*
 * Turns public keys into SSHFP records on standard output. print_dns_records picks the key files,
 * print_host_dns_records loads one, and export_dns_rr writes a line for each fingerprint type. The
 * numbers in a line come from dns_read_key, which looks up the key type and the hash in the two
 * tables below.
 */
#include "dnsrecords.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "buildconfig.h"
#include "exitstatus.h"
#include "fingerprint.h"
#include "keyfiles.h"
#include "logging.h"

namespace {

// The host key files in the system folder, in the order of the records.
constexpr const char* HOST_KEY_NAMES[] = {
    "ssh_host_rsa_key",
    "ssh_host_dsa_key",
    "ssh_host_gost2001_key",
    "ssh_host_ed25519_key",
    "ssh_host_ecdsa_key",
};

// The record's algorithm number of each key type that has one.
struct SshfpAlgorithm {
    int key_type;
    int number;
};

// The three ECDSA curves share one number. A key type with no row here gets no record.
constexpr SshfpAlgorithm SSHFP_ALGORITHMS[] = {
    {KEY_RSA, SSHFP_KEY_RSA},
    {KEY_DSA, SSHFP_KEY_DSA},
    {KEY_GOST2001, SSHFP_KEY_GOST2001},
    {KEY_ED25519, SSHFP_KEY_ED25519},
    {KEY_ECDSA_P256, SSHFP_KEY_ECDSA},
    {KEY_ECDSA_P384, SSHFP_KEY_ECDSA},
    {KEY_ECDSA_P521, SSHFP_KEY_ECDSA},
};

// The fingerprint types, in the order their records are printed, with the
// digest of each.
struct SshfpHash {
    int number;
    int digest;
};

constexpr SshfpHash SSHFP_HASHES[] = {
    {SSHFP_HASH_SHA1, FP_DIGEST_SHA1},
    {SSHFP_HASH_SHA256, FP_DIGEST_SHA256},
};

// In the generic form the count covers the algorithm and digest type bytes as well as the digest.
// An RSA key with SHA-1 has 20 + 2 = 22 bytes, so the line reads "TYPE44 \# 22 01 01 " and then
// the digest in hex.
void write_record(const char* owner, const DnsFingerprint& record, FILE* out, bool generic) {
    if (generic)
        std::fprintf(out, "%s IN TYPE%d \\# %d %02x %02x ", owner, DNS_RDATATYPE_SSHFP,
                     static_cast<int>(record.digest.size()) + 2, record.algorithm,
                     record.digest_type);
    else
        std::fprintf(out, "%s IN SSHFP %d %d ", owner, record.algorithm, record.digest_type);
    for (uint8_t byte : record.digest) std::fprintf(out, "%02x", byte);
    std::fprintf(out, "\n");
}

}  // namespace

std::optional<DnsFingerprint> dns_read_key(const Key& key, int hash) {
    const SshfpAlgorithm* algorithm = std::find_if(
        std::begin(SSHFP_ALGORITHMS), std::end(SSHFP_ALGORITHMS),
        [&](const SshfpAlgorithm& a) { return a.key_type == key.type; });
    const SshfpHash* type =
        std::find_if(std::begin(SSHFP_HASHES), std::end(SSHFP_HASHES),
                     [&](const SshfpHash& h) { return h.number == hash; });
    // An unknown key type or hash is an ordinary empty result, whereas a digest that cannot be
    // computed for a known pair ends the program.
    if (algorithm == std::end(SSHFP_ALGORITHMS) || type == std::end(SSHFP_HASHES))
        return std::nullopt;
    std::optional<Bytes> digest = key_fingerprint_raw(&key, type->digest);
    if (!digest) fatal("dns_read_key: null from key_fingerprint_raw()");
    return DnsFingerprint{algorithm->number, hash, std::move(*digest)};
}

int export_dns_rr(const char* owner, const Key& key, FILE* out, bool generic) {
    // This first call only tests the key type: SHA-1 has a row in the hash table, so an empty
    // result means the type has none. The loop takes its hashes from that same table and can
    // therefore dereference each result.
    if (!dns_read_key(key, SSHFP_HASH_SHA1)) {
        error("export_dns_rr: unsupported algorithm");
        return 0;
    }
    for (const SshfpHash& hash : SSHFP_HASHES)
        write_record(owner, *dns_read_key(key, hash.number), out, generic);
    return 1;
}

int print_host_dns_records(const KeysmithSettings& s, const char* path, const char* owner) {
    struct stat st;
    if (::stat(path, &st) < 0) {
        // Only a missing file gives 0, which lets the caller go through host keys that a system
        // may not have.
        if (errno == ENOENT) return 0;
        std::perror(path);
        keysmith_exit(1);
    }
    std::string comment;
    KeyPtr key = key_load_public(path, &comment);
    if (!key) {
        std::printf("failed to read v2 public key from %s.\n", path);
        keysmith_exit(1);
    }
    export_dns_rr(owner, *key, stdout, s.print_generic);
    return 1;
}

int print_dns_records(KeysmithSettings& s) {
    const char* owner = s.rr_hostname->c_str();
    if (s.have_identity) {
        // A result of 0 comes straight after stat failed with ENOENT, so errno still holds the
        // reason that perror prints.
        if (!print_host_dns_records(s, s.identity_file.c_str(), owner)) {
            std::perror(s.identity_file.c_str());
            return 1;
        }
        return 0;
    }
    int found = 0;
    for (const char* name : HOST_KEY_NAMES) found += print_host_dns_records(s, system_ssh_file(name).c_str(), owner);
    if (found == 0) fatal("no keys found.");
    return 0;
}
