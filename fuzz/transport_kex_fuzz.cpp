// Key exchange messages from a hostile server: a key exchange init and the
// method's reply, each taken from the input, handed to the client's
// exchange after its own init. Whatever they hold, the exchange refuses
// them with the end of the connection or goes on; it never ends the
// program. The first byte picks the method the server's init offers.
#include <cstring>
#include <iterator>

#include "fuzzsetup.h"
#include "kexclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    if (size < 1) return 0;
    static const char* const methods[] = {"diffie-hellman-ec-gost94", "diffie-hellman-group1-sha1",
                                          "diffie-hellman-group-exchange-sha256",
                                          "curve25519-sha256", "ecdh-sha2-nistp384"};
    const char* method = methods[data[0] % std::size(methods)];
    std::span<const uint8_t> rest(data + 1, size - 1);
    try {
        RecoverableScope scope;
        PacketLayer client(-1, false);
        KexProposal mine = kex_default_proposal("ssh-gost2001,ssh-rsa,ssh-ed25519,ecdsa-sha2-nistp256", false);
        mine[SLOT_KEX] = method;
        KexClient kex(client, {"SSH-2.0-a", "SSH-2.0-b", mine}, [](const Key&) { return true; });
        kex.start();

        // The server's init: its lists when the input is short, else the input itself.
        PacketLayer server(-1, true);
        const size_t cut = rest.size() / 2;
        if (rest.size() < 40) {
            KexProposal theirs = mine;
            WireBuffer init = kex_build_kexinit(theirs);
            server.send(SSH2_MSG_KEXINIT, std::span(buffer_ptr(init), buffer_len(init)));
        } else {
            server.send(SSH2_MSG_KEXINIT, rest.first(cut));
        }
        server.send(31, rest.subspan(rest.size() < 40 ? 0 : cut));
        server.send(33, rest);
        client.feed(server.take_output());
        for (int i = 0; i < 8 && kex.phase() != KexPhase::DONE; ++i) {
            uint32_t seq = 0;
            const int type = client.poll_next(&seq);
            if (type == 0) break;
            kex.on_packet(type, seq);
        }
    } catch (const FatalError&) {
        // The connection ended; the program did not.
    }
    return 0;
}
