// The key-type table: one row per key type with its names, the facts that
// differ by type (protocol version, sizes, host key algorithm names, how the
// private key is saved) and the algorithm family
// that holds its operations (keyalgorithm.h: material, public blob,
// signatures, checks, PEM files, generation). Adding a key type is a row;
// adding a family is its file and its rows. The modules of keys.h, keyblob,
// signatures.h, keytext.h, keycheck.h, fingerprint.h and keyfiles.h look the
// row up instead of switching over types, and programs ask keys.h's
// questions of it. The private forms of agent requests are the agent
// layer's rows (agentkeycodec.h).
//
// Status convention: key_type_info answers null for a number without a row
// (KEY_UNSPEC, out of range).
#pragma once

#include <span>

#include "keyalgorithm.h"
#include "keys.h"

// How the private key is saved to a file.
enum class KeyFileFormat { none, rsa1, pem };

struct KeyTypeInfo {
    KeyType type;
    const char* label;          // "RSA", "DSA-CERT", ... as messages show it
    const char* short_name;     // "rsa", ... as options name it; null for certificates
    const char* protocol_name;  // "ssh-rsa", ...; null when it has none (protocol 1)
    KeyType plain;              // the type without its certificate
    bool certificate;
    int protocol_version;       // 1 or 2
    const KeyAlgorithm* algorithm;

    // The host key algorithm names of the type with the standard signature
    // names, most wanted first; null: the protocol name alone.
    const char* hostkey_algorithms;
    // Generation: the size made when none is asked for, and the sizes that
    // may be asked for (empty: any the caller allows; the family may ignore it).
    unsigned default_bits;
    std::span<const unsigned> sizes;

    KeyFileFormat file_format;
};

[[nodiscard]] const KeyTypeInfo* key_type_info(int type);
// The certificate type whose plain type is `plain`, or KEY_UNSPEC.
[[nodiscard]] KeyType key_certificate_type(int plain);
// Whether the key holds the OpenSSL material of its type's family.
[[nodiscard]] bool key_has_material(const Key& key);
