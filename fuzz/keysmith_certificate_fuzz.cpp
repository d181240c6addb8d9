// Certificates whose fields are hostile but whose signature is good, as a
// CA of the attacker's own makes them: the input gives the fields after the
// public key (type, identity, principals, validity, permission list, nonce,
// reserved), a fixed CA key signs them, and the blob goes through decoding,
// the text form, copying and keysmith -L. A blob the parser accepts must be
// shown, written, read back and copied without a crash; -L may refuse a
// malformed permission value with a fatal error, as it is documented to.
#include <cstdio>
#include <optional>

#include "buildconfig.h"
#include "certificates.h"
#include "certshow.h"
#include "fuzzsetup.h"
#include "keysmithop.h"
#include "keytext.h"
#include "signatures.h"

namespace {

const Key& ca_key() {
    static const KeyPtr ca = key_generate(KEY_RSA, 1024);
    return *ca;
}

const Key& certified_key() {
    static const KeyPtr key = key_from_private(key_generate(KEY_DSA, 1024).get());
    return *key;
}

// The certificate blob: the key's part, the input's fields, the CA's blob
// and its signature over all of that. Empty when the input is not fields.
Bytes signed_certificate(const uint8_t* data, size_t size) {
    WireBuffer in;
    buffer_append(in, data, static_cast<uint32_t>(size));
    uint32_t type;
    uint64_t from, to;
    std::optional<SecureBytes> fields[6];
    if (buffer_get_int_ret(in, &type) != 0 || !(fields[0] = buffer_get_string_ret(in)) ||
        !(fields[1] = buffer_get_string_ret(in)) || buffer_get_int64_ret(in, &from) != 0 ||
        buffer_get_int64_ret(in, &to) != 0)
        return {};
    for (int i = 2; i < 5; ++i)
        if (!(fields[i] = buffer_get_string_ret(in))) return {};

    WireBuffer b;
    buffer_put_cstring(b, "ssh-dss-cert-v00@" EXT_DOMAIN);
    key_put_public_parameters(b, certified_key());
    buffer_put_int(b, type);
    buffer_put_string(b, fields[0]->data(), static_cast<uint32_t>(fields[0]->size()));
    buffer_put_string(b, fields[1]->data(), static_cast<uint32_t>(fields[1]->size()));
    buffer_put_int64(b, from);
    buffer_put_int64(b, to);
    for (int i = 2; i < 5; ++i)
        buffer_put_string(b, fields[i]->data(), static_cast<uint32_t>(fields[i]->size()));
    const Bytes ca_blob = key_to_blob(&ca_key());
    buffer_put_string(b, ca_blob.data(), static_cast<uint32_t>(ca_blob.size()));
    Bytes signature;
    fuzz_expect(key_sign(&ca_key(), &signature, buffer_span(b)) == 0, "the CA signs");
    buffer_put_string(b, signature.data(), static_cast<uint32_t>(signature.size()));
    return Bytes(buffer_ptr(b), buffer_ptr(b) + buffer_len(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    const Bytes blob = signed_certificate(data, size);
    if (blob.empty()) return 0;
    KeyPtr cert = key_from_blob(blob.data(), static_cast<uint32_t>(blob.size()));
    if (!cert) return 0;
    fuzz_expect(cert->type == KEY_DSA_CERT && cert->cert, "a certificate key with its record");

    const auto text = key_text(cert.get());
    fuzz_expect(text.has_value(), "a certificate can be written");
    KeyPtr read = key_new(KEY_UNSPEC);
    const char* cursor = text->c_str();
    fuzz_expect(key_read(read.get(), &cursor) == 1 && key_equal(read.get(), cert.get()) == 1,
                "the written certificate reads back");

    KeyPtr copy = key_new(KEY_DSA_CERT);
    key_cert_copy(cert.get(), copy.get());
    fuzz_expect(copy->cert->principal_list == cert->cert->principal_list, "the copy has the principals");
    fuzz_expect(key_from_private(cert.get()) != nullptr, "a public copy");

    FILE* out = std::fopen("/dev/null", "w");
    const int status = run_keysmith_operation([&] {
        print_certificate(out, "certificate", *cert);
        return 0;
    });
    std::fclose(out);
    fuzz_expect(status == 0 || status == 255, "-L shows the certificate or refuses it");
    return 0;
}
