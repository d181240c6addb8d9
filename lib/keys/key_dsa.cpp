// The DSA family: "ssh-dss" keys and their certificates. The blob body is p,
// q, g and y; signatures are DSA over SHA-1, the value r||s as two
// right-aligned 20-byte numbers, bare, without framing, for peers with
// PEER_RAW_DSA_SIGNATURE; private key files are OpenSSL's PEM "DSA PRIVATE
// KEY".
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include "keyalgorithm.h"
#include "keycheck.h"
#include "keynumbers.h"
#include "logging.h"
#include "peerflags.h"
#include "signatures.h"
#include "wirebuffer.h"

namespace {

// Supplies the DSA entries of the algorithm table at the end, through which callers reach the
// functions here by pointer. init allocates a DSA object with placeholder numbers, and copy_public
// and read_public fill such an object, so it must exist before they run; generate and read_pem put
// a new object in its place. The fault functions return null or an empty string when they find
// nothing wrong, otherwise a text saying what is. Signing and verifying both hash with SHA-1 and
// read the same flag in datafellows to choose between the bare and the framed signature.
constexpr unsigned INTBLOB_LEN = 20;
// r fills bytes 0 to 19 and s bytes 20 to 39.
constexpr unsigned SIGBLOB_LEN = 2 * INTBLOB_LEN;

// Certificates pass as well as plain keys, since both hold their numbers in key->dsa. A key of the
// right type but without material is refused, so the callers may use key->dsa directly.
bool has_dsa(const Key* key) {
    return key != nullptr && (key->type == KEY_DSA || key->type == KEY_DSA_CERT) && key->dsa;
}

SecureBytes sha1_of(std::span<const uint8_t> data) {
    SecureBytes hash(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), hash.data());
    return hash;
}

// Reads exactly INTBLOB_LEN bytes, big-endian, so the caller must have checked the length first.
// The result is a raw pointer because DSA_SIG_set0 takes it over.
BIGNUM* number_from(const uint8_t* bytes) {
    BIGNUM* n = BN_new();
    if (n == nullptr) fatal("ssh_dss_verify: BN_new failed");
    if (BN_bin2bn(bytes, INTBLOB_LEN, n) == nullptr) {
        BN_clear_free(n);
        fatal("ssh_dss_verify: BN_bin2bn failed");
    }
    return n;
}

void init(Key& key, bool with_private) {
    key.dsa.reset(DSA_new());
    if (!key.dsa) fatal("key_new: DSA_new failed");
    const char* fn = "key_new";
    // The set0 calls take ownership of the numbers, hence release(): without it both the smart
    // pointer and the DSA object would free them.
    DSA_set0_pqg(key.dsa.get(), key_number_new(fn).release(), key_number_new(fn).release(),
                 key_number_new(fn).release());
    // The public number has to be set first: OpenSSL accepts a null public number, as in the
    // private call below, only when the object already has one.
    DSA_set0_key(key.dsa.get(), key_number_new(fn).release(), nullptr);
    if (with_private)
        DSA_set0_key(key.dsa.get(), nullptr, key_number_new("key_new_private").release());
}

// Duplicates p, q, g and y into the DSA object that the target already holds. The private value is
// not read, so the copy can't sign.
void copy_public(const Key& from, Key& to) {
    const char* fn = "key_from_private";
    const DSA* dsa = from.dsa.get();
    DSA_set0_pqg(to.dsa.get(), key_number_copy(fn, DSA_get0_p(dsa)),
                 key_number_copy(fn, DSA_get0_q(dsa)), key_number_copy(fn, DSA_get0_g(dsa)));
    DSA_set0_key(to.dsa.get(), key_number_copy(fn, DSA_get0_pub_key(dsa)), nullptr);
}

// Makes fresh group parameters with a p of the given length, then a key pair in that group. The
// result is built in a local object and moved into the key only when complete.
void generate(Key& key, unsigned bits) {
    DsaPtr dsa(DSA_new());
    if (!dsa || !DSA_generate_parameters_ex(dsa.get(), static_cast<int>(bits), nullptr, 0,
                                            nullptr, nullptr, nullptr))
        fatal("dsa_generate_private_key: DSA_generate_parameters failed");
    if (!DSA_generate_key(dsa.get())) fatal("dsa_generate_private_key: DSA_generate_key failed.");
    key.dsa = std::move(dsa);
}

