// The Base64 decoder on hostile text: counting and decoding agree, an area
// one byte too small is refused rather than overrun, and decoding is the
// inverse of encoding. The raw input is also encoded and decoded back.
#include <span>
#include <string>
#include <vector>

#include "base64.h"
#include "fuzzsetup.h"

namespace {

std::vector<uint8_t> encode_decode(const uint8_t* data, size_t size) {
    std::vector<char> text((size + 2) / 3 * 4 + 1);
    const int n = b64_ntop({data, size}, text);
    fuzz_expect(n == static_cast<int>(text.size()) - 1, "the encoding fits its exact area");
    fuzz_expect(b64_ntop({data, size}, std::span(text).first(text.size() - 1)) == -1,
                "an area without room for the terminator is refused");
    std::vector<uint8_t> bytes(size);
    const int m = b64_pton(text.data(), bytes);
    fuzz_expect(m == static_cast<int>(size), "an encoding decodes to its length");
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    fuzz_expect(encode_decode(data, size) == std::vector<uint8_t>(data, data + size),
                "decoding undoes encoding");

    const std::string text(reinterpret_cast<const char*>(data), size);
    const int counted = b64_pton(text.c_str(), {});
    std::vector<uint8_t> out(text.size() + 1);
    const int decoded = b64_pton(text.c_str(), out);
    fuzz_expect(counted == decoded, "counting and decoding agree");
    if (decoded > 0) {
        std::vector<uint8_t> tight(static_cast<size_t>(decoded));
        fuzz_expect(b64_pton(text.c_str(), std::span(tight).first(tight.size() - 1)) == -1,
                    "an area one byte short is refused");
        out.resize(static_cast<size_t>(decoded));
        fuzz_expect(encode_decode(out.data(), out.size()) == out, "decoded bytes encode back");
    }
    uudecode(text.c_str(), out);
    return 0;
}
