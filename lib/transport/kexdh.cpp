/*
 * Builds Diffie-Hellman groups, makes and checks keys on them, and computes the shared secret and
 * the exchange hashes. The DH object carries the state from call to call: a group function fills
 * in p and g, dh_gen_key adds the key pair, and dh_shared_secret combines its private value with
 * the peer's public one. The resulting K goes into kex_hash_dh or kex_hash_gex together with both
 * public values.
 */
#include "kexdh.h"

#include "logging.h"

namespace {

constexpr int DH_MAX_ATTEMPTS = 11;
// The largest need whose double still fits in an int: 2 * 1073741823 = 2147483646.
constexpr int DH_MAX_NEED = 1073741823;

constexpr const char* DH_GENERATOR = "2";
// RFC 2409, section 6.2 (the second Oakley group).
constexpr const char* DH_GROUP1_PRIME =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
    "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
    "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
// RFC 3526, section 3 (group 14).
constexpr const char* DH_GROUP14_PRIME =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
    "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
    "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF05"
    "98DA48361C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB"
    "9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF695581718"
    "3995497CEA956AE515D2261898FA051015728E5A8AACAA68FFFFFFFFFFFFFFFF";

int bits_set(const BIGNUM* n) {
    int count = 0;
    const int bits = BN_num_bits(n);
    for (int i = 0; i < bits; ++i)
        if (BN_is_bit_set(n, i)) ++count;
    return count;
}

}  // namespace

DhPtr dh_new_group(BignumPtr g, BignumPtr p) {
    DhPtr dh(DH_new());
    if (!dh) fatal("dh_new_group: DH_new");
    // DH_set0_pqg takes p before g and owns both once it succeeds; without the releases below they
    // would be freed twice.
    if (DH_set0_pqg(dh.get(), p.get(), nullptr, g.get()) != 1) fatal("dh_new_group: DH_new");
    p.release();
    g.release();
    return dh;
}

DhPtr dh_new_group_asc(const char* g, const char* p) {
    if (!DhPtr(DH_new())) fatal("dh_new_group_asc: DH_new");
    // Starting from null makes BN_hex2bn allocate the numbers, which then need an owner: prime
    // holds p while g is still being parsed.
    BIGNUM* bp = nullptr;
    BIGNUM* bg = nullptr;
    if (BN_hex2bn(&bp, p) == 0) fatal("BN_hex2bn p");
    BignumPtr prime(bp);
    if (BN_hex2bn(&bg, g) == 0) fatal("BN_hex2bn g");
    return dh_new_group(BignumPtr(bg), std::move(prime));
}

DhPtr dh_group1() { return dh_new_group_asc(DH_GENERATOR, DH_GROUP1_PRIME); }
DhPtr dh_group14() { return dh_new_group_asc(DH_GENERATOR, DH_GROUP14_PRIME); }

DhPtr dh_group16() {
    BignumPtr p(BN_get_rfc3526_prime_4096(nullptr));
    BignumPtr g = bn_new();
    if (!p || !g || BN_set_word(g.get(), 2) != 1) fatal("dh_group16: BN_new failed");
    return dh_new_group(std::move(g), std::move(p));
}

bool dh_pub_is_valid(const DH* dh, const BIGNUM* pub) {
    const BIGNUM* p = DH_get0_p(dh);
    if (BN_is_negative(pub)) {
        log_info("invalid public DH value: negative");
        return false;
    }
    if (BN_cmp(pub, BN_value_one()) != 1) {
        log_info("invalid public DH value: <= 1");
        return false;
    }
    BignumPtr pm1 = bn_new();
    if (!pm1) {
        error("%s: BN_new failed", "dh_pub_is_valid");
        return false;
    }
    // p - 1 itself is refused too, as its powers are just 1 and p - 1. With p = 23 the values 2 to
    // 21 get past this point.
    if (!BN_sub(pm1.get(), p, BN_value_one()) || BN_cmp(pub, pm1.get()) != -1) {
        log_info("invalid public DH value: >= p-1");
        return false;
    }
    // A single set bit means a power of two, whose exponent can be read off when the generator is
    // 2. So 8 (binary 1000) is refused and 10 (binary 1010) passes.
    const int set = bits_set(pub);
    debug2("bits set: %d/%d", set, BN_num_bits(p));
    if (set > 1) return true;
    log_info("invalid public DH value (%d/%d)", set, BN_num_bits(p));
    return false;
}

