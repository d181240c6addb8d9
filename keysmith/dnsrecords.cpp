#include "dnsrecords.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "buildconfig.h"
#include "exitstatus.h"
#include "fingerprint.h"
#include "keyfiles.h"
#include "logging.h"

namespace {

constexpr const char* HOST_KEY_FILES[] = {
    SSHDIR "/ssh_host_rsa_key",
    SSHDIR "/ssh_host_dsa_key",
    SSHDIR "/ssh_host_gost2001_key",
};

// The record's algorithm number of each key type that has one.
struct SshfpAlgorithm {
    int key_type;
    int number;
};

constexpr SshfpAlgorithm SSHFP_ALGORITHMS[] = {
    {KEY_RSA, SSHFP_KEY_RSA},
    {KEY_DSA, SSHFP_KEY_DSA},
    {KEY_GOST2001, SSHFP_KEY_GOST2001},
};

}  // namespace

std::optional<DnsFingerprint> dns_read_key(const Key& key) {
    const SshfpAlgorithm* algorithm = std::find_if(
        std::begin(SSHFP_ALGORITHMS), std::end(SSHFP_ALGORITHMS),
        [&](const SshfpAlgorithm& a) { return a.key_type == key.type; });
    if (algorithm == std::end(SSHFP_ALGORITHMS)) return std::nullopt;
    std::optional<Bytes> digest = key_fingerprint_raw(&key, FP_DIGEST_SHA1);
    if (!digest) fatal("dns_read_key: null from key_fingerprint_raw()");
    return DnsFingerprint{algorithm->number, SSHFP_HASH_SHA1, std::move(*digest)};
}

int export_dns_rr(const char* owner, const Key& key, FILE* out, bool generic) {
    std::optional<DnsFingerprint> record = dns_read_key(key);
    if (!record) {
        error("export_dns_rr: unsupported algorithm");
        return 0;
    }
    if (generic)
        std::fprintf(out, "%s IN TYPE%d \\# %d %02x %02x ", owner, DNS_RDATATYPE_SSHFP,
                     static_cast<int>(record->digest.size()) + 2, record->algorithm,
                     record->digest_type);
    else
        std::fprintf(out, "%s IN SSHFP %d %d ", owner, record->algorithm, record->digest_type);
    for (uint8_t byte : record->digest) std::fprintf(out, "%02x", byte);
    std::fprintf(out, "\n");
    return 1;
}

int print_host_dns_records(const KeysmithSettings& s, const char* path, const char* owner) {
    struct stat st;
    if (::stat(path, &st) < 0) {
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
        if (!print_host_dns_records(s, s.identity_file.c_str(), owner)) {
            std::perror(s.identity_file.c_str());
            return 1;
        }
        return 0;
    }
    int found = 0;
    for (const char* path : HOST_KEY_FILES) found += print_host_dns_records(s, path, owner);
    if (found == 0) fatal("no keys found.");
    return 0;
}
