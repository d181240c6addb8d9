// Independent checks of the signatures the programs make: Python's
// cryptography package (tests/data/signature_oracle.py) for RSA, DSA and
// Ed25519, tests/data/ecdsa_oracle.py for ECDSA, the openssl command for
// GOST R 34.10-2001.
#pragma once

#include <string>

// Whether the public half of the key in `pem_path`, of kind "rsa", "dsa",
// "ed25519", "ecdsa" or "gost", accepts `signature` over `data`. `signature` is a
// framed blob (the name `rsa_algorithm`, "ssh-dss" or "ssh-ed25519" and the
// value), or the bare 40-byte DSA
// value when `raw_dsa` is set, or the bare GOST value. RSA algorithms are
// "ssh-rsa" (SHA-1), "rsa-sha2-256" and "rsa-sha2-512".
bool oracle_signature_valid(const std::string& kind, const std::string& pem_path,
                            const std::string& data, const std::string& signature,
                            bool raw_dsa = false, const std::string& rsa_algorithm = "ssh-rsa");
