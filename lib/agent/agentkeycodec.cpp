/*
 * Writes private keys and their usage constraints into a wire buffer and reads them back, as agent
 * add requests carry them. A table maps each key type to a protocol version, a writer and a
 * reader, and the public functions look up a row and call through it. The fields carry no tags, so
 * each reader must take them in exactly the order its writer put them. Constraints are a run of
 * codes that lasts until the buffer is empty.
 */
#include "agentkeycodec.h"

#include <algorithm>
#include <initializer_list>

#include "agentproto.h"
#include "certificates.h"
#include "gost.h"
#include "key_ecdsa.h"
#include "key_ed25519.h"
#include "keyfiles.h"
#include "logging.h"

namespace {

// The two writers and two readers of numbers differ only in encoding: this form serves the
// protocol 1 RSA key, the "2" form the protocol 2 keys.
void put_bignums1(WireBuffer& b, std::initializer_list<const BIGNUM*> values) {
    for (const BIGNUM* value : values) buffer_put_bignum(b, value);
}

void put_bignums2(WireBuffer& b, std::initializer_list<const BIGNUM*> values) {
    for (const BIGNUM* value : values) buffer_put_bignum2(b, value);
}

BignumPtr get_bignum1(WireBuffer& b) {
    BignumPtr n = bn_new();
    buffer_get_bignum(b, n.get());
    return n;
}

BignumPtr get_bignum2(WireBuffer& b) {
    BignumPtr n = bn_new();
    buffer_get_bignum2(b, n.get());
    return n;
}

// Gives an RSA key its private numbers and the CRT exponents derived from them.
void set_rsa_private(RSA* rsa, BignumPtr d, BignumPtr iqmp, BignumPtr p, BignumPtr q) {
    // A null n and e leave the values already in the key untouched, so both must be set before
    // this call; OpenSSL refuses it otherwise. The release() calls hand the numbers over to the
    // RSA object.
    RSA_set0_key(rsa, nullptr, nullptr, d.release());
    RSA_set0_factors(rsa, p.release(), q.release());
    // OpenSSL wants all three CRT values the first time, so two empty numbers go in beside iqmp,
    // to be filled in by the next call.
    RSA_set0_crt_params(rsa, bn_new().release(), bn_new().release(), iqmp.release());
    rsa_generate_additional_parameters(rsa);
}

// d iqmp p q, in that order, as both RSA protocol-2 forms end.
void get_rsa_private2(WireBuffer& b, RSA* rsa) {
    // Each number is read into a variable of its own because declarators run left to right, while
    // the order in which function arguments are evaluated is unspecified.
    BignumPtr d = get_bignum2(b), iqmp = get_bignum2(b);
    BignumPtr p = get_bignum2(b), q = get_bignum2(b);
    set_rsa_private(rsa, std::move(d), std::move(iqmp), std::move(p), std::move(q));
}

bool put_rsa1(WireBuffer& b, const Key& key) {
    const RSA* rsa = key.rsa.get();
    buffer_put_int(b, static_cast<uint32_t>(RSA_bits(rsa)));
    // Protocol 1 puts q before p, the reverse of the protocol 2 forms. get_rsa1 reads them in this
    // same order, and swapping them on one side only would exchange the factors.
    put_bignums1(b, {RSA_get0_n(rsa), RSA_get0_e(rsa), RSA_get0_d(rsa), RSA_get0_iqmp(rsa),
                     RSA_get0_q(rsa), RSA_get0_p(rsa)});
    return true;
}

KeyPtr get_rsa1(WireBuffer& b) {
    KeyPtr key = key_new(KEY_RSA1);
    buffer_get_int(b);  // the key size, implied by n
    BignumPtr n = get_bignum1(b), e = get_bignum1(b), d = get_bignum1(b);
    BignumPtr iqmp = get_bignum1(b);
    BignumPtr q = get_bignum1(b), p = get_bignum1(b);
    // The public half goes in first with no d, which set_rsa_private then adds.
    RSA_set0_key(key->rsa.get(), n.release(), e.release(), nullptr);
    set_rsa_private(key->rsa.get(), std::move(d), std::move(iqmp), std::move(p), std::move(q));
    return key;
}

bool put_rsa(WireBuffer& b, const Key& key) {
    const RSA* rsa = key.rsa.get();
    put_bignums2(b, {RSA_get0_n(rsa), RSA_get0_e(rsa), RSA_get0_d(rsa), RSA_get0_iqmp(rsa),
                     RSA_get0_p(rsa), RSA_get0_q(rsa)});
    return true;
}

KeyPtr get_rsa(WireBuffer& b) {
    KeyPtr key = key_new(KEY_RSA);
    BignumPtr n = get_bignum2(b), e = get_bignum2(b);
    RSA_set0_key(key->rsa.get(), n.release(), e.release(), nullptr);
    get_rsa_private2(b, key->rsa.get());
    return key;
}

bool put_dsa(WireBuffer& b, const Key& key) {
    const DSA* dsa = key.dsa.get();
    put_bignums2(b, {DSA_get0_p(dsa), DSA_get0_q(dsa), DSA_get0_g(dsa), DSA_get0_pub_key(dsa),
                     DSA_get0_priv_key(dsa)});
    return true;
}

KeyPtr get_dsa(WireBuffer& b) {
    KeyPtr key = key_new(KEY_DSA);
    BignumPtr p = get_bignum2(b), q = get_bignum2(b), g = get_bignum2(b);
    BignumPtr pub = get_bignum2(b), priv = get_bignum2(b);
    DSA_set0_pqg(key->dsa.get(), p.release(), q.release(), g.release());
    DSA_set0_key(key->dsa.get(), pub.release(), priv.release());
    return key;
}

bool put_gost2001(WireBuffer& b, const Key& key) {
    const Bytes point = gost2001_public_octets(key.pkey.get());
    const SecureBytes der = gost2001_private_der(key.pkey.get());
    // Both parts are checked before anything is written, so a key without them adds no fields
    // here.
    if (point.empty() || der.empty()) return false;
    buffer_put_string(b, point.data(), static_cast<uint32_t>(point.size()));
    buffer_put_string(b, der.data(), static_cast<uint32_t>(der.size()));
    return true;
}

KeyPtr get_gost2001(WireBuffer& b) {
    const SecureBytes point = buffer_get_string(b);
    const SecureBytes der = buffer_get_string(b);
    EvpPkeyPtr material = gost2001_key_from_der(der, point);
    if (!material) {
        error("process_add_identity: cannot use the gost2001 key");
        return nullptr;
    }
    KeyPtr key = key_new(KEY_GOST2001);
    key->pkey = std::move(material);
    return key;
}

// The public key, then the secret and the public key again as one string.
bool put_ed25519(WireBuffer& b, const Key& key) {
    const Bytes pub = ed25519_public_octets(key);
    SecureBytes secret = ed25519_private_seed(key);
    if (pub.empty() || secret.empty()) return false;
    buffer_put_string(b, pub.data(), static_cast<uint32_t>(pub.size()));
    // The second string is the 32-byte seed followed by the 32-byte public key, 64 bytes in all.
    secret.insert(secret.end(), pub.begin(), pub.end());
    buffer_put_string(b, secret.data(), static_cast<uint32_t>(secret.size()));
    return true;
}

// Both public keys must be the one the secret gives.
KeyPtr get_ed25519(WireBuffer& b) {
    const SecureBytes pub = buffer_get_string(b);
    const SecureBytes secret = buffer_get_string(b);
    // The lengths are tested first, since the comparison reads the public half at a fixed offset
    // inside the secret string.
    if (pub.size() != ED25519_PUBLIC_LEN || secret.size() != ED25519_SEED_LEN + ED25519_PUBLIC_LEN ||
        !std::equal(pub.begin(), pub.end(), secret.begin() + ED25519_SEED_LEN)) {
        error("process_add_identity: refused key: a malformed ed25519 key");
        return nullptr;
    }
    // The comparison above only shows that the two public copies agree with each other; this step
    // ties them to the secret, and a null result means they do not match.
    KeyPtr key = ed25519_key_from_secret(secret.data(), pub);
    if (!key) error("process_add_identity: refused key: the secret does not give the public key");
    return key;
}

bool put_ecdsa(WireBuffer& b, const Key& key) {
    const Bytes point = key_ecdsa_point(key);
    const BIGNUM* scalar = key_ecdsa_scalar(key);
    if (point.empty() || scalar == nullptr) return false;
    buffer_put_cstring(b, key_ecdsa_curve_name(key.type));
    buffer_put_string(b, point.data(), static_cast<uint32_t>(point.size()));
    buffer_put_bignum2(b, scalar);
    return true;
}

// The curve name, which must be the type's, the point and the scalar.
KeyPtr get_ecdsa_of(WireBuffer& b, KeyType type) {
    const std::string curve = buffer_get_text(b);
    const SecureBytes point = buffer_get_string(b);
    // All three fields are taken before the curve is compared, so a refused key has still been
    // consumed from the buffer.
    BignumPtr scalar = get_bignum2(b);
    if (curve != key_ecdsa_curve_name(type)) {
        error("process_add_identity: curve %s does not match the key type", curve.c_str());
        return nullptr;
    }
    return key_ecdsa_from_parts(type, point, scalar.get());
}

// Table readers receive only the buffer, so the template binds the key type and gives each curve a
// function with the signature the table needs.
template <KeyType type>
KeyPtr get_ecdsa(WireBuffer& b) {
    return get_ecdsa_of(b, type);
}

void put_certificate_blob(WireBuffer& b, const Key& key) {
    // A certificate key without its signed blob ends the program instead of returning false like
    // the other writers.
    if (!key.cert || buffer_len(key.cert->signed_blob) == 0)
        fatal("%s: no cert/certblob", "ssh_encode_identity_ssh2");
    buffer_put_string(b, buffer_ptr(key.cert->signed_blob), buffer_len(key.cert->signed_blob));
}

// A certificate blob whose key must be of `type`.
KeyPtr get_certificate(WireBuffer& b, int type) {
    uint32_t len;
    const uint8_t* blob = buffer_get_string_ptr(b, &len);
    KeyPtr key = key_from_blob(blob, len);
    // A blob that does not parse, or holds another type than the request named, is fatal, so
    // callers get a key that is never null.
    if (!key || key->type != type) fatal("Certificate parse failed");
    return key;
}

bool put_rsa_certificate(WireBuffer& b, const Key& key) {
    const RSA* rsa = key.rsa.get();
    put_certificate_blob(b, key);
    // n and e are left out because the certificate blob already carries them.
    put_bignums2(b, {RSA_get0_d(rsa), RSA_get0_iqmp(rsa), RSA_get0_p(rsa), RSA_get0_q(rsa)});
    return true;
}

KeyPtr get_rsa_certificate(WireBuffer& b) {
    KeyPtr key = get_certificate(b, KEY_RSA_CERT);
    // This works only after the certificate has been parsed, which gives the key the n and e that
    // set_rsa_private relies on.
    get_rsa_private2(b, key->rsa.get());
    return key;
}

bool put_dsa_certificate(WireBuffer& b, const Key& key) {
    put_certificate_blob(b, key);
    put_bignums2(b, {DSA_get0_priv_key(key.dsa.get())});
    return true;
}

KeyPtr get_dsa_certificate(WireBuffer& b) {
    KeyPtr key = get_certificate(b, KEY_DSA_CERT);
    // The null public value keeps the one that came from the certificate.
    DSA_set0_key(key->dsa.get(), nullptr, get_bignum2(b).release());
    return key;
}

// One row per key type that has a private form: the protocol version of the
// add request that carries it, and its writer and reader.
struct PrivateForm {
    KeyType type;
    int version;
    // Returns false when the key lacks a part it needs.
    bool (*put)(WireBuffer& b, const Key& key);
    // Returns null when the fields were read but the key was refused.
    KeyPtr (*get)(WireBuffer& b);
};

// A type without a row here has version 0 and can be neither written nor read. Certificates have
// rows of their own, as their fields differ from those of the plain keys.
constexpr PrivateForm PRIVATE_FORMS[] = {
    {KEY_RSA1, 1, put_rsa1, get_rsa1},
    {KEY_RSA, 2, put_rsa, get_rsa},
    {KEY_DSA, 2, put_dsa, get_dsa},
    {KEY_GOST2001, 2, put_gost2001, get_gost2001},
    {KEY_ED25519, 2, put_ed25519, get_ed25519},
    {KEY_RSA_CERT, 2, put_rsa_certificate, get_rsa_certificate},
    {KEY_DSA_CERT, 2, put_dsa_certificate, get_dsa_certificate},
    {KEY_ECDSA_P256, 2, put_ecdsa, get_ecdsa<KEY_ECDSA_P256>},
    {KEY_ECDSA_P384, 2, put_ecdsa, get_ecdsa<KEY_ECDSA_P384>},
    {KEY_ECDSA_P521, 2, put_ecdsa, get_ecdsa<KEY_ECDSA_P521>},
};

const PrivateForm* form_of(int type) {
    for (const PrivateForm& form : PRIVATE_FORMS)
        if (form.type == type) return &form;
    return nullptr;
}

}  // namespace

