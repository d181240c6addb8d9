/*
 * Issues, parses and copies certificate records. key_certify writes the fields in the order in
 * which cert_parse reads them back, after the key name and public parameters, so a change to the
 * layout must be made in both. The signature comes last and covers all the bytes before it, which
 * is why both sides work on the encoded blob and not on the decoded fields. A key needs its
 * record, from key_to_certified or an equivalent step, before either function can fill it.
 */
#include "certificates.h"

#include <cstring>

#include "keytypes.h"
#include "logging.h"
#include "randomgen.h"
#include "signatures.h"

namespace {

constexpr size_t CERT_NONCE_LEN = 32;

// The CA keys are the types that have a certificate form of their own.
bool plain_ca_type(int type) { return key_certificate_type(type) != KEY_UNSPEC; }

bool certificate_type(int type) {
    const KeyTypeInfo* row = key_type_info(type);
    return row && row->certificate;
}

// A string field read as text: the bytes, or none. `exact` is cleared when
// the text holds a NUL byte (its length differs from its text length).
std::optional<std::string> get_text_field(WireBuffer& b, bool* exact) {
    // `exact` is written only when a field was read, so callers look at it after checking the
    // result.
    auto bytes = buffer_get_string_ret(b);
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    *exact = std::strlen(text.c_str()) == text.size();
    return text;
}

// The principals string: one string per principal. -1 after an error line.
int parse_principals(const SecureBytes& data, CertInfo& cert) {
    const char* fn = "cert_parse";
    WireBuffer b;
    buffer_append(b, data.data(), static_cast<uint32_t>(data.size()));
    while (buffer_len(b) > 0) {
        // Tested before the read, so 256 principals pass and data left over after them is an
        // error.
        if (cert.principal_list.size() >= CERT_MAX_PRINCIPALS) {
            error("%s: Too many principals", fn);
            return -1;
        }
        bool exact = false;
        auto principal = get_text_field(b, &exact);
        if (!principal) {
            error("%s: Principals data invalid", fn);
            return -1;
        }
        // A name such as "root\0x" has size 6 but text length 4, and code that treats it as a C
        // string would see just "root".
        if (!exact) {
            error("%s: Principal contains \\0 character", fn);
            return -1;
        }
        cert.principal_list.push_back(std::move(*principal));
    }
    return 0;
}

// The permission list must be complete (string name, string value) pairs.
bool constraints_well_formed(const WireBuffer& constraints) {
    // Works on a copy, because reading consumes a buffer and the record must keep its data. An
    // empty list is well formed; a name without a value fails on the second read.
    WireBuffer b;
    buffer_append(b, buffer_ptr(constraints), buffer_len(constraints));
    while (buffer_len(b) > 0)
        if (!buffer_get_string_ret(b) || !buffer_get_string_ret(b)) return false;
    return true;
}

// The key type a blob names, without decoding the rest of it.
KeyType blob_key_type(const SecureBytes& blob) {
    WireBuffer b;
    buffer_append(b, blob.data(), static_cast<uint32_t>(blob.size()));
    auto name = buffer_get_text_ret(b);
    return name ? key_type_from_name(*name) : KEY_UNSPEC;
}

// Reports a signature key of the wrong type; -1.
int invalid_ca_type(const Key& ca) {
    error("%s: Invalid signature key type %s (%d)", "cert_parse", key_type_label(&ca), ca.type);
    return -1;
}

}  // namespace

int key_to_certified(Key* key) {
    const KeyType certified = key_certificate_type(key->type);
    if (certified == KEY_UNSPEC) {
        error("%s: key has incorrect type %s", "key_to_certified", key_type_label(key));
        return -1;
    }
    key->type = certified;
    // Any record the key already had is replaced by an empty one.
    key->cert = std::make_unique<CertInfo>();
    return 0;
}

int key_certify(Key* key, const Key* ca) {
    const char* fn = "key_certify";
    if (!key->cert) {
        error("%s: key lacks cert info", fn);
        return -1;
    }
    // The record alone is not enough: the type must be a certificate type too, since it decides
    // the name written at the head of the blob.
    if (!key_is_certificate(key)) {
        error("%s: certificate has unknown type %d", fn, static_cast<int>(key->cert->cert_type));
        return -1;
    }
    if (!plain_ca_type(ca->type)) {
        error("%s: CA key has unsupported type %s", fn, key_type_label(ca));
        return -1;
    }
    // The CA's public blob is embedded in the certificate, so that a reader can check the
    // signature from the certificate alone.
    Bytes ca_blob = key_to_blob(ca);
    CertInfo& cert = *key->cert;
    WireBuffer& out = cert.signed_blob;
    buffer_clear(out);
    buffer_put_cstring(out, key_protocol_name(key));
    key_put_public_parameters(out, *key);
    buffer_put_int(out, cert.cert_type);
    buffer_put_cstring(out, cert.key_identity.c_str());
    // The principals are encoded into a buffer of their own first, because they travel as one
    // string that contains strings.
    WireBuffer principals;
    for (const auto& principal : cert.principal_list) buffer_put_cstring(principals, principal.c_str());
    buffer_put_string(out, buffer_ptr(principals), buffer_len(principals));
    buffer_put_int64(out, cert.valid_from);
    buffer_put_int64(out, cert.valid_to);
    buffer_put_string(out, buffer_ptr(cert.constraint_data), buffer_len(cert.constraint_data));
    uint8_t nonce[CERT_NONCE_LEN];
    // Fresh random bytes make two certificates with otherwise equal fields differ.
    random_bytes(nonce, sizeof nonce);
    buffer_put_string(out, nonce, sizeof nonce);
    buffer_put_string(out, "", 0);  // reserved
    buffer_put_string(out, ca_blob.data(), static_cast<uint32_t>(ca_blob.size()));

    Bytes sig;
    // Signs what has been written so far; the signature is appended only afterwards. On failure
    // the blob is cleared, so no unsigned certificate stays in the record.
    if (key_sign(ca, &sig, buffer_span(out)) != 0) {
        error("%s: signature operation failed", fn);
        buffer_clear(out);
        return -1;
    }
    buffer_put_string(out, sig.data(), static_cast<uint32_t>(sig.size()));
    return 0;
}

