// Keys for tests: fixed keys read from PEM files with OpenSSL itself, and PEM
// forms of keys for the independent oracles (the openssl command, Python).
#pragma once

#include <string>
#include <vector>

#include <openssl/bn.h>

#include "keys.h"

// A private RSA, DSA, GOST R 34.10-2001 or Ed25519 key from a PEM file.
KeyPtr test_key_from_pem_file(const std::string& path);
// The fixed keys in tests/data.
KeyPtr test_rsa_key();
KeyPtr test_dsa_key();
KeyPtr test_gost_key();
KeyPtr test_ed25519_key();
// The private key as PKCS#8 PEM, and the public key as SubjectPublicKeyInfo PEM.
std::string test_key_private_pem(const Key& key);
std::string test_key_public_pem(const Key& key);
// The public key blob as bytes, and a number's big-endian magnitude bytes.
std::string test_key_blob(const Key& key);
std::string bignum_bytes(const BIGNUM* n);
// A u32-length string field as it stands in a blob.
std::string string_field(const std::string& s);

// A PEM file of the traditional form "-----BEGIN <label> PRIVATE KEY-----"
// whose DER is a sequence of the version 0 and these integers, written here
// byte by byte so that any number (negative, inconsistent) can be put in.
std::string test_pem_of_numbers(const std::string& label, const std::vector<const BIGNUM*>& numbers);
