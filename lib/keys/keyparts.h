// Inside the keys layer: the pieces of each key family that the rows of the
// key-type table (keytypes.h) point at. Each keeps the convention of the
// public function that calls it through the table.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>

#include "keys.h"

struct WireBuffer;

// Public blob bodies after the type name (keyblob.cpp). The writers are
// fatal on missing material; the readers answer false after nothing but
// their own refusal.
void rsa_put_public(WireBuffer& b, const Key& key);
void dsa_put_public(WireBuffer& b, const Key& key);
void gost2001_put_public(WireBuffer& b, const Key& key);
bool rsa_read_public(WireBuffer& b, Key& key);
bool dsa_read_public(WireBuffer& b, Key& key);
bool gost2001_read_public(WireBuffer& b, Key& key);

// Same public parameters (keys.cpp).
bool rsa_equal_public(const Key& a, const Key& b);
bool dsa_equal_public(const Key& a, const Key& b);
bool gost2001_equal_public(const Key& a, const Key& b);

// PEM private key writers (keyfile_pem.cpp): 1 written, 0 not.
int rsa_write_pem(BIO* bio, const Key& key, const EVP_CIPHER* cipher, const unsigned char* kstr,
                  int klen);
int dsa_write_pem(BIO* bio, const Key& key, const EVP_CIPHER* cipher, const unsigned char* kstr,
                  int klen);
int gost2001_write_pem(BIO* bio, const Key& key, const EVP_CIPHER* cipher,
                       const unsigned char* kstr, int klen);
