// The protocol-1 private key file, and the RSA helpers of protocol-1 keys.
//
// Layout: the identification text with its zero byte, the cipher number,
// a reserved word, the bits of n, n and e (protocol-1 numbers), the comment
// (a string), then the private part encrypted as a whole with the cipher
// keyed from the passphrase: two random check bytes repeated, d, iqmp, q, p
// and zero padding to a multiple of 8. The prime stored third is OpenSSL's
// q and the one stored fourth its p, with the iqmp that goes with them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "ciphers.h"
#include "keycheck.h"
#include "keyfile_formats.h"
#include "keyfiles.h"
#include "logging.h"
#include "randomgen.h"
#include "unique_fd.h"
#include "utilities.h"
#include "wirebuffer.h"

namespace {

constexpr uint32_t KEYFILE_ID_LEN = sizeof KEYFILE_RSA1_ID;  // with its zero byte

// Reads the whole file into `b` and checks its identification, which stays
// in the buffer. false (logged) when the file is not a protocol-1 key file;
// a file too large to be one is an error unless the caller is only probing.
bool read_rsa1_file(int fd, const char* path, WireBuffer& b, Rsa1Probe probe) {
    struct stat st;
    if (::fstat(fd, &st) == -1) {
        error("fstat for key file %.200s failed: %.100s", path, std::strerror(errno));
        return false;
    }
    if (st.st_size > KEYFILE_MAX_SIZE) {
        if (probe == Rsa1Probe::QUIET)
            debug3("Not a RSA1 key file %.200s.", path);
        else
            error("key file %.200s too large", path);
        return false;
    }
    const auto len = static_cast<uint32_t>(st.st_size);
    uint8_t* area = buffer_append_space(b, len);
    if (full_read(fd, area, len) != len) {
        debug1("Read from key file %.200s failed: %.100s", path, std::strerror(errno));
        return false;
    }
    if (len < KEYFILE_ID_LEN || std::memcmp(area, KEYFILE_RSA1_ID, KEYFILE_ID_LEN) != 0) {
        debug3("Not a RSA1 key file %.200s.", path);
        return false;
    }
    return true;
}

// Damaged or foreign files end in a failed load, never the program: every
// field is read with the _ret readers.
BignumPtr read_number(WireBuffer& b) {
    BignumPtr n = bn_new();
    if (!n) fatal("key_load_rsa1: BN_new failed");
    if (buffer_get_bignum_ret(b, n.get()) == -1) return nullptr;
    return n;
}

// The cipher number, reserved word, bits, n and e after the identification.
// Returns the cipher number (-1 for a truncated header); the key gets n and e.
int read_public_header(WireBuffer& b, Key& key) {
    int cipher_type;
    uint32_t ignored;
    if (buffer_consume_ret(b, KEYFILE_ID_LEN) == -1 || buffer_get_char_ret(b, &cipher_type) == -1 ||
        buffer_get_int_ret(b, &ignored) == -1 ||  // reserved
        buffer_get_int_ret(b, &ignored) == -1)    // bits, implied by n
        return -1;
    BignumPtr n = read_number(b);
    BignumPtr e = n ? read_number(b) : nullptr;
    if (!e) return -1;
    RSA_set0_key(key.rsa.get(), n.release(), e.release(), nullptr);
    return cipher_type;
}

// The public part of a protocol-1 key file, with its comment; none for a
// file that is not one or is cut short.
KeyPtr read_public_part(WireBuffer& b, const char* path, int* cipher_type, std::string* comment,
                        bool with_private) {
    KeyPtr key = with_private ? key_new_private(KEY_RSA1) : key_new(KEY_RSA1);
    *cipher_type = read_public_header(b, *key);
    std::optional<std::string> text;
    if (*cipher_type != -1) text = buffer_get_text_ret(b);
    if (!text) {
        error("key file %.200s is truncated or damaged", path);
        return nullptr;
    }
    if (comment) *comment = std::move(*text);
    return key;
}

}  // namespace

int save_private_key_rsa(const Key* key, const char* path, std::string_view passphrase,
                         const std::string& comment) {
    const int cipher_num = passphrase.empty() ? SSH_CIPHER_NONE : SSH_CIPHER_3DES;
    const CipherDesc* cipher = cipher_find_by_number(cipher_num);
    if (cipher == nullptr) fatal("save_private_key_rsa: bad cipher");
    const RSA* rsa = key->rsa.get();

    WireBuffer priv;
    const uint32_t check = random_u32();
    const uint8_t c1 = check & 0xff, c2 = (check >> 8) & 0xff;
    for (uint8_t c : {c1, c2, c1, c2}) buffer_put_char(priv, c);
    buffer_put_bignum(priv, RSA_get0_d(rsa));
    buffer_put_bignum(priv, RSA_get0_iqmp(rsa));
    buffer_put_bignum(priv, RSA_get0_q(rsa));
    buffer_put_bignum(priv, RSA_get0_p(rsa));
    while (buffer_len(priv) % 8 != 0) buffer_put_char(priv, 0);

    WireBuffer image;
    buffer_append(image, KEYFILE_RSA1_ID, KEYFILE_ID_LEN);
    buffer_put_char(image, cipher_num);
    buffer_put_int(image, 0);
    buffer_put_int(image, static_cast<uint32_t>(BN_num_bits(RSA_get0_n(rsa))));
    buffer_put_bignum(image, RSA_get0_n(rsa));
    buffer_put_bignum(image, RSA_get0_e(rsa));
    buffer_put_cstring(image, comment.c_str());

    uint8_t* sealed = buffer_append_space(image, buffer_len(priv));
    CipherCtx cc;
    cipher_init_passphrase(&cc, cipher, passphrase, CIPHER_DIR_ENCRYPT);
    cipher_encrypt(&cc, {sealed, buffer_len(priv)}, buffer_span(priv));
    cipher_cleanup(&cc);

    return write_key_file(path, buffer_ptr(image), buffer_len(image), KeyFileKind::PRIVATE);
}

