/*
 * Turns a negotiated MAC name into a working MAC for one direction. The calls depend on each
 * other: mac_setup picks the algorithm and lengths, the caller points the state at a key of that
 * length, mac_init keys the context, and mac_compute can then run for each packet until
 * mac_release drops the contexts. The tag and the error text live in static buffers, so a caller
 * must use or copy one result before asking for the next.
 */
#include "macs.h"

#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/hmac.h>

#include "buildconfig.h"
#include "gost.h"
#include "logging.h"
#include "namelist.h"
#include "wirebuffer.h"

namespace {

constexpr MacDesc mac_table[] = {
    {"hmac-sha1", MAC_KIND_HMAC, EVP_sha1, 0, -1, -1},
    {"hmac-sha1-96", MAC_KIND_HMAC, EVP_sha1, 96, -1, -1},
    {"hmac-md5", MAC_KIND_HMAC, EVP_md5, 0, -1, -1},
    {"hmac-md5-96", MAC_KIND_HMAC, EVP_md5, 96, -1, -1},
    {"hmac-ripemd160", MAC_KIND_HMAC, EVP_ripemd160, 0, -1, -1},
    {"hmac-ripemd160@" EXT_DOMAIN, MAC_KIND_HMAC, EVP_ripemd160, 0, -1, -1},
    {"umac-64@" EXT_DOMAIN, MAC_KIND_UMAC, nullptr, 0, 128, 64},
    {"hmac-gosthash", MAC_KIND_HMAC, evp_gosthash94, 0, -1, -1},
};

const MacDesc* mac_find(const char* name) {
    if (name == nullptr) return nullptr;
    for (const auto& m : mac_table)
        if (std::strcmp(m.name, name) == 0) return &m;
    return nullptr;
}

}  // namespace

// With a null state this is a pure lookup, which is how mac_list_valid tests names.
int mac_setup(MacState* mac, const char* name) {
    const MacDesc* row = mac_find(name);
    if (row == nullptr) {
        debug2("mac_setup: unknown %s", name);
        return -1;
    }
    if (mac != nullptr) {
        mac->mac_kind = row->mac_kind;
        if (row->mac_kind == MAC_KIND_HMAC) {
            mac->md = row->md_factory();
            const int len = mac->md != nullptr ? EVP_MD_size(mac->md) : -1;
            if (len <= 0) fatal("mac %s len %d", mac->name != nullptr ? mac->name : name, len);
            // An HMAC key is as long as the full digest even when the tag is cut: hmac-sha1-96
            // gets a 20-byte key and at first a 20-byte tag, which the truncation below turns into
            // 96 / 8 = 12.
            mac->tag_length = mac->key_length = static_cast<unsigned>(len);
        } else {
            mac->tag_length = row->tag_bits / 8;
            mac->key_length = row->key_bits / 8;
            mac->umac.reset();
        }
        if (row->truncate_bits != 0) mac->tag_length = row->truncate_bits / 8;
    }
    debug2("mac_setup: found %s", name);
    return 0;
}

int mac_init(MacState* mac) {
    if (mac->key == nullptr) fatal("mac_init: no key");
    switch (mac->mac_kind) {
    case MAC_KIND_HMAC:
        if (mac->md == nullptr) return -1;
        // On a rekey the existing context is reused and given the new key.
        if (!mac->hmac) mac->hmac.reset(HMAC_CTX_new());
        if (!mac->hmac ||
            HMAC_Init_ex(mac->hmac.get(), mac->key, static_cast<int>(mac->key_length), mac->md,
                         nullptr) == 0) {
            debug1("mac_init: %s", openssl_error_text());
            return -1;
        }
        return 0;
    case MAC_KIND_UMAC:
        mac->umac = umac64_new(mac->key);
        return 0;
    default:
        return -1;
    }
}

const uint8_t* mac_compute(MacState* mac, uint32_t seqno, std::span<const uint8_t> data) {
    // HMAC_Final writes the whole digest here even for truncated MACs; the caller reads just
    // tag_length bytes.
    static uint8_t tag[MAC_MAX_TAG];
    if (mac->tag_length > sizeof tag)
        fatal("mac_compute: mac too long %u %lu", mac->tag_length,
              static_cast<unsigned long>(sizeof tag));
    switch (mac->mac_kind) {
    case MAC_KIND_HMAC: {
        uint8_t seq[4];
        put_be32(seq, seqno);
        // Restarting with no key and no digest keeps both.
        if (HMAC_Init_ex(mac->hmac.get(), nullptr, 0, nullptr, nullptr) == 0 ||
            HMAC_Update(mac->hmac.get(), seq, sizeof seq) == 0 ||
            HMAC_Update(mac->hmac.get(), data.data(), data.size()) == 0 ||
            HMAC_Final(mac->hmac.get(), tag, nullptr) == 0)
            fatal("mac_compute failed: %s", openssl_error_text());
        break;
    }
    case MAC_KIND_UMAC: {
        uint8_t nonce[UMAC64_NONCELEN];
        // The sequence number is widened to 64 bits, so the first four nonce bytes are zero. Here
        // it enters as the nonce, where the HMAC case feeds it as message data.
        put_be64(nonce, seqno);
        umac64_update(mac->umac.get(), data);
        umac64_final(mac->umac.get(), tag, nonce);
        break;
    }
    default:
        fatal("mac_compute: unknown MAC type");
    }
    return tag;
}

void mac_release(MacState* mac) {
    // The kind, the lengths and the key pointer stay as they are, but the digest is gone, so an
    // HMAC needs mac_setup again before mac_init can key it.
    if (mac->mac_kind == MAC_KIND_HMAC && mac->md != nullptr) mac->hmac.reset();
    mac->md = nullptr;
    mac->umac.reset();
}

int mac_list_valid(const char* names) {
    return name_list_valid(names, {"mac", "mac", "macs"}, [](const std::string& name) {
        return mac_setup(nullptr, name.c_str()) >= 0;
    });
}

const char* openssl_error_text() {
    static char text[512];
    text[0] = '\0';
    size_t used = 0;
    const char* file = nullptr;
    const char* data = nullptr;
    int line = 0;
    int flags = 0;
    unsigned long code;
    while ((code = ERR_get_error_all(&file, &line, nullptr, &data, &flags)) != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        char entry[512];
        const int n = std::snprintf(entry, sizeof entry, "%lu:%s:%s:%d:%s ",
                                    static_cast<unsigned long>(CRYPTO_THREAD_get_current_id()),
                                    reason, file, line, (flags & ERR_TXT_STRING) ? data : "");
        // snprintf returns the length before cutting, so an entry too long for its own buffer
        // fails this test as well and memcpy never reads past it. The entry that does not fit has
        // already left the queue; later ones stay queued.
        if (n < 0 || used + static_cast<size_t>(n) >= sizeof text) break;
        std::memcpy(text + used, entry, static_cast<size_t>(n) + 1);
        used += static_cast<size_t>(n);
    }
    return text;
}
