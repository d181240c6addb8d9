// The key-type table: one row per key type with its names, what it is made
// of, and the operations that differ by type (public blob, signatures,
// comparison, text, fingerprint and private key file). Adding or changing a
// key type touches its row; the modules of keys.h, keyblob, signatures.h,
// keytext.h, fingerprint.h and keyfiles.h look the row up instead of
// switching over types. The private forms of agent requests are the agent
// layer's rows (agentkeycodec.h).
//
// Status convention: key_type_info answers null for a number without a row
// (KEY_UNSPEC, out of range); the operations keep the conventions of the
// public functions that call them.
#pragma once

#include <cstdint>

#include <openssl/bio.h>
#include <openssl/evp.h>

#include "keys.h"
#include "signatures.h"

struct WireBuffer;

// Which OpenSSL material a Key of the type holds.
enum class KeyFamily { rsa, dsa, gost2001 };

// What a fingerprint digests.
enum class FingerprintInput {
    numbers,     // the bare modulus and exponent (protocol 1)
    blob,        // the public key blob
    plain_blob,  // the blob of the certificate's plain key
};

// How the private key is saved to a file.
enum class KeyFileFormat { none, rsa1, pem };

struct KeyTypeInfo {
    KeyType type;
    const char* label;          // "RSA", "DSA-CERT", ... as messages show it
    const char* short_name;     // "rsa", ... as options name it; null for certificates
    const char* protocol_name;  // "ssh-rsa", ...; null when it has none (protocol 1)
    KeyType plain;              // the type without its certificate
    bool certificate;
    KeyFamily family;

    // The public blob after its type name, and what its errors call it. Null
    // writer and reader: the type has no blob of its own.
    const char* blob_kind;
    int public_numbers;  // how many numbers the blob body is; 0: not numbers alone
    void (*put_public)(WireBuffer& b, const Key& key);
    bool (*read_public)(WireBuffer& b, Key& key);
    // Same public parameters.
    bool (*equal_public)(const Key& a, const Key& b);

    // Null: the type does not sign.
    int (*sign)(const Key* key, Bytes* sig, const uint8_t* data, uint32_t datalen,
                RsaSignatureHash rsa_hash);
    int (*verify)(const Key* key, const uint8_t* sig, uint32_t siglen, const uint8_t* data,
                  uint32_t datalen, RsaSignatureHash rsa_hash);

    FingerprintInput fingerprint_input;
    KeyFileFormat file_format;
    // The PEM form of the private key into `bio`, encrypted with `cipher`
    // unless that is null: 1 written, 0 not. Null unless the format is PEM.
    int (*write_pem)(BIO* bio, const Key& key, const EVP_CIPHER* cipher,
                     const unsigned char* passphrase, int passphrase_len);
};

[[nodiscard]] const KeyTypeInfo* key_type_info(int type);
// The certificate type whose plain type is `plain`, or KEY_UNSPEC.
[[nodiscard]] KeyType key_certificate_type(int plain);
// Whether the key holds the OpenSSL material of its type's family.
[[nodiscard]] bool key_has_material(const Key& key);
