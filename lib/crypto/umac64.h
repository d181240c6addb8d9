// UMAC-64 of RFC 4418 (AES-128, 64-bit tags), wrapping nettle's
// implementation behind the suite's own small interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

constexpr size_t UMAC64_KEYLEN = 16;
constexpr size_t UMAC64_TAGLEN = 8;
constexpr size_t UMAC64_NONCELEN = 8;

struct Umac64Ctx;
void umac64_delete(Umac64Ctx* ctx);  // wipes the key material

struct Umac64Deleter {
    void operator()(Umac64Ctx* ctx) const noexcept { umac64_delete(ctx); }
};
using Umac64Ptr = std::unique_ptr<Umac64Ctx, Umac64Deleter>;

// A state keyed with the 16-byte key.
Umac64Ptr umac64_new(const uint8_t* key);
void umac64_update(Umac64Ctx* ctx, std::span<const uint8_t> data);
// Writes the tag of the message fed so far under the 8-byte nonce and makes
// the state ready for the next message.
void umac64_final(Umac64Ctx* ctx, uint8_t* tag, const uint8_t* nonce);
