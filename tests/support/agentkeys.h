// Keys for agent tests in the forms the agent protocol carries them, built
// from the PEM files in tests/data with OpenSSL and the openssl command
// alone, and the independent checks of the signatures the agent returns.
#pragma once

#include <string>

struct AgentTestKey {
    std::string kind;        // "rsa", "dsa" or "gost"
    std::string pem_path;
    std::string add_fields;  // the key part of an add request: type name and fields
    std::string blob;        // the public key blob the agent lists for it
    // What follows the certificate blob when the key is added with a
    // certificate: RSA d, iqmp, p, q; the DSA private value. For GOST keys
    // the private key DER alone.
    std::string private_fields;
};

// The fixed key of that kind.
AgentTestKey agent_test_key(const std::string& kind);

// A GOST key of a PEM file (the fixed one is agent_test_key("gost")).
AgentTestKey agent_gost_key(const std::string& pem_path);

// The fixed RSA key in protocol-1 form: the key part of an add request
// (u32 bits, n, e, d, iqmp, q, p) and the public part (u32 bits, e, n).
std::string rsa1_add_fields();
std::string rsa1_public_fields();
// The fixed RSA key's PEM file, for oracles of protocol-1 tests.
std::string rsa_pem_path();

// Whether the key's own public half, through Python's cryptography package
// (RSA, DSA) or the openssl command (GOST), accepts `signature` over `data`.
// `signature` is what the sign response carries: the framed blob, or the bare
// 40-byte DSA value when `raw_dsa` is set, or the bare GOST value.
// RSA signatures are of `rsa_algorithm` (signatureoracle.h).
bool oracle_accepts(const AgentTestKey& key, const std::string& data, const std::string& signature,
                    bool raw_dsa = false, const std::string& rsa_algorithm = "ssh-rsa");

// The MD5 fingerprint in the "aa:bb:..." form, by Python's hashlib.
std::string oracle_md5_fingerprint(const std::string& blob);
