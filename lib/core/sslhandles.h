// Owning handles for OpenSSL objects. Every OpenSSL object of the suite is
// held by one of these, so that success and failure paths release alike.
#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

// Turns an OpenSSL release function into a unique_ptr deleter. The function is a template argument
// and not a stored pointer, so the deleter has no state and the handle need be no larger than a
// raw pointer. Release must take T* and return void: BIO_free, which returns int, would not fit,
// while BIO_free_all does and also frees the BIOs chained behind the first.
template <typename T, void (*Release)(T*)>
struct SslDeleter {
    // unique_ptr itself skips null, so the test matters only when the deleter is called directly.
    void operator()(T* p) const noexcept { if (p) Release(p); }
};

// Numbers may hold secrets, so they are always cleared when released.
using BignumPtr = std::unique_ptr<BIGNUM, SslDeleter<BIGNUM, BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, SslDeleter<BN_CTX, BN_CTX_free>>;
using BnMontCtxPtr = std::unique_ptr<BN_MONT_CTX, SslDeleter<BN_MONT_CTX, BN_MONT_CTX_free>>;
using RsaPtr = std::unique_ptr<RSA, SslDeleter<RSA, RSA_free>>;
using RsaMethodPtr = std::unique_ptr<RSA_METHOD, SslDeleter<RSA_METHOD, RSA_meth_free>>;
using DsaPtr = std::unique_ptr<DSA, SslDeleter<DSA, DSA_free>>;
using DsaSigPtr = std::unique_ptr<DSA_SIG, SslDeleter<DSA_SIG, DSA_SIG_free>>;
using DhPtr = std::unique_ptr<DH, SslDeleter<DH, DH_free>>;
using EcKeyPtr = std::unique_ptr<EC_KEY, SslDeleter<EC_KEY, EC_KEY_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, SslDeleter<ECDSA_SIG, ECDSA_SIG_free>>;
using EcPointPtr = std::unique_ptr<EC_POINT, SslDeleter<EC_POINT, EC_POINT_clear_free>>;
using EcGroupPtr = std::unique_ptr<EC_GROUP, SslDeleter<EC_GROUP, EC_GROUP_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, SslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, SslDeleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, SslDeleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, SslDeleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using HmacCtxPtr = std::unique_ptr<HMAC_CTX, SslDeleter<HMAC_CTX, HMAC_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, SslDeleter<BIO, BIO_free_all>>;

// The number starts at zero. BN_new returns null when allocation fails, so the handle can be empty
// and must be tested before use.
inline BignumPtr bn_new() { return BignumPtr(BN_new()); }
