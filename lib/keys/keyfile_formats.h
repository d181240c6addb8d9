// Inside the key file module: the writers of the two private key formats.
#pragma once

#include <string>
#include <string_view>

#include "keys.h"

// The protocol-1 format, for KEY_RSA1 keys. 1 saved, 0 failure.
int save_private_key_rsa(const Key* key, const char* path, std::string_view passphrase,
                         const std::string& comment);
// The PEM writer of the key's type (RSA, DSA, GOST). 1 saved, 0 failure.
int save_private_key_pem(const Key* key, const char* path, std::string_view passphrase);