KeyPtr key_load_public_rsa1(int fd, const char* path, std::string* comment, Rsa1Probe probe) {
    WireBuffer b;
    if (!read_rsa1_file(fd, path, b, probe)) return nullptr;
    int cipher_type;
    return read_public_part(b, path, &cipher_type, comment, false);
}

KeyPtr key_load_private_rsa1(int fd, const char* path, std::string_view passphrase,
                             std::string* comment, KeyLoadFailure* why) {
    UniqueFd owned(fd);
    // Every failure but a wrong passphrase is of the file's contents.
    if (why) *why = KeyLoadFailure::damaged;
    WireBuffer b;
    if (!read_rsa1_file(fd, path, b, Rsa1Probe::LOGGED)) return nullptr;
    int cipher_type;
    KeyPtr key = read_public_part(b, path, &cipher_type, comment, true);
    if (!key) return nullptr;

    const CipherDesc* cipher = cipher_find_by_number(cipher_type);
    if (cipher == nullptr || !cipher_passphrase_keyable(cipher)) {
        debug1("Unsupported cipher %d used in key file %.200s.", cipher_type, path);
        return nullptr;
    }
    if (buffer_len(b) % cipher->block_size != 0) {
        error("key file %.200s is truncated or damaged", path);
        return nullptr;
    }
    WireBuffer decrypted;
    uint8_t* plain = buffer_append_space(decrypted, buffer_len(b));
    CipherCtx cc;
    cipher_init_passphrase(&cc, cipher, passphrase, CIPHER_DIR_DECRYPT);
    cipher_encrypt(&cc, {plain, buffer_len(b)}, buffer_span(b));
    cipher_cleanup(&cc);

    if (buffer_len(decrypted) < 4 || plain[0] != plain[2] || plain[1] != plain[3]) {
        if (!passphrase.empty()) debug1("Bad passphrase supplied for key file %.200s.", path);
        if (why) *why = KeyLoadFailure::wrong_passphrase;
        return nullptr;
    }
    buffer_consume(decrypted, 4);
    BignumPtr d = read_number(decrypted);
    BignumPtr iqmp = d ? read_number(decrypted) : nullptr;
    BignumPtr q = iqmp ? read_number(decrypted) : nullptr;
    BignumPtr p = q ? read_number(decrypted) : nullptr;
    if (!p) {
        error("key file %.200s is truncated or damaged", path);
        return nullptr;
    }
    RSA* rsa = key->rsa.get();
    RSA_set0_key(rsa, nullptr, nullptr, d.release());
    RSA_set0_factors(rsa, p.release(), q.release());
    RSA_set0_crt_params(rsa, nullptr, nullptr, iqmp.release());
    rsa_generate_additional_parameters(rsa);
    std::string fault;
    if (!key_private_consistent(*key, &fault)) {
        error("key_load_private_rsa1: %s", fault.c_str());
        return nullptr;
    }
    if (RSA_blinding_on(rsa, nullptr) != 1) {
        error("key_load_private_rsa1: RSA_blinding_on failed");
        return nullptr;
    }
    return key;
}

void rsa_generate_additional_parameters(RSA* rsa) {
    const char* fn = "rsa_generate_additional_parameters";
    BignumPtr aux = bn_new();
    if (!aux) fatal("%s: BN_new failed", fn);
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) fatal("%s: BN_CTX_new failed", fn);
    BignumPtr d(BN_dup(RSA_get0_d(rsa)));
    BignumPtr dmp1 = bn_new();
    BignumPtr dmq1 = bn_new();
    if (!d || !dmp1 || !dmq1) fatal("%s: BN_new failed", fn);
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    if (BN_sub(aux.get(), RSA_get0_q(rsa), BN_value_one()) == 0 ||
        BN_mod(dmq1.get(), d.get(), aux.get(), ctx.get()) == 0 ||
        BN_sub(aux.get(), RSA_get0_p(rsa), BN_value_one()) == 0 ||
        BN_mod(dmp1.get(), d.get(), aux.get(), ctx.get()) == 0)
        fatal("%s: BN_sub/mod failed", fn);
    RSA_set0_crt_params(rsa, dmp1.release(), dmq1.release(), nullptr);
}

int rsa_private_decrypt(BIGNUM* out, const BIGNUM* in, RSA* rsa) {
    SecureBytes inbuf(static_cast<size_t>(BN_num_bytes(in)));
    SecureBytes outbuf(static_cast<size_t>(RSA_size(rsa)));
    BN_bn2bin(in, inbuf.data());
    const int len = RSA_private_decrypt(static_cast<int>(inbuf.size()), inbuf.data(), outbuf.data(),
                                        rsa, RSA_PKCS1_PADDING);
    if (len < 1) {
        error("rsa_private_decrypt() failed");
        return len;
    }
    if (BN_bin2bn(outbuf.data(), len, out) == nullptr) fatal("rsa_private_decrypt: BN_bin2bn failed");
    return len;
}
