// The packet layer on hostile input, in both packet forms, before and after
// keys: every input ends in complete packets, a wait for more, or the end
// of the connection, never the end of the program. The first byte picks
// the form and the keys; the rest is what the peer sent, fed in two parts.
#include <memory>

#include "fuzzsetup.h"
#include "packet.h"

namespace {

KeySetPtr keys_for(const char* cipher, const char* mac) {
    KeySetPtr k = keyset_new(cipher, mac, "zlib");
    keyset_set_material(*k, SecureBytes(64, 2), SecureBytes(64, 1), SecureBytes(64, 3));
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 4;
    std::span<const uint8_t> input(data + 1, size - 1);
    try {
        RecoverableScope scope;
        PacketLayer layer(-1, false);
        if (mode == 1) layer.set_protocol1();
        if (mode >= 2) {
            // Keys in force on input: a chaining cipher (discarding) or a stream one.
            const char* cipher = mode == 2 ? "aes128-cbc" : "aes128-ctr";
            const char* mac = mode == 2 ? "hmac-sha1" : "umac-64@brenvix.example";
            layer.set_pending_keys(DIR_IN, keys_for(cipher, mac));
            PacketLayer peer(-1, true);
            peer.set_pending_keys(DIR_OUT, keys_for(cipher, mac));
            peer.send(SSH2_MSG_NEWKEYS, {});
            layer.feed(peer.take_output());
            fuzz_expect(layer.poll_next() == SSH2_MSG_NEWKEYS, "new-keys passes");
        }
        const size_t half = input.size() / 2;
        for (auto part : {input.first(half), input.subspan(half)}) {
            layer.feed(part);
            for (int i = 0; i < 64; ++i) {
                const int type = layer.poll_next();
                if (type == 0) break;
                fuzz_expect(type > 0 && type < 256, "a packet type is a byte");
                buffer_clear(layer.incoming());
            }
        }
    } catch (const FatalError&) {
        // The connection ended; the program did not.
    }
    return 0;
}
