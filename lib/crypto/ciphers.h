// The suite's one table of symmetric ciphers, the lookups and name-list
// checks over it, and the cipher context through which every encryption and
// decryption of the transport and of protocol-1 key files runs.
//
// Ciphers that OpenSSL does not offer in the form the protocol needs are EVP
// cipher records of our own (protocol-1 triple DES and Blowfish, AES in
// counter mode, ACSS); the GOST 28147-89 ciphers come from the "gost" engine.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <openssl/evp.h>

#include "sslhandles.h"

// Protocol-1 cipher numbers.
constexpr int SSH_CIPHER_NONE = 0;
constexpr int SSH_CIPHER_DES = 2;
constexpr int SSH_CIPHER_3DES = 3;
constexpr int SSH_CIPHER_BLOWFISH = 6;
// The protocol-1 number of ciphers that exist only in protocol 2.
constexpr int CIPHER_PROTO2_ONLY = -3;

constexpr int CIPHER_DIR_DECRYPT = 0;
constexpr int CIPHER_DIR_ENCRYPT = 1;

using CipherFactory = const EVP_CIPHER* (*)();

// One row of the cipher table. Rows are static and never change.
struct CipherDesc {
    const char* name;
    int32_t proto1_number;
    uint32_t block_size;      // padding unit; cipher_encrypt lengths are multiples of it
    uint32_t key_length;      // least key length accepted, and what key derivation makes
    uint32_t discard_length;  // keystream bytes dropped right after keying
    uint32_t cbc;             // 1 for cipher-block-chaining modes
    CipherFactory evp_factory;  // null result: not available in this process
};

// One direction's cipher state. Keyed by cipher_init, released by
// cipher_cleanup (or when it goes).
struct CipherCtx {
    int is_plaintext = 0;  // keyed with the "none" cipher
    EvpCipherCtxPtr evp;
    const CipherDesc* desc = nullptr;
};

// Lookups. Names are compared exactly, except by cipher_number_of, which
// ignores case and answers -1 for an unknown or null name.
const CipherDesc* cipher_find_by_name(const char* name);
const CipherDesc* cipher_find_by_number(int number);
int cipher_number_of(const char* name);
// 1 when the text is a comma-separated list of protocol-2 cipher names.
int cipher_list_valid(const char* names);

uint32_t cipher_block_size(const CipherDesc* c);
uint32_t cipher_key_length(const CipherDesc* c);
int cipher_protocol1_number(const CipherDesc* c);
uint32_t cipher_cbc_mode(const CipherDesc* c);

// Keys the context; every failure is fatal. The IV may be empty (OpenSSL's
// zero IV). A key longer than the row's minimum is used whole where the
// cipher allows variable key lengths.
void cipher_init(CipherCtx* cc, const CipherDesc* cipher, std::span<const uint8_t> key,
                 std::span<const uint8_t> iv, int direction);
// Runs src (a multiple of the block size) in the context's direction into
// the first src.size() bytes of dest, which must hold them; dest and src may
// be the same area.
void cipher_encrypt(CipherCtx* cc, std::span<uint8_t> dest, std::span<const uint8_t> src);
void cipher_cleanup(CipherCtx* cc);
// Whether cipher_init_passphrase can key the cipher: it is available in this
// process and needs no longer key than the 16-byte digest.
[[nodiscard]] bool cipher_passphrase_keyable(const CipherDesc* cipher);
// Keys the context with the MD5 digest of the passphrase, no IV.
void cipher_init_passphrase(CipherCtx* cc, const CipherDesc* cipher, std::string_view passphrase,
                            int direction);

// The EVP records of our own ciphers; each is built once per process.
// Protocol-1 triple DES: three DES-CBC passes, encrypt-decrypt-encrypt,
// each with its own chaining.
const EVP_CIPHER* evp_ssh1_des3();
// Protocol-1 Blowfish: Blowfish-CBC over byte-swapped 32-bit words.
const EVP_CIPHER* evp_ssh1_blowfish();
// AES in counter mode with a 128-bit big-endian counter; the AES key size
// follows the context's key length (16, 24 or 32 bytes).
const EVP_CIPHER* evp_aes_128_ctr();
// ACSS in data mode, 5-byte key. Private control codes for callers that
// need the other modes or a sub-key.
constexpr int EVP_CTRL_SET_ACSS_MODE = 0xff06;
constexpr int EVP_CTRL_SET_ACSS_SUBKEY = 0xff07;
const EVP_CIPHER* evp_acss();
