// Inside the keys layer: what one key algorithm family provides. Each family
// lives in its own file (key_rsa.cpp, key_rsa1.cpp, key_dsa.cpp,
// key_gost2001.cpp, ...) and exports one KeyAlgorithm; the rows of the
// key-type table (keytypes.h) point at it, and the generic modules (keys.cpp,
// keyblob.cpp, keytext.cpp, keycheck.cpp, keyfile_pem.cpp, signatures.cpp)
// reach the family only through it. A new family is a new file with its
// KeyAlgorithm and its row or rows.
//
// Each operation keeps the convention of the public function that calls it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>

#include "keys.h"
#include "signatures.h"

class WireBuffer;

// The common ending of the families' verifiers: `result` as the crypto
// library gave it (1 valid, 0 invalid, anything else an error) in the
// verifiers' 1 / 0 / -1 convention, logged at DEBUG1 as
// "<fn>: signature correct", "incorrect" or "error".
int verify_verdict(const char* fn, int result);

// Which member of Key holds the family's OpenSSL material.
enum class KeyMaterial { rsa, dsa, pkey };

struct KeyAlgorithm {
    KeyMaterial material;

    // Life cycle. `init` gives a new key its empty numbers, and the empty
    // private ones too `with_private`; null when an empty key holds nothing.
    // `copy_public` gives `to` the public half of `from`; `generate` gives the
    // key (whose type is set) new private material of `bits`, a size of its
    // row. Both are fatal on failure.
    void (*init)(Key& key, bool with_private);
    void (*copy_public)(const Key& from, Key& to);
    void (*generate)(Key& key, unsigned bits);
    unsigned (*size_bits)(const Key& key);
    // Same public parameters.
    bool (*equal_public)(const Key& a, const Key& b);

    // The public blob after its type name, and what its errors call it. The
    // writer is fatal on missing material; the reader answers false after
    // nothing but its own refusal. `public_numbers`: how many mpints the body
    // is, 0 when it is not numbers alone. Null writer and reader: no blob.
    const char* blob_kind;
    int public_numbers;
    void (*put_public)(WireBuffer& b, const Key& key);
    bool (*read_public)(WireBuffer& b, Key& key);

    // The one-line text form where it is not the type name and the blob in
    // Base64 (null then): key_write's and key_read's conventions; a null
    // `key` to the reader only checks the text.
    int (*write_text)(const Key& key, FILE* out);
    int (*read_text)(Key* key, const char** cursor);

    // What a fingerprint digests, where it is not the public blob (null then).
    SecureBytes (*fingerprint_data)(const Key& key);

    // Null: the family does not sign.
    int (*sign)(const Key* key, Bytes* sig, std::span<const uint8_t> data, RsaSignatureHash rsa_hash);
    int (*verify)(const Key* key, std::span<const uint8_t> sig, std::span<const uint8_t> data,
                  RsaSignatureHash rsa_hash);

    // The checks of keycheck.h: what is wrong with the public numbers of a
    // key from outside (null when they can be a working key's; a null
    // function: decoding already checked them), with the private key (null
    // when it is whole and consistent), and with its size (empty when it is
    // supported; a null function: every key of the family has a good size).
    const char* (*public_fault)(const Key& key);
    const char* (*private_fault)(const Key& key);
    std::string (*size_fault)(const Key& key);

    // PEM private key files. `pem_id` is the EVP_PKEY base id of the family's
    // files (0: none); `read_pem` takes over the key OpenSSL read, gives it
    // to `key` and sets its type, false when the family refuses it (after an
    // error line of its own, if any); `write_pem` puts the private key into
    // `bio`, encrypted with `cipher` unless that is null: 1 written, 0 not.
    // `pem_comment` is the comment of a key read from PEM.
    int pem_id;
    bool (*read_pem)(EvpPkeyPtr pk, Key& key);
    int (*write_pem)(BIO* bio, const Key& key, const EVP_CIPHER* cipher,
                     const unsigned char* passphrase, int passphrase_len);
    const char* pem_comment;
};

extern const KeyAlgorithm RSA_ALGORITHM;
extern const KeyAlgorithm RSA1_ALGORITHM;
extern const KeyAlgorithm DSA_ALGORITHM;
extern const KeyAlgorithm GOST2001_ALGORITHM;
extern const KeyAlgorithm ED25519_ALGORITHM;
extern const KeyAlgorithm ECDSA_ALGORITHM;
