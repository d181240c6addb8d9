// Key derivation of RFC 4253 section 7.2.
#include <openssl/evp.h>

#include "kexnegotiate.h"
#include "logging.h"
#include "peerflags.h"
#include "sslhandles.h"

namespace {

// Six keys make three pairs, lettered A to F; kex_derive_keys relies on each pair sitting side by
// side in the array.
constexpr int KEX_KEYS = 6;

void digest_update(EVP_MD_CTX* ctx, std::span<const uint8_t> data) {
    if (EVP_DigestUpdate(ctx, data.data(), data.size()) != 1) fatal("kex_derive_keys: digest failed");
}

// One key: HASH(K || H || letter || session id), extended with
// HASH(K || H || key so far) until it is long enough.
SecureBytes derive_key(const EVP_MD* md, char letter, uint32_t need, std::span<const uint8_t> secret,
                       std::span<const uint8_t> hash, std::span<const uint8_t> session_id) {
    const int mdsz = EVP_MD_size(md);
    if (mdsz < 1) fatal("bad kex md size %d", mdsz);
    const auto step = static_cast<uint32_t>(mdsz);
    // Rounded up to whole digests because each pass writes a full one: with a 32-byte digest and a
    // need of 48, (48 + 31) / 32 gives 2 blocks, 64 bytes. A need of 0 gives an empty key.
    SecureBytes key(((need + step - 1) / step) * step);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx) fatal("kex_derive_keys: digest failed");
    const bool with_secret = !(datafellows & PEER_KEY_DERIVE_WITHOUT_SECRET);
    const uint8_t letter_byte = static_cast<uint8_t>(letter);
    for (uint32_t have = 0; have < need; have += step) {
        if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) fatal("kex_derive_keys: digest failed");
        if (with_secret) digest_update(ctx.get(), secret);
        digest_update(ctx.get(), hash);
        // In that example the pass at have = 0 hashes the letter and session id, and the pass at
        // have = 32 hashes the 32 bytes made so far.
        if (have == 0) {
            digest_update(ctx.get(), std::span(&letter_byte, 1));
            digest_update(ctx.get(), session_id);
        } else {
            digest_update(ctx.get(), std::span(key.data(), have));
        }
        if (EVP_DigestFinal_ex(ctx.get(), key.data() + have, nullptr) != 1)
            fatal("kex_derive_keys: digest failed");
    }
    return key;
}

}  // namespace

// Expects the method, both key sets and key_bytes_needed to be in choice already, as kex_negotiate
// leaves them.
void kex_derive_keys(KexChoice& choice, bool is_server, std::span<const uint8_t> hash,
                     const BIGNUM* shared_secret, std::span<const uint8_t> session_id) {
    WireBuffer encoded;
    buffer_put_bignum2(encoded, shared_secret);
    // A view into encoded, which must stay unchanged until the last key is derived.
    const std::span<const uint8_t> secret(buffer_ptr(encoded), buffer_len(encoded));
    const EVP_MD* md = choice.method->digest();
    if (md == nullptr) fatal("bad kex md size %d", -1);
    SecureBytes keys[KEX_KEYS];
    for (int i = 0; i < KEX_KEYS; ++i)
        keys[i] = derive_key(md, static_cast<char>('A' + i), choice.key_bytes_needed, secret, hash,
                             session_id);
    debug2("kex_derive_keys");
    for (int direction : {DIR_IN, DIR_OUT}) {
        KeySet& k = *choice.keys[direction];
        // An offset, not a flag: 0 picks A, C and E for client to server, 1 picks B, D and F.
        // DIR_OUT gives 0 on a client and 1 on a server, so one end's outgoing keys are the
        // other's incoming ones.
        const int c2s = ((direction == DIR_OUT) != is_server) ? 0 : 1;
        keyset_set_material(k, keys[0 + c2s], keys[2 + c2s], keys[4 + c2s]);
    }
}