int agent_key_version(int type) {
    const PrivateForm* form = form_of(type);
    return form ? form->version : 0;
}

bool agent_put_private_key(WireBuffer& b, const Key& key) {
    const PrivateForm* form = form_of(key.type);
    if (!form) return false;
    // Protocol 2 forms start with the type name, which the reader uses to find its row; protocol 1
    // has a single key type and sends none. If the writer then returns false, the name is already
    // in the buffer.
    if (form->version == 2) buffer_put_cstring(b, key_protocol_name(&key));
    return form->put(b, key);
}

KeyPtr agent_get_private_key(WireBuffer& b, int version) {
    const PrivateForm* form =
        version == 1 ? form_of(KEY_RSA1) : form_of(key_type_from_name(buffer_get_text(b)));
    // Turns away unknown names as well as a type that belongs to the other version, such as an
    // RSA1 key named in a version 2 request.
    if (!form || form->version != version) return nullptr;
    return form->get(b);
}

void agent_put_constraints(WireBuffer& b, const AgentConstraints& constraints) {
    // The test is for presence, not value, so a lifetime of 0 is written too. A lifetime of 60
    // with confirmation takes six bytes: a code, four bytes of number and a second code.
    if (constraints.lifetime) {
        buffer_put_char(b, SSH_AGENT_CONSTRAIN_LIFETIME);
        buffer_put_int(b, *constraints.lifetime);
    }
    if (constraints.confirm) buffer_put_char(b, SSH_AGENT_CONSTRAIN_CONFIRM);
}

bool agent_get_constraints(WireBuffer& b, AgentConstraints& out, int& unknown_code) {
    // Everything left in the buffer is taken as constraints, so the key must have been read before
    // and nothing else may follow.
    while (buffer_len(b) > 0) {
        const int code = buffer_get_char(b);
        if (code == SSH_AGENT_CONSTRAIN_LIFETIME) {
            // A repeated lifetime replaces the earlier one.
            out.lifetime = buffer_get_int(b);
        } else if (code == SSH_AGENT_CONSTRAIN_CONFIRM) {
            out.confirm = true;
        } else {
            // The length of an unknown constraint cannot be told, so reading stops here.
            // Constraints read before it stay in `out`.
            unknown_code = code;
            return false;
        }
    }
    return true;
}
