// Inside the keys layer: the RSA pieces that protocol-1 RSA keys share with
// "ssh-rsa" keys (key_rsa1.cpp differs only in its text and file forms).
#pragma once

#include <string>

#include "keys.h"

void rsa_init(Key& key, bool with_private);
void rsa_copy_public(const Key& from, Key& to);
void rsa_generate(Key& key, unsigned bits);
unsigned rsa_size_bits(const Key& key);
bool rsa_equal_public(const Key& a, const Key& b);
const char* rsa_public_fault(const Key& key);
const char* rsa_private_fault(const Key& key);
std::string rsa_size_fault(const Key& key);