// The size of a DSA key is the length of p; a key without material counts as 0 bits.
unsigned size_bits(const Key& key) {
    return key.dsa ? static_cast<unsigned>(BN_num_bits(DSA_get0_p(key.dsa.get()))) : 0;
}

// Compares the group as well as y, because the same y in another group is another key. Private
// values play no part, and two keys without material are not equal.
bool equal_public(const Key& a, const Key& b) {
    if (!a.dsa || !b.dsa) return false;
    const DSA* x = a.dsa.get();
    const DSA* y = b.dsa.get();
    return key_numbers_equal(DSA_get0_p(x), DSA_get0_p(y)) &&
           key_numbers_equal(DSA_get0_q(x), DSA_get0_q(y)) &&
           key_numbers_equal(DSA_get0_g(x), DSA_get0_g(y)) &&
           key_numbers_equal(DSA_get0_pub_key(x), DSA_get0_pub_key(y));
}

// The order p, q, g, y is the wire format and must stay in step with read_public.
void put_public(WireBuffer& b, const Key& key) {
    const DSA* dsa = key.dsa.get();
    buffer_put_bignum2(b, DSA_get0_p(dsa));
    buffer_put_bignum2(b, DSA_get0_q(dsa));
    buffer_put_bignum2(b, DSA_get0_g(dsa));
    buffer_put_bignum2(b, DSA_get0_pub_key(dsa));
}

bool read_public(WireBuffer& b, Key& key) {
    BignumPtr n[4];  // p, q, g, pub_key
    // The numbers stay in local owners until all four have been read, so a short blob leaves the
    // key as it was and leaks nothing. Only parsing happens here; public_fault judges the values.
    if (!key_get_numbers(b, n, 4)) return false;
    DSA_set0_pqg(key.dsa.get(), n[0].release(), n[1].release(), n[2].release());
    DSA_set0_key(key.dsa.get(), n[3].release(), nullptr);
    return true;
}

// The checks of the group that a private and a public DSA key share: g lies
// in the subgroup of order q (g^q = 1 mod p), or a generator of small order
// (p - 1 has order 2) would make y = 1 and any signature verify.
const char* group_fault(const char* fn, const BIGNUM* p, const BIGNUM* q, const BIGNUM* g,
                        BN_CTX* ctx) {
    if (BN_cmp(g, BN_value_one()) <= 0 || BN_cmp(g, p) >= 0) return "DSA generator outside 1 < g < p";
    BignumPtr p1 = key_number_new(fn), rem = key_number_new(fn);
    // Zero is tested before the division, which has no result for it. A failing library call gives
    // the same fault, so an error can't pass as success. With p = 23 and q = 11, 22 mod 11 is 0
    // and the group goes on to the next check.
    if (BN_is_zero(q) || !BN_sub(p1.get(), p, BN_value_one()) ||
        !BN_mod(rem.get(), p1.get(), q, ctx) || !BN_is_zero(rem.get()))
        return "DSA subgroup order does not divide p - 1";
    BignumPtr power = key_number_new(fn);
    // With p = 23 and q = 11, g = 4 gives 4^11 mod 23 = 1 and passes, while g = 22 gives 22 and is
    // refused.
    if (!BN_mod_exp(power.get(), g, q, p, ctx) || !BN_is_one(power.get()))
        return "DSA generator does not have the subgroup's order";
    return nullptr;
}

