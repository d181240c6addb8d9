// The key object of every algorithm: its type constants and their names,
// creation, public copies, generation, comparison, and the binary public key
// blob that carries a key in every protocol message.
//
// A Key owns its OpenSSL material (RSA, DSA, or an EVP_PKEY: GOST's of
// gost.h, Ed25519's, ECDSA's)
// and, for the certificate types, its CertInfo (certificates.h). Keys live in
// a KeyPtr and are released with it; the private numbers are cleared by
// OpenSSL when the material goes. What differs by type is in the key-type
// table (keytypes.h).
//
// Status convention: predicates answer bool; misuse (a type number without
// a row where one is needed) and exhausted resources are fatal; decoders of
// outside data answer null (or empty) after an error line.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "secmem.h"
#include "sslhandles.h"

enum KeyType : int {
    KEY_RSA1 = 0,
    KEY_RSA = 1,
    KEY_DSA = 2,
    KEY_GOST2001 = 3,
    KEY_RSA_CERT = 4,
    KEY_DSA_CERT = 5,
    KEY_ED25519 = 6,
    KEY_ECDSA_P256 = 7,
    KEY_ECDSA_P384 = 8,
    KEY_ECDSA_P521 = 9,
    KEY_UNSPEC = 10,
};

// The private operations of the key are done outside the process (a token).
constexpr int KEY_FLAG_EXTERNAL = 0x1;

struct CertInfo;

struct Key {
    KeyType type = KEY_UNSPEC;
    int flags = 0;
    RsaPtr rsa;            // RSA family: n, e; private d, p, q, dmp1, dmq1, iqmp
    DsaPtr dsa;            // DSA family: p, q, g, pub_key; private priv_key
    EvpPkeyPtr pkey;       // the families OpenSSL holds as EVP_PKEY: GOST R 34.10-2001, Ed25519, ECDSA
    std::unique_ptr<CertInfo> cert;  // present exactly for the certificate types

    Key();
    ~Key();
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

using KeyPtr = std::unique_ptr<Key>;

// Names and types.
KeyType key_type_from_name(std::string_view name);
const char* key_type_label(const Key* key);     // "RSA", "DSA-CERT", ... "unknown"
const char* key_protocol_name(const Key* key);  // "ssh-rsa", ... "ssh-unknown"
[[nodiscard]] bool key_is_certificate(const Key* key);
KeyType key_plain_type(int type);
// 1 when every name of the comma-separated list (up to the first empty one)
// is a protocol-2 key type; 0 for none or an empty list. (The 1/0 form of
// every name-list validator, which the configuration reader takes.)
int key_names_valid(const char* names);
unsigned key_size_bits(const Key* key);
// Whether the type number has a row in the key-type table.
[[nodiscard]] bool key_type_known(int type);
// The protocol version whose messages carry keys of the type (1 or 2); 0 for
// a type without a row.
[[nodiscard]] int key_type_version(int type);
// Whether keys of the type can be certified (a certificate type has it as
// its plain type).
[[nodiscard]] bool key_type_certifiable(int type);
// The type to generate for `type` as named (its short name) and the size
// asked (*bits, 0 for the type's default): the row of the same short name
// whose sizes include *bits, which is then set. KEY_UNSPEC, and the refusal
// in *fault ("DSA keys must be 1024 bits"), when no row does.
[[nodiscard]] KeyType key_type_for_size(int type, unsigned* bits, std::string* fault);
// Whether `bits` is one of the sizes the type's row lists (a curve's size),
// rather than one of any the caller allows.
[[nodiscard]] bool key_type_lists_size(int type, unsigned bits);
// The host key algorithm names a client offers for keys of the type, most
// wanted first: with `standard_algorithms` also the signature names that
// stand for the type (RFC 8332's for RSA), else the protocol name alone.
// Empty for a type without a protocol name.
[[nodiscard]] std::string key_hostkey_algorithms(int type, bool standard_algorithms);
// The type of a host key algorithm name (as key_type_from_name, plus the
// signature names of key_hostkey_algorithms).
[[nodiscard]] KeyType key_type_from_hostkey_algorithm(std::string_view algorithm);

// Life cycle. Misuse (bad type numbers) and exhausted resources are fatal.
KeyPtr key_new(int type);          // public key with empty numbers
KeyPtr key_new_private(int type);  // plus empty private numbers
KeyPtr key_from_private(const Key* key);
KeyPtr key_generate(int type, unsigned bits);
// Same algorithm and public parameters: a certificate equals its plain key.
[[nodiscard]] bool key_equal_public(const Key* a, const Key* b);
// Same type exactly, same certificate blob, same public parameters.
[[nodiscard]] bool key_equal(const Key* a, const Key* b);

// The public numbers of the key's plain RSA or DSA type, in blob order.
class WireBuffer;
void key_put_public_parameters(WireBuffer& b, const Key& key);
// The public key blob; empty on failure (logged).
Bytes key_to_blob(const Key* key);
// A new public key from a blob, or null after one error line. An algorithm
// name outside the table gives a KEY_UNSPEC key, so callers check the type.
[[nodiscard]] KeyPtr key_from_blob(const uint8_t* blob, uint32_t len);
[[nodiscard]] inline KeyPtr key_from_blob(std::span<const uint8_t> blob) {
    return key_from_blob(blob.data(), static_cast<uint32_t>(blob.size()));
}
// Whether key_from_blob would decode the blob, with the messages it would
// give; *type is then the type of the key it would make. Cheaper: no key is
// made for a plain RSA or DSA blob.
[[nodiscard]] bool key_blob_check(const uint8_t* blob, uint32_t len, int* type);
[[nodiscard]] inline KeyPtr key_from_blob(std::string_view blob) {
    return key_from_blob(reinterpret_cast<const uint8_t*>(blob.data()),
                         static_cast<uint32_t>(blob.size()));
}
