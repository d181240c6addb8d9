// Public keys computed without the suite, to check the key files that the
// programs write: the public key line of a PEM private key file (Python's
// cryptography package, or the openssl command for GOST keys) and the blob
// inside a public key line (Python's base64).
#pragma once

#include <optional>
#include <string>

// "type base64" of the private key file, or none when the file does not
// open with the passphrase.
std::optional<std::string> oracle_public_line(const std::string& pem_path,
                                              const std::string& passphrase = "");
// The decoded blob of the second field of "type base64 [comment]".
std::string oracle_line_blob(const std::string& line);
// The public key blob of the private key file; a test failure, and an empty
// blob, when the file does not open with the passphrase.
std::string oracle_public_blob(const std::string& pem_path, const std::string& passphrase = "");
