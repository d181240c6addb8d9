// Inside the key file module: the writers of the two private key formats
// and the one routine through which every key file reaches the disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "keys.h"

// The protocol-1 format, for KEY_RSA1 keys. 1 saved, 0 failure.
int save_private_key_rsa(const Key* key, const char* path, std::string_view passphrase,
                         const std::string& comment);
// The PEM writer of the key's type (RSA, DSA, GOST). 1 saved, 0 failure.
int save_private_key_pem(const Key* key, const char* path, std::string_view passphrase);
// Writes the whole image to a new file beside `path` and renames it over
// `path` (a symbolic link is followed to the file it names). A new file has
// mode 0600; a replaced one keeps its mode and, where we may set it, its
// owner. 1 written, 0 failure (logged), with `path` left as it was.
int write_key_file(const char* path, const void* image, size_t len);