const char* public_fault(const Key& key) {
    if (!key.dsa) return "no DSA key";
    const char* fn = "key_public_sound";
    BnCtxPtr ctx = key_number_context(fn);
    const BIGNUM *p, *q, *g, *y;
    // The get0 calls lend pointers that stay owned by the key, so they must not be freed here.
    DSA_get0_pqg(key.dsa.get(), &p, &q, &g);
    DSA_get0_key(key.dsa.get(), &y, nullptr);
    // This comes before any arithmetic, since the comparisons below would follow a null pointer.
    if (!key_numbers_present_and_positive({p, q, g, y})) return "missing or negative DSA number";
    if (const char* fault = group_fault(fn, p, q, g, ctx.get())) return fault;
    // y = 1 would be g^0, the public value of x = 0, which private_fault refuses too.
    if (BN_cmp(y, BN_value_one()) <= 0 || BN_cmp(y, p) >= 0) return "DSA public value outside 1 < y < p";
    return nullptr;
}

// Repeats the group checks and then computes y again from x, so a private value paired with a
// foreign public value is found out.
const char* private_fault(const Key& key) {
    if (!key.dsa) return "no DSA key";
    const char* fn = "key_private_consistent";
    BnCtxPtr ctx = key_number_context(fn);
    const BIGNUM *p, *q, *g, *y, *x;
    DSA_get0_pqg(key.dsa.get(), &p, &q, &g);
    DSA_get0_key(key.dsa.get(), &y, &x);
    if (!key_numbers_present_and_positive({p, q, g, y, x})) return "missing or negative DSA number";
    if (const char* fault = group_fault(fn, p, q, g, ctx.get())) return fault;
    if (BN_is_zero(x) || BN_cmp(x, q) >= 0) return "DSA private value outside 0 < x < q";
    if (BN_is_zero(y)) return "DSA public value is zero";
    BignumPtr expected = key_number_new(fn);
    // The exponent is the secret x, so the constant-time form is used to keep its bits out of the
    // running time. With p = 23, g = 4 and x = 3, 4^3 = 64 gives 18, and y must be 18.
    if (!BN_mod_exp_mont_consttime(expected.get(), g, x, p, ctx.get(), nullptr) ||
        BN_cmp(expected.get(), y) != 0)
        return "DSA public value is not g^x mod p";
    return nullptr;
}

// An empty string means the size is accepted. A key without material also gets one, as
// public_fault and private_fault report that case.
std::string size_fault(const Key& key) {
    if (!key.dsa) return {};
    const unsigned pbits = static_cast<unsigned>(BN_num_bits(DSA_get0_p(key.dsa.get())));
    const unsigned qbits = static_cast<unsigned>(BN_num_bits(DSA_get0_q(key.dsa.get())));
    if (qbits == KEY_DSA_SUBGROUP_BITS && pbits >= KEY_DSA_MIN_BITS && pbits <= KEY_DSA_MAX_BITS)
        return {};
    return "DSA key of " + std::to_string(pbits) + " bits with a " + std::to_string(qbits) +
           "-bit subgroup is not supported";
}

bool read_pem(EvpPkeyPtr pk, Key& key) {
    key.type = KEY_DSA;
    // get1 adds a reference for the key, which therefore keeps the DSA object after pk is freed on
    // return.
    key.dsa.reset(EVP_PKEY_get1_DSA(pk.get()));
    return key.dsa != nullptr;
}

int write_pem(BIO* bio, const Key& key, const EVP_CIPHER* cipher, const unsigned char* kstr,
              int klen) {
    return key.dsa && PEM_write_bio_DSAPrivateKey(bio, key.dsa.get(), cipher, kstr, klen, nullptr,
                                                  nullptr) == 1;
}


}  // namespace

