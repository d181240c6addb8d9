#include "keytypes.h"

#include "buildconfig.h"
#include "keyparts.h"

namespace {

// The signers and verifiers that take no digest choice, in the table's one
// signature.
int dss_sign(const Key* key, Bytes* sig, const uint8_t* data, uint32_t datalen, RsaSignatureHash) {
    return ssh_dss_sign(key, sig, data, datalen);
}

int gost2001_sign(const Key* key, Bytes* sig, const uint8_t* data, uint32_t datalen,
                  RsaSignatureHash) {
    return ssh_gost2001_sign(key, sig, data, datalen);
}

int dss_verify(const Key* key, const uint8_t* sig, uint32_t siglen, const uint8_t* data,
               uint32_t datalen, RsaSignatureHash) {
    return ssh_dss_verify(key, sig, siglen, data, datalen);
}

int gost2001_verify(const Key* key, const uint8_t* sig, uint32_t siglen, const uint8_t* data,
                    uint32_t datalen, RsaSignatureHash) {
    return ssh_gost2001_verify(key, sig, siglen, data, datalen);
}

constexpr const char* RSA_CERT_NAME = "ssh-rsa-cert-v00@" EXT_DOMAIN;
constexpr const char* DSA_CERT_NAME = "ssh-dss-cert-v00@" EXT_DOMAIN;

// Indexed by the type number.
constexpr KeyTypeInfo KEY_TYPES[] = {
    {KEY_RSA1, "RSA1", "rsa1", nullptr, KEY_RSA1, false, KeyFamily::rsa,
     nullptr, 0, nullptr, nullptr, rsa_equal_public, nullptr, nullptr,
     FingerprintInput::numbers, KeyFileFormat::rsa1, nullptr},
    {KEY_RSA, "RSA", "rsa", "ssh-rsa", KEY_RSA, false, KeyFamily::rsa,
     "rsa", 2, rsa_put_public, rsa_read_public, rsa_equal_public, ssh_rsa_sign, ssh_rsa_verify,
     FingerprintInput::blob, KeyFileFormat::pem, rsa_write_pem},
    {KEY_DSA, "DSA", "dsa", "ssh-dss", KEY_DSA, false, KeyFamily::dsa,
     "dsa", 4, dsa_put_public, dsa_read_public, dsa_equal_public, dss_sign, dss_verify,
     FingerprintInput::blob, KeyFileFormat::pem, dsa_write_pem},
    {KEY_GOST2001, "GOST2001", "gost2001", "ssh-gost2001", KEY_GOST2001, false, KeyFamily::gost2001,
     "gost2001", 0, gost2001_put_public, gost2001_read_public, gost2001_equal_public, gost2001_sign,
     gost2001_verify, FingerprintInput::blob, KeyFileFormat::pem, gost2001_write_pem},
    {KEY_RSA_CERT, "RSA-CERT", nullptr, RSA_CERT_NAME, KEY_RSA, true, KeyFamily::rsa,
     "rsa", 2, rsa_put_public, rsa_read_public, rsa_equal_public, ssh_rsa_sign, ssh_rsa_verify,
     FingerprintInput::plain_blob, KeyFileFormat::none, nullptr},
    {KEY_DSA_CERT, "DSA-CERT", nullptr, DSA_CERT_NAME, KEY_DSA, true, KeyFamily::dsa,
     "dsa", 4, dsa_put_public, dsa_read_public, dsa_equal_public, dss_sign, dss_verify,
     FingerprintInput::plain_blob, KeyFileFormat::none, nullptr},
};

constexpr bool rows_in_type_order() {
    for (size_t i = 0; i < std::size(KEY_TYPES); ++i)
        if (KEY_TYPES[i].type != static_cast<int>(i)) return false;
    return std::size(KEY_TYPES) == KEY_UNSPEC;
}
static_assert(rows_in_type_order(), "one row per key type, in the order of their numbers");

}  // namespace

const KeyTypeInfo* key_type_info(int type) {
    if (type < 0 || type >= static_cast<int>(std::size(KEY_TYPES))) return nullptr;
    return &KEY_TYPES[type];
}

KeyType key_certificate_type(int plain) {
    for (const KeyTypeInfo& row : KEY_TYPES)
        if (row.certificate && row.plain == plain) return row.type;
    return KEY_UNSPEC;
}

bool key_has_material(const Key& key) {
    const KeyTypeInfo* row = key_type_info(key.type);
    if (!row) return false;
    switch (row->family) {
    case KeyFamily::rsa: return key.rsa != nullptr;
    case KeyFamily::dsa: return key.dsa != nullptr;
    case KeyFamily::gost2001: return key.gost != nullptr;
    }
    return false;
}
