// The parts that every exchange hash shares: the two version lines, the two
// key exchange init messages and the server's host key blob, followed by
// the method's own fields, under the method's digest.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <openssl/evp.h>

#include "secmem.h"
#include "wirebuffer.h"

struct KexHashInput {
    std::string_view client_version;  // without line end
    std::string_view server_version;
    std::span<const uint8_t> client_kexinit;  // payloads after the type byte
    std::span<const uint8_t> server_kexinit;
    std::span<const uint8_t> hostkey_blob;
};

// A buffer holding the shared fields, for the method to append its own.
[[nodiscard]] WireBuffer kex_hash_start(const KexHashInput& in);
// The digest of the buffer under `md`; every failure is fatal.
[[nodiscard]] Bytes kex_hash_finish(const EVP_MD* md, const WireBuffer& fields);
