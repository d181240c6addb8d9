#include "keyset.h"

#include "buildconfig.h"
#include "logging.h"

KeySetPtr keyset_new(const std::string& cipher, const std::string& mac, const std::string& comp) {
    auto keys = std::make_unique<KeySet>();
    keys->cipher_name = cipher;
    keys->cipher = cipher_find_by_name(cipher.c_str());
    if (keys->cipher == nullptr) fatal("matching cipher is not supported: %s", cipher.c_str());
    keys->key_length = cipher_key_length(keys->cipher);
    keys->block_size = cipher_block_size(keys->cipher);

    keys->mac_name = mac;
    keys->mac.name = keys->mac_name.c_str();
    if (mac_setup(&keys->mac, mac.c_str()) < 0) fatal("unsupported mac %s", mac.c_str());
    keys->mac.key = nullptr;
    keys->mac.enabled = 0;

    keys->comp_name = comp;
    if (comp == "zlib@" EXT_DOMAIN)
        keys->comp_kind = COMPRESS_ZLIB_DELAYED;
    else if (comp == "zlib")
        keys->comp_kind = COMPRESS_ZLIB;
    else if (comp == "none")
        keys->comp_kind = COMPRESS_NONE;
    else
        fatal("unsupported comp %s", comp.c_str());
    return keys;
}

void keyset_set_material(KeySet& keys, SecureBytes iv, SecureBytes key, SecureBytes mac_key) {
    keys.iv = std::move(iv);
    keys.key = std::move(key);
    keys.mac_key = std::move(mac_key);
    keys.mac.key = keys.mac_key.data();
}
