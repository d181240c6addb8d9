/*
 * Computes the protocol-1 CRC-32 and searches a packet's 8-byte blocks for repeats that could
 * cancel out in that CRC. The detector compares short packets pairwise and indexes longer ones in
 * an open-addressed hash table; a repeat goes to crc_compensated, which decides whether it is an
 * attack. Too many repeats give the denial-of-service verdict instead, since each check costs a
 * pass over the whole packet.
 */
#include "deattack.h"

#include <array>
#include <cstring>

#include "logging.h"

namespace {

constexpr uint32_t DEATTACK_BLOCK = 8;
constexpr uint32_t DEATTACK_MAX_LENGTH = 262144;
constexpr uint32_t DEATTACK_FIRST_TABLE = 4096;
constexpr uint32_t DEATTACK_SMALL = 7;     // compared pairwise up to this many blocks
constexpr uint32_t DEATTACK_MAX_FINDINGS = 32;
// Marks a free slot. It cannot equal a block index, as 262144 bytes hold 32768 blocks and the
// highest index is 32767.
constexpr uint16_t DEATTACK_EMPTY = 0xffff;

// Built once, on the first call. Entry 128 shows the loop: seven shifts bring it to 1, and the
// eighth step gives 0xEDB88320.
const std::array<uint32_t, 256>& crc_table() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

uint32_t crc_update(uint32_t crc, std::span<const uint8_t> data) {
    const auto& t = crc_table();
    for (uint8_t byte : data) crc = t[(crc ^ byte) & 0xff] ^ (crc >> 8);
    return crc;
}

// Mixes one 32-bit word into the running value: the CRC of the 4 bytes of
// (word XOR v), lowest byte first.
uint32_t crc_mix_word(uint32_t v, uint32_t word) {
    const uint32_t x = word ^ v;
    const uint8_t bytes[4] = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8),
                              static_cast<uint8_t>(x >> 16), static_cast<uint8_t>(x >> 24)};
    return crc_update(0, bytes);
}

const uint8_t* block_at(std::span<const uint8_t> data, uint32_t index) {
    return data.data() + static_cast<size_t>(index) * DEATTACK_BLOCK;
}

// The compensation check for one repeated block: true when the CRC over all
// blocks, with the found block marked, comes out at zero.
bool crc_compensated(std::span<const uint8_t> data, const uint8_t* found) {
    // Stays 0 until the first block equal to found, because mixing a zero word into zero gives
    // zero.
    uint32_t v = 0;
    const uint32_t blocks = static_cast<uint32_t>(data.size() / DEATTACK_BLOCK);
    for (uint32_t i = 0; i < blocks; ++i) {
        const bool same = std::memcmp(block_at(data, i), found, DEATTACK_BLOCK) == 0;
        v = crc_mix_word(v, same ? 1 : 0);
        v = crc_mix_word(v, 0);
    }
    return v == 0;
}

// Highest byte first, so the slot mask in detect keeps bits of the block's last two bytes used
// here: with 4096 slots, 00 00 12 34 starts at slot 0x234.
uint32_t first_word(const uint8_t* block) {
    return (uint32_t{block[0]} << 24) | (uint32_t{block[1]} << 16) | (uint32_t{block[2]} << 8) |
           block[3];
}

}  // namespace

uint32_t ssh_crc32(std::span<const uint8_t> data) { return crc_update(0, data); }

AttackVerdict AttackDetector::detect(std::span<const uint8_t> data) {
    if (data.size() > DEATTACK_MAX_LENGTH || data.size() % DEATTACK_BLOCK != 0)
        fatal("detect_attack: bad length %d", static_cast<int>(data.size()));
    const uint32_t blocks = static_cast<uint32_t>(data.size() / DEATTACK_BLOCK);

    uint32_t findings = 0;
    if (blocks <= DEATTACK_SMALL) {
        for (uint32_t i = 0; i < blocks; ++i) {
            for (uint32_t j = 0; j < i; ++j) {
                if (std::memcmp(block_at(data, i), block_at(data, j), DEATTACK_BLOCK) != 0) continue;
                if (++findings > DEATTACK_MAX_FINDINGS) return AttackVerdict::DENIAL_OF_SERVICE;
                if (crc_compensated(data, block_at(data, j))) return AttackVerdict::ATTACK;
                break;
            }
        }
        return AttackVerdict::OK;
    }

    // Starts from the size earlier packets reached, so the table never shrinks. Growing by 4 keeps
    // a power of two, which the slot mask needs, and leaves free slots, which end the probing:
    // 32768 blocks ask for 49152 slots and get 65536.
    uint32_t size = table_.empty() ? DEATTACK_FIRST_TABLE : static_cast<uint32_t>(table_.size());
    while (size < blocks + blocks / 2) size *= 4;
    if (table_.empty()) debug1("Installing crc compensation attack detector.");
    // Indexes left from the previous packet mean nothing for this one.
    table_.assign(size, DEATTACK_EMPTY);

    for (uint32_t i = 0; i < blocks; ++i) {
        uint32_t slot = first_word(block_at(data, i)) & (size - 1);
        while (table_[slot] != DEATTACK_EMPTY) {
            if (std::memcmp(block_at(data, table_[slot]), block_at(data, i), DEATTACK_BLOCK) == 0) {
                if (++findings > DEATTACK_MAX_FINDINGS) return AttackVerdict::DENIAL_OF_SERVICE;
                if (crc_compensated(data, block_at(data, i))) return AttackVerdict::ATTACK;
                break;
            }
            slot = (slot + 1) & (size - 1);
        }
        // After a repeat the slot still belongs to the first equal block, so the index is stored
        // only when probing reached a free slot.
        if (table_[slot] == DEATTACK_EMPTY) table_[slot] = static_cast<uint16_t>(i);
    }
    return AttackVerdict::OK;
}