// `b` must be the reader over this same blob, with the name and public parameters already taken
// and its end at the end of `blob`; the signed length is worked out from that. The record should
// be fresh, as principals and constraints are appended to it. Some fields are stored before the
// later checks, so after -1 the record can be partly filled.
int cert_parse(WireBuffer& b, Key& key, std::span<const uint8_t> blob) {
    const uint32_t len = static_cast<uint32_t>(blob.size());
    const char* fn = "cert_parse";
    CertInfo& cert = *key.cert;
    buffer_clear(cert.signed_blob);
    buffer_append(cert.signed_blob, blob);

    uint32_t cert_type = 0;
    bool identity_exact = false;
    std::optional<std::string> identity;
    std::optional<SecureBytes> principals, constraints, ca_blob, signature;
    // The reads run left to right and stop at the first failure, so this order is the wire order.
    if (buffer_get_int_ret(b, &cert_type) == -1 ||
        !(identity = get_text_field(b, &identity_exact)) ||
        !(principals = buffer_get_string_ret(b)) ||
        buffer_get_int64_ret(b, &cert.valid_from) == -1 ||
        buffer_get_int64_ret(b, &cert.valid_to) == -1 ||
        !(constraints = buffer_get_string_ret(b)) ||
        !buffer_get_string_ret(b) ||  // nonce
        !buffer_get_string_ret(b) ||  // reserved
        !(ca_blob = buffer_get_string_ret(b))) {
        error("%s: parse error", fn);
        return -1;
    }
    if (!identity_exact) {
        error("%s: key ID contains \\0 character", fn);
        return -1;
    }
    // The signature covers everything before it.
    const uint32_t signed_len = len - buffer_len(b);
    // Reading the signature moves the buffer on, so the signed length had to be taken before it.
    // In a 1000-byte blob with 275 bytes left at that point, the first 725 are signed.
    if (!(signature = buffer_get_string_ret(b))) {
        error("%s: parse error", fn);
        return -1;
    }
    if (cert_type != CERT_TYPE_USER && cert_type != CERT_TYPE_HOST) {
        error("Unknown certificate type %u", cert_type);
        return -1;
    }
    cert.cert_type = cert_type;
    cert.key_identity = std::move(*identity);
    if (parse_principals(*principals, cert) == -1) return -1;
    buffer_append(cert.constraint_data, constraints->data(), static_cast<uint32_t>(constraints->size()));
    if (!constraints_well_formed(cert.constraint_data)) {
        error("%s: Constraints data invalid", fn);
        return -1;
    }

    // A certificate is never a CA key. Refusing it by its name, before it is
    // decoded, keeps a blob of certificates nested inside each other's CA
    // key fields from being decoded level by level (thousands of levels and
    // gigabytes of copies in one 256 KiB message).
    if (KeyType type = blob_key_type(*ca_blob); certificate_type(type)) {
        // A key with nothing but a type, made to carry the type's label into the error line.
        Key named;
        named.type = type;
        return invalid_ca_type(named);
    }
    cert.ca_key = key_from_blob(ca_blob->data(), static_cast<uint32_t>(ca_blob->size()));
    if (!cert.ca_key) {
        error("%s: Signature key invalid", fn);
        return -1;
    }
    // Catches the remaining types that decode as keys but have no certificate form.
    if (!plain_ca_type(cert.ca_key->type)) return invalid_ca_type(*cert.ca_key);
    // Only 1 accepts the certificate; a wrong signature and a failed check differ just in the
    // message.
    switch (key_verify(cert.ca_key.get(), *signature, blob.first(signed_len))) {
    case 1: return 0;
    case 0: error("%s: Invalid signature on certificate", fn); return -1;
    default: error("%s: Certificate signature verification failed", fn); return -1;
    }
}

void key_cert_copy(const Key* from, Key* to) {
    // The old record goes first, so `to` ends without one when `from` has none. The two must be
    // different keys, or the source would be dropped here.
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
    // The CA key has a single owner in each record, so the copy needs a key of its own.
    if (src.ca_key) dst->ca_key = key_from_private(src.ca_key.get());
    dst->principal_list = src.principal_list;
    to->cert = std::move(dst);
}
