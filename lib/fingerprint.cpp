/*
 * Renders a finished digest as text in three forms: hex pairs, pronounceable bubblebabble words
 * and a randomart picture. Each function depends on its arguments alone, so equal digests give
 * equal text.
 */
#include "fingerprint.h"

#include <algorithm>
#include <cstdio>

std::string fingerprint_hex(const uint8_t* digest, size_t len) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; i++) {
        if (i > 0) out += ':';
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

std::string fingerprint_bubblebabble(const uint8_t* digest, size_t len) {
    static const char vowels[] = "aeiouy";
    static const char consonants[] = "bcdfghklmnprstvzx";
    // One round for each byte pair plus a closing one, which takes the odd last byte or, for an
    // even length, only the seed. An empty digest therefore gives "xexax".
    const size_t rounds = len / 2 + 1;
    unsigned seed = 1;
    std::string out = "x";
    for (size_t i = 0; i < rounds; i++) {
        const bool more = i + 1 < rounds;
        if (more || len % 2 == 1) {
            const unsigned b1 = digest[2 * i];
            out += vowels[((b1 >> 6) + seed) % 6];
            out += consonants[(b1 >> 2) & 15];
            out += vowels[((b1 & 3) + seed / 6) % 6];
            if (more) {
                const unsigned b2 = digest[2 * i + 1];
                out += consonants[b2 >> 4];
                out += '-';
                out += consonants[b2 & 15];
                // The checksum stays in 0 to 35, so both seed % 6 and seed / 6 are valid vowel
                // indexes.
                seed = (seed * 5 + b1 * 7 + b2) % 36;
            }
        } else {
            out += vowels[seed % 6];
            out += consonants[16];
            out += vowels[seed / 6];
        }
    }
    out += 'x';
    return out;
}

namespace {

constexpr int FIELD_X = 17;
constexpr int FIELD_Y = 9;
constexpr char SYMBOLS[] = " .o+=*BOX@%&#/^SE";
constexpr int SYMBOL_START = 15;
constexpr int SYMBOL_END = 16;
// Walked cells stop counting at the last ordinary symbol, "^".
constexpr int COUNT_LIMIT = 14;

}  // namespace

std::string fingerprint_randomart(const uint8_t* digest, size_t len, const char* label,
                                  unsigned bits) {
    int field[FIELD_X][FIELD_Y] = {};
    const int start_x = FIELD_X / 2, start_y = FIELD_Y / 2;
    int x = start_x, y = start_y;
    for (size_t i = 0; i < len; i++) {
        unsigned input = digest[i];
        // Each byte gives four diagonal steps, lowest bit pair first. From the centre (8, 4), a
        // zero byte walks to (4, 0); a step beyond the frame slides along the wall.
        for (int pair = 0; pair < 4; pair++) {
            x += (input & 1) ? 1 : -1;
            y += (input & 2) ? 1 : -1;
            x = std::clamp(x, 0, FIELD_X - 1);
            y = std::clamp(y, 0, FIELD_Y - 1);
            if (field[x][y] < COUNT_LIMIT) field[x][y]++;
            input >>= 2;
        }
    }
    field[start_x][start_y] = SYMBOL_START;
    // Written after the start mark, so a walk that ends where it began shows "E".
    field[x][y] = SYMBOL_END;

    // The header is cut to the field's width, so a long label loses the end
    // of its size rather than widening the frame.
    char header[FIELD_X];
    std::snprintf(header, sizeof header, "+--[%4s %4u]", label, bits);
    std::string out = header;
    // Brings the top border to the width of the rows: "RSA" with 2048 bits makes 14 characters,
    // and four dashes fill it to 18 before the closing "+".
    out.resize(FIELD_X + 1, '-');
    out += "+\n";
    for (int row = 0; row < FIELD_Y; row++) {
        out += '|';
        for (int col = 0; col < FIELD_X; col++) out += SYMBOLS[field[col][row]];
        out += "|\n";
    }
    out += '+';
    out.append(FIELD_X, '-');
    out += '+';
    return out;
}
