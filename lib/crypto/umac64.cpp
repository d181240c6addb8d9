/*
 * Adapts nettle's UMAC-64 to an opaque context: key it once, then for each message feed the data
 * and finish with that message's nonce.
 */
#include "umac64.h"

#include <nettle/umac.h>

#include "secmem.h"

// nettle names its functions through macros; ours share one of the names.
#undef umac64_update

struct Umac64Ctx {
    umac64_ctx nettle;
};

Umac64Ptr umac64_new(const uint8_t* key) {
    Umac64Ptr ctx(new Umac64Ctx);
    nettle_umac64_set_key(&ctx->nettle, key);
    return ctx;
}

void umac64_update(Umac64Ctx* ctx, std::span<const uint8_t> data) {
    nettle_umac64_update(&ctx->nettle, data.size(), data.data());
}

void umac64_final(Umac64Ctx* ctx, uint8_t* tag, const uint8_t* nonce) {
    // The nonce must be in place before the digest call, which mixes it into the tag.
    nettle_umac64_set_nonce(&ctx->nettle, UMAC64_NONCELEN, nonce);
    nettle_umac64_digest(&ctx->nettle, UMAC64_TAGLEN, tag);
}

void umac64_delete(Umac64Ctx* ctx) {
    if (ctx == nullptr) return;
    secure_wipe(ctx, sizeof *ctx);
    delete ctx;
}
