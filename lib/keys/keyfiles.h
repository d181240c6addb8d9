// Private key files and the public keys that belong to them.
//
// Two formats: PEM files written and read by OpenSSL (RSA, DSA and GOST
// R 34.10-2001 keys, AES-128-CBC when a passphrase is given), and the
// protocol-1 key file of our own for KEY_RSA1 keys, whose private part is
// encrypted with protocol-1 triple DES keyed from the passphrase. The
// general loader refuses files that others may read. The module also holds
// the RSA helpers that complete a protocol-1 key and decrypt a protocol-1
// challenge.
//
// Loaders return null on a missing file, bad permissions, a wrong format or
// a wrong passphrase, after debug or error lines; callers decide what to tell
// the user. Comments are returned through an optional out parameter.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "keys.h"

// The largest protocol-1 key file read.
constexpr long KEYFILE_MAX_SIZE = 1024 * 1024;
// The first bytes of a protocol-1 key file, its terminating zero included.
constexpr char KEYFILE_RSA1_ID[] = "SSH PRIVATE KEY FILE FORMAT 1.1\n";

// 1 saved, 0 failure (logged). The file is written beside the old one and
// moved over it, so a failed save leaves an existing file as it was; a new
// file gets mode 0600, a replaced one keeps its mode and owner. PEM files do
// not store the comment.
int key_save_private(const Key* key, const char* path, std::string_view passphrase,
                     const std::string& comment);

// The PEM form of a private key of a type saved as PEM, into `bio`,
// encrypted with `cipher` and the passphrase unless `cipher` is null. false
// for other types and when OpenSSL fails (its error queue is cleared).
[[nodiscard]] bool key_write_pem(BIO* bio, const Key& key, const EVP_CIPHER* cipher,
                                 std::string_view passphrase);

// What a key file holds: a private key (no access for group or others, ever)
// or public text.
enum class KeyFileKind { PRIVATE, PUBLIC };
// The one routine through which every key file, private or public, reaches
// the disk: writes the whole image to a new file beside `path` and renames
// it over `path`. A symbolic link there is followed to the file it names
// only where may_follow_link_at allows it; otherwise the write is refused.
// A new file gets mode 0600 (PRIVATE) or 0644 (PUBLIC) under the umask, as
// open(2) would create it; a replaced one keeps its mode (a private one
// without group and other bits) and, where we may set it, its owner. 1
// written, 0 failure (logged), with `path` left as it was.
int write_key_file(const char* path, const void* image, size_t len, KeyFileKind kind);

// Why a private key loader found no key, for the callers that tell the
// user: the file could not be read or its permissions are too open; it is in
// no format the suite reads (or holds a key of a type it does not use); it
// is encrypted and the passphrase does not open it; or what it holds is
// damaged or not a sound key.
enum class KeyLoadFailure { unreadable, unsupported_format, wrong_passphrase, damaged };

// The general loader: protocol-1 or PEM, after the permission check. A PEM
// key's comment is the path. On failure *why (when given) says why.
KeyPtr key_load_private(const char* path, std::string_view passphrase, std::string* comment,
                        KeyLoadFailure* why = nullptr);
// A PEM private key of the expected type (KEY_UNSPEC: any). Takes over and
// closes the descriptor.
KeyPtr key_load_private_pem(int fd, int type, std::string_view passphrase, std::string* comment,
                            KeyLoadFailure* why = nullptr);
// A protocol-1 private key. Takes over and closes the descriptor.
KeyPtr key_load_private_rsa1(int fd, const char* path, std::string_view passphrase,
                             std::string* comment, KeyLoadFailure* why = nullptr);

// Whether a file too large to be a protocol-1 key file is reported as an
// error (a protocol-1 file is wanted) or quietly passed over (probing).
enum class Rsa1Probe { LOGGED, QUIET };

// The public key of a protocol-1 private key file, without decrypting it.
// Leaves the descriptor open.
KeyPtr key_load_public_rsa1(int fd, const char* path, std::string* comment,
                            Rsa1Probe probe);
// The public key of a file: a protocol-1 private key file, a protocol-1 or
// protocol-2 public key text file, or the text file path + ".pub".
KeyPtr key_load_public(const char* path, std::string* comment);
// Public key files are read in lines of at most PUBLIC_KEY_LINE_SIZE - 2
// characters before the line feed; every line the suite writes fits, so
// that its largest certificates can be read back.
constexpr size_t PUBLIC_KEY_LINE_SIZE = 65536;
// Reads the first line of a text file that key_read accepts into `key`;
// the comment is the path. 1 found, 0 not.
int key_load_public_text(Key* key, const char* path, std::string* comment);

// 0 (after a six-line warning) when the file belongs to the calling user
// and the group or others have any access to it; 1 otherwise.
int key_file_permissions_ok(int fd, const char* path);

// dmq1 = d mod (q - 1) and dmp1 = d mod (p - 1); failures are fatal.
void rsa_generate_additional_parameters(RSA* rsa);
// PKCS#1 type 2 decryption of `in` into `out`; the length of the result,
// <= 0 on failure (logged).
int rsa_private_decrypt(BIGNUM* out, const BIGNUM* in, RSA* rsa);
