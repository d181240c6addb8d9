// key_from_blob on hostile bytes, certificates included: every blob is
// refused or decoded without ending the program, and a decoded key encodes
// to a blob that decodes to an equal key and can be shown like any other.
#include "fingerprint.h"
#include "fuzzsetup.h"
#include "keys.h"
#include "keytext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    KeyPtr key = key_from_blob(data, static_cast<uint32_t>(size));
    if (!key || key->type == KEY_UNSPEC) return 0;

    const Bytes blob = key_to_blob(key.get());
    fuzz_expect(!blob.empty(), "a decoded key has a blob");
    KeyPtr again = key_from_blob(blob.data(), static_cast<uint32_t>(blob.size()));
    fuzz_expect(again && key_equal(key.get(), again.get()) == 1, "the blob decodes to an equal key");

    key_size_bits(key.get());
    key_fingerprint(key.get(), FP_DIGEST_MD5, FP_REP_HEX);
    key_fingerprint(key.get(), FP_DIGEST_SHA1, FP_REP_BUBBLEBABBLE);
    key_fingerprint(key.get(), FP_DIGEST_MD5, FP_REP_RANDOMART);
    fuzz_expect(key_text(key.get()).has_value(), "a decoded key can be written");
    return 0;
}
