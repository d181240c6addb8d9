// Protocol-1 integrity: the packet CRC-32 and the detector of the CRC
// compensation attack on the encrypted blocks of an incoming packet.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The table-driven CRC-32 with the reflected polynomial 0xEDB88320, initial
// value 0 and no final inversion (the protocol-1 check bytes).
[[nodiscard]] uint32_t ssh_crc32(std::span<const uint8_t> data);

enum class AttackVerdict { OK = 0, ATTACK = 1, DENIAL_OF_SERVICE = 2 };

// One connection's detector; its block index table grows as needed and is
// kept for later packets.
class AttackDetector {
public:
    // Looks at the encrypted data (a multiple of 8 bytes, at most 262144;
    // anything else is fatal "detect_attack: bad length %d").
    [[nodiscard]] AttackVerdict detect(std::span<const uint8_t> data);

private:
    std::vector<uint16_t> table_;
};