// Returns 0 or -1. With a null sig the signature is still computed and then dropped, so the return
// value alone tells whether signing works.
int ssh_dss_sign(const Key* key, Bytes* sig, std::span<const uint8_t> data) {
    if (!has_dsa(key)) {
        error("ssh_dss_sign: no DSA key");
        return -1;
    }
    SecureBytes hash = sha1_of(data);
    DsaSigPtr value(DSA_do_sign(hash.data(), static_cast<int>(hash.size()), key->dsa.get()));
    if (!value) {
        error("ssh_dss_sign: sign failed");
        return -1;
    }
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    DSA_SIG_get0(value.get(), &r, &s);
    const unsigned rlen = static_cast<unsigned>(BN_num_bytes(r));
    const unsigned slen = static_cast<unsigned>(BN_num_bytes(s));
    // Without this test a number longer than 20 bytes would make the offsets below wrong and write
    // outside its half of the buffer.
    if (rlen > INTBLOB_LEN || slen > INTBLOB_LEN) {
        error("bad sig size %u %u", rlen, slen);
        return -1;
    }
    uint8_t sigblob[SIGBLOB_LEN] = {};
    // BN_bn2bin writes no leading zeros, so each number is moved right and the zeroed buffer
    // supplies them. A 19-byte r starts at 40 - 20 - 19 = 1 and leaves byte 0 as zero; a 20-byte s
    // starts at 20.
    BN_bn2bin(r, sigblob + SIGBLOB_LEN - INTBLOB_LEN - rlen);
    BN_bn2bin(s, sigblob + SIGBLOB_LEN - slen);
    if (sig) {
        if (datafellows & PEER_RAW_DSA_SIGNATURE)
            sig->assign(sigblob, sigblob + SIGBLOB_LEN);
        else
            *sig = signature_blob("ssh-dss", sigblob);
    }
    return 0;
}

// Undoes the framing that ssh_dss_sign applies, under the same flag, and checks the 40 bytes
// against the SHA-1 of the data.
int ssh_dss_verify(const Key* key, std::span<const uint8_t> blob, std::span<const uint8_t> data) {
    if (!has_dsa(key)) {
        error("ssh_dss_verify: no DSA key");
        return -1;
    }
    std::optional<SecureBytes> value;
    if (datafellows & PEER_RAW_DSA_SIGNATURE)
        value.emplace(blob.begin(), blob.end());
    else
        value = signature_blob_value("ssh_dss_verify", "ssh-dss", blob);
    if (!value) return -1;
    // A value of the wrong length comes from the peer: refused, not fatal.
    if (value->size() != SIGBLOB_LEN) {
        error("bad sigbloblen %u != SIGBLOB_LEN", static_cast<unsigned>(value->size()));
        return -1;
    }
    DsaSigPtr sig(DSA_SIG_new());
    if (!sig) fatal("ssh_dss_verify: DSA_SIG_new failed");
    BIGNUM* r = number_from(value->data());
    BIGNUM* s = number_from(value->data() + INTBLOB_LEN);
    // sig now owns r and s, which is why they are not freed here.
    DSA_SIG_set0(sig.get(), r, s);
    // The numbers hold their own copies, so the bytes are no longer needed.
    value.reset();

    SecureBytes hash = sha1_of(data);
    // DSA_do_verify gives 1 for a valid signature, 0 for an invalid one and -1 for an error, so
    // its result must not be read as a plain truth value.
    return verify_verdict("ssh_dss_verify",
                          DSA_do_verify(hash.data(), static_cast<int>(hash.size()), sig.get(), key->dsa.get()));
}

namespace {

// Adapts the function to the table's common signature; the RSA hash choice has no meaning for DSA
// and is ignored.
int sign(const Key* key, Bytes* sig, std::span<const uint8_t> data, RsaSignatureHash) {
    return ssh_dss_sign(key, sig, data);
}

int verify(const Key* key, std::span<const uint8_t> sig, std::span<const uint8_t> data, RsaSignatureHash) {
    return ssh_dss_verify(key, sig, data);
}

}  // namespace

// public_numbers must agree with the four numbers that put_public writes and read_public reads.
const KeyAlgorithm DSA_ALGORITHM = {
    .material = KeyMaterial::dsa,
    .init = init,
    .copy_public = copy_public,
    .generate = generate,
    .size_bits = size_bits,
    .equal_public = equal_public,
    .blob_kind = "dsa",
    .public_numbers = 4,
    .put_public = put_public,
    .read_public = read_public,
    .write_text = nullptr,
    .read_text = nullptr,
    .fingerprint_data = nullptr,
    .sign = sign,
    .verify = verify,
    .public_fault = public_fault,
    .private_fault = private_fault,
    .size_fault = size_fault,
    .pem_id = EVP_PKEY_DSA,
    .read_pem = read_pem,
    .write_pem = write_pem,
    .pem_comment = "dsa w/o comment",
};
