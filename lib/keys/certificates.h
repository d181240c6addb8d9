// Certificates ("v00"): the CertInfo record owned by a certificate Key, the
// issuing of a certificate by a CA key, the parsing and checking of a
// certificate blob, and the copying of the record between keys.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "keys.h"
#include "wirebuffer.h"

constexpr uint32_t CERT_TYPE_USER = 1;
constexpr uint32_t CERT_TYPE_HOST = 2;
constexpr uint32_t CERT_MAX_PRINCIPALS = 256;

struct CertInfo {
    // The complete certificate blob, signature included: the key's public blob.
    WireBuffer signed_blob;
    uint32_t cert_type = 0;
    std::string key_identity;  // contains no NUL byte
    std::vector<std::string> principal_list;  // in blob order, none with a NUL byte
    uint64_t valid_from = 0;  // 0: no start
    uint64_t valid_to = 0;    // all bits set: no end
    // The encoded permission list: (string name, string value) pairs.
    WireBuffer constraint_data;
    KeyPtr ca_key;  // plain RSA or plain DSA
};

// Turns a plain RSA or DSA key (public or private) into its certificate type
// with a fresh record; -1 for any other type.
int key_to_certified(Key* key);
// Signs the certificate of `key` (its record filled in except signed_blob)
// with the CA's private key: 0 when signed_blob holds the certificate blob.
int key_certify(Key* key, const Key* ca);
// Fills the record of `key` from the certificate fields that follow the
// public parameters in `b` and checks the CA signature over them; `blob` is
// the whole certificate blob, kept as signed_blob. -1 after an error line.
int cert_parse(WireBuffer& b, Key& key, std::span<const uint8_t> blob);
// Gives `to` an independent copy of the certificate record of `from`.
void key_cert_copy(const Key* from, Key* to);
