#include "certificates.h"

#include "logging.h"

int key_to_certified(Key* key) {
    switch (key->type) {
    case KEY_RSA: key->type = KEY_RSA_CERT; break;
    case KEY_DSA: key->type = KEY_DSA_CERT; break;
    default:
        error("%s: key has incorrect type %s", "key_to_certified", key_type_label(key));
        return -1;
    }
    key->cert = std::make_unique<CertInfo>();
    return 0;
}

void key_cert_copy(const Key* from, Key* to) {
    to->cert.reset();
    if (!from->cert) return;
    const CertInfo& src = *from->cert;
    if (src.principal_list.size() > CERT_MAX_PRINCIPALS)
        fatal("%s: nprincipals (%u) > CERT_MAX_PRINCIPALS (%u)", "key_cert_copy",
              static_cast<unsigned>(src.principal_list.size()), CERT_MAX_PRINCIPALS);
    auto dst = std::make_unique<CertInfo>();
    buffer_append(dst->signed_blob, buffer_ptr(src.signed_blob), buffer_len(src.signed_blob));
    buffer_append(dst->constraint_data, buffer_ptr(src.constraint_data),
                  buffer_len(src.constraint_data));
    dst->cert_type = src.cert_type;
    dst->key_identity = src.key_identity;
    dst->valid_from = src.valid_from;
    dst->valid_to = src.valid_to;
    if (src.ca_key) dst->ca_key = key_from_private(src.ca_key.get());
    dst->principal_list = src.principal_list;
    to->cert = std::move(dst);
}
