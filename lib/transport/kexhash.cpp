/*
 * Builds and digests the data behind an exchange hash: kex_hash_start writes the shared fields,
 * the method appends its own, and kex_hash_finish hashes the whole buffer.
 */
#include "kexhash.h"

#include "logging.h"
#include "packet.h"

namespace {

void put_kexinit(WireBuffer& b, std::span<const uint8_t> payload) {
    // The payload comes without its type byte, so the length counts one more: 100 bytes are
    // announced as 101, then follow the type and the payload.
    buffer_put_int(b, static_cast<uint32_t>(payload.size() + 1));
    buffer_put_char(b, SSH2_MSG_KEXINIT);
    buffer_append(b, payload.data(), static_cast<uint32_t>(payload.size()));
}

}  // namespace

WireBuffer kex_hash_start(const KexHashInput& in) {
    WireBuffer b;
    buffer_put_string(b, in.client_version);
    buffer_put_string(b, in.server_version);
    put_kexinit(b, in.client_kexinit);
    put_kexinit(b, in.server_kexinit);
    buffer_put_string(b, in.hostkey_blob.data(), static_cast<uint32_t>(in.hostkey_blob.size()));
    return b;
}

Bytes kex_hash_finish(const EVP_MD* md, const WireBuffer& fields) {
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (md == nullptr || EVP_Digest(buffer_ptr(fields), buffer_len(fields), digest.data(), &len, md,
                                    nullptr) != 1)
        fatal("kex_hash: digest failed");
    digest.resize(len);
    return digest;
}
