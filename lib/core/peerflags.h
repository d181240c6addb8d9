// Process-wide peer flags: the compatibility flag set of the current peer
// and the protocol-2 switch. The transport sets them from the peer's version
// (compatibility.h); signatures and the agent read them at each call.
#pragma once

#include <cstdint>

// The flag set of the current peer (0 at start), and whether the connection
// speaks protocol 2 (only ever goes from 0 to 1). The flag set is each
// thread's own, so that threads signing for different requests do not see
// each other's.
extern constinit thread_local uint32_t datafellows;
extern int compat20;

// Puts `flags` into datafellows for the life of the scope and the flags it
// found back when the scope ends, however it ends: a return, a FatalError
// or any other exception.
class PeerFlagsScope {
public:
    explicit PeerFlagsScope(uint32_t flags) : saved_(datafellows) { datafellows = flags; }
    ~PeerFlagsScope() { datafellows = saved_; }
    PeerFlagsScope(const PeerFlagsScope&) = delete;
    PeerFlagsScope& operator=(const PeerFlagsScope&) = delete;

private:
    uint32_t saved_;
};

// Flags that the suite acts on.
constexpr uint32_t PEER_RAW_DSA_SIGNATURE = 0x00000001;
constexpr uint32_t PEER_SHORT_MAC_KEY = 0x00000004;
constexpr uint32_t PEER_RSA_MD5_SIGNATURE = 0x00002000;
constexpr uint32_t PEER_OLD_GEX_REQUEST = 0x00004000;
constexpr uint32_t PEER_NO_REKEY = 0x00008000;
constexpr uint32_t PEER_KEY_DERIVE_WITHOUT_SECRET = 0x00040000;
constexpr uint32_t PEER_NO_FIRST_KEX_SKIP = 0x00800000;
// Flags carried for the version table but acted on by nobody.
constexpr uint32_t PEER_QUIRK_00000002 = 0x00000002;
constexpr uint32_t PEER_QUIRK_00000008 = 0x00000008;
constexpr uint32_t PEER_QUIRK_00000010 = 0x00000010;
constexpr uint32_t PEER_QUIRK_00000020 = 0x00000020;
constexpr uint32_t PEER_QUIRK_00000040 = 0x00000040;
constexpr uint32_t PEER_QUIRK_00000080 = 0x00000080;
constexpr uint32_t PEER_QUIRK_00000100 = 0x00000100;
constexpr uint32_t PEER_QUIRK_00000200 = 0x00000200;
constexpr uint32_t PEER_QUIRK_00000400 = 0x00000400;
constexpr uint32_t PEER_QUIRK_00000800 = 0x00000800;
constexpr uint32_t PEER_QUIRK_00001000 = 0x00001000;
constexpr uint32_t PEER_QUIRK_00010000 = 0x00010000;
constexpr uint32_t PEER_QUIRK_00020000 = 0x00020000;
constexpr uint32_t PEER_QUIRK_00100000 = 0x00100000;
constexpr uint32_t PEER_QUIRK_00200000 = 0x00200000;
constexpr uint32_t PEER_QUIRK_00400000 = 0x00400000;
constexpr uint32_t PEER_QUIRK_01000000 = 0x01000000;
constexpr uint32_t PEER_QUIRK_02000000 = 0x02000000;
constexpr uint32_t PEER_QUIRK_04000000 = 0x04000000;
