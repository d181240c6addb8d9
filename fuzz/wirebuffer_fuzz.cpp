// The WireBuffer readers on hostile bytes. The first input byte says how
// many of the following bytes are a program of reads; the rest is the
// buffer's contents. Every _ret reader refuses short or bad fields without
// ending the program and never reads past the end; the numbers it reads are
// written and read back unchanged.
#include <algorithm>

#include "fuzzsetup.h"
#include "logging.h"
#include "sslhandles.h"
#include "wirebuffer.h"

namespace {

void check_invariants(const WireBuffer& b) {
    const WireBufferLayout layout = buffer_layout(b);
    fuzz_expect(layout.offset <= layout.end && layout.end < layout.alloc, "offset <= end < alloc");
}

// A number written with `put` reads back with `get` as the same number.
void round_trip(const BIGNUM* n, void (*put)(WireBuffer&, const BIGNUM*),
                int (*get)(WireBuffer&, BIGNUM*)) {
    WireBuffer copy;
    put(copy, n);
    BignumPtr back = bn_new();
    fuzz_expect(get(copy, back.get()) == 0 && BN_cmp(n, back.get()) == 0 && buffer_len(copy) == 0,
                "a number reads back as written");
}

void read_one(WireBuffer& b, uint8_t op) {
    switch (op % 8) {
    case 0: {
        int c;
        if (buffer_get_char_ret(b, &c) == 0) fuzz_expect(c >= 0 && c <= 255, "a byte is 0..255");
        break;
    }
    case 1: {
        uint32_t v;
        static_cast<void>(buffer_get_int_ret(b, &v));
        break;
    }
    case 2: {
        uint64_t v;
        static_cast<void>(buffer_get_int64_ret(b, &v));
        break;
    }
    case 3:
        if (auto s = buffer_get_string_ret(b)) fuzz_expect(s->size() <= BUFFER_MAX_STRING, "string limit");
        break;
    case 4:
        static_cast<void>(buffer_get_text_ret(b));
        break;
    case 5: {
        // A length beyond the rest is fatal in this form by design.
        const uint32_t before = buffer_len(b);
        run_recoverable([&] {
            uint32_t len = 0;
            if (buffer_get_string_ptr_ret(b, &len)) fuzz_expect(len + 4 <= before, "in place string fits");
        });
        break;
    }
    case 6: {
        BignumPtr n = bn_new();
        if (buffer_get_bignum2_ret(b, n.get()) == 0)
            round_trip(n.get(), buffer_put_bignum2, buffer_get_bignum2_ret);
        break;
    }
    case 7: {
        BignumPtr n = bn_new();
        // Zero has no protocol-1 form; its writer ends in a fatal allocation.
        if (buffer_get_bignum_ret(b, n.get()) == 0 && !BN_is_zero(n.get()))
            round_trip(n.get(), buffer_put_bignum, buffer_get_bignum_ret);
        break;
    }
    }
    check_invariants(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    if (size == 0 || size > BUFFER_MAX_CHUNK) return 0;
    const size_t nops = std::min<size_t>(data[0], size - 1);
    const uint8_t* ops = data + 1;
    WireBuffer b;
    buffer_append(b, ops + nops, static_cast<uint32_t>(size - 1 - nops));
    check_invariants(b);
    for (size_t i = 0; i < nops; ++i) read_one(b, ops[i]);
    return 0;
}