void dh_gen_key(DH* dh, int need) {
    const BIGNUM* p = DH_get0_p(dh);
    if (p == nullptr) fatal("dh_gen_key: dh->p == NULL");
    // The private value must have fewer bits than p: a need of 256 asks for 512 bits, which a
    // 1024-bit group allows, while a need of 512 is fatal there because 1024 >= 1024.
    if (need > DH_MAX_NEED || 2 * need >= BN_num_bits(p))
        fatal("dh_gen_key: group too small: %d (2*need %d)", BN_num_bits(p), 2 * need);
    for (int attempt = 0;; ++attempt) {
        BignumPtr priv = bn_new();
        if (!priv) fatal("dh_gen_key: BN_new failed");
        // The first 0 forces the top bit to one, so the value has exactly 2 * need bits.
        if (!BN_rand(priv.get(), 2 * need, 0, 0)) fatal("dh_gen_key: BN_rand failed");
        // DH_generate_key keeps a private value that is already set and computes just the public
        // one from it. The DH owns priv after this call, hence the release; a retry replaces it.
        if (DH_set0_key(dh, nullptr, priv.get()) != 1) fatal("dh_gen_key: BN_new failed");
        priv.release();
        if (DH_generate_key(dh) == 0) fatal("DH_generate_key");
        const BIGNUM* key = DH_get0_priv_key(dh);
        debug2("dh_gen_key: priv key bits set: %d/%d", bits_set(key), BN_num_bits(key));
        // Passes 0 to 10 can return a key; pass 11 gives up before its key is checked.
        if (attempt == DH_MAX_ATTEMPTS) fatal("dh_gen_key: too many bad keys: giving up");
        if (dh_pub_is_valid(dh, DH_get0_pub_key(dh))) return;
    }
}

// Each limit belongs to the smaller size: 128 gives 1024, 129 gives 2048 and 193 gives 4096.
int dh_bits_for_need(int need) {
    if (need <= 128) return 1024;
    if (need <= 192) return 2048;
    return 4096;
}

// Needs the private value from dh_gen_key. It does not call dh_pub_is_valid, so the caller has to
// check peer_pub first.
BignumPtr dh_shared_secret(DH* dh, const BIGNUM* peer_pub, const char* fn) {
    SecureBytes area(static_cast<size_t>(DH_size(dh)));
    // DH_size is the byte length of p, the most the secret can take; len is the part in use, and
    // just that part is converted.
    const int len = DH_compute_key(area.data(), peer_pub, dh);
    if (len < 0) fatal("DH_compute_key: failed");
    BignumPtr k = bn_new();
    if (!k) fatal("%s: BN_new failed", fn);
    if (BN_bin2bn(area.data(), len, k.get()) == nullptr) fatal("%s: BN_bin2bn failed", fn);
    return k;
}

Bytes kex_hash_dh(const EVP_MD* md, const KexHashInput& in, const BIGNUM* e, const BIGNUM* f,
                  const BIGNUM* k) {
    WireBuffer b = kex_hash_start(in);
    buffer_put_bignum2(b, e);
    buffer_put_bignum2(b, f);
    buffer_put_bignum2(b, k);
    return kex_hash_finish(md, b);
}

Bytes kex_hash_gex(const EVP_MD* md, const KexHashInput& in, int min, int wanted, int max,
                   const BIGNUM* p, const BIGNUM* g, const BIGNUM* e, const BIGNUM* f,
                   const BIGNUM* k) {
    WireBuffer b = kex_hash_start(in);
    // One -1 is enough to drop both limits: (-1, 2048, -1) hashes the single number 2048, (1024,
    // 2048, 8192) hashes three. Both ends must use the same form or their hashes differ.
    if (min == -1 || max == -1) {
        buffer_put_int(b, static_cast<uint32_t>(wanted));
    } else {
        buffer_put_int(b, static_cast<uint32_t>(min));
        buffer_put_int(b, static_cast<uint32_t>(wanted));
        buffer_put_int(b, static_cast<uint32_t>(max));
    }
    buffer_put_bignum2(b, p);
    buffer_put_bignum2(b, g);
    buffer_put_bignum2(b, e);
    buffer_put_bignum2(b, f);
    buffer_put_bignum2(b, k);
    return kex_hash_finish(md, b);
}
