#include "base64.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char PAD = '=';

// Each byte's class: its 6-bit value, SPACE for the white space that
// decoding skips (that of isspace in the C locale), or OTHER.
constexpr int8_t SPACE = -2;
constexpr int8_t OTHER = -1;

struct DecodeTable {
    int8_t value[256];
    constexpr DecodeTable() : value() {
        for (int8_t& v : value) v = OTHER;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int8_t>(i);
        for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) value[static_cast<unsigned char>(c)] = SPACE;
    }
    int8_t operator[](char c) const { return value[static_cast<unsigned char>(c)]; }
};
constexpr DecodeTable DECODE;

const char* skip_space(const char* p, const char* end) {
    while (p != end && DECODE[*p] == SPACE) ++p;
    return p;
}

// The strict decoder of b64_pton over the characters [text, end).
int decode(const char* text, const char* end, std::span<uint8_t> to) {
    uint8_t* const out = to.data();
    const size_t size = to.size();
    size_t produced = 0;
    int state = 0;          // characters of the current group of four read so far
    uint32_t bits = 0;      // bits of the current group not yet written out
    const char* p = text;
    for (; p != end; ++p) {
        // Whole groups of four alphabet characters, the usual case, go at once.
        while (state == 0 && end - p >= 4) {
            const int8_t a = DECODE[p[0]], b = DECODE[p[1]], c = DECODE[p[2]], d = DECODE[p[3]];
            if ((a | b | c | d) < 0) break;
            if (out) {
                if (size - produced < 3) return -1;
                out[produced] = static_cast<uint8_t>(a << 2 | b >> 4);
                out[produced + 1] = static_cast<uint8_t>((b & 0x0f) << 4 | c >> 2);
                out[produced + 2] = static_cast<uint8_t>((c & 0x03) << 6 | d);
            }
            produced += 3;
            p += 4;
        }
        if (p == end) break;
        const int8_t v = DECODE[*p];
        if (v == SPACE) continue;
        if (v < 0) {
            if (*p == PAD) break;
            return -1;
        }
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (state == 0) {
            state = 1;
            continue;
        }
        // Characters 2, 3 and 4 of a group each complete one byte, leaving
        // 4, 2 and 0 bits over.
        const int over = 6 - 2 * state;
        if (out) {
            if (produced >= size) return -1;
            out[produced] = static_cast<uint8_t>(bits >> over);
        }
        ++produced;
        bits &= (1u << over) - 1;
        state = state == 3 ? 0 : state + 1;
    }
    if (p == end) return state == 0 ? static_cast<int>(produced) : -1;

    // Padding: "==" after two characters of a group, "=" after three.
    if (state < 2) return -1;
    ++p;
    if (state == 2) {
        p = skip_space(p, end);
        if (p == end || *p != PAD) return -1;
        ++p;
    }
    if (skip_space(p, end) != end) return -1;
    if (bits != 0) return -1;  // the unused bits of the last character
    return static_cast<int>(produced);
}

// Where the first character of the CHUNK characters at `p` that is no
// alphabet character is, or CHUNK: all of them compared at once (GCC and
// Clang vector extensions), in whatever instructions the function it is
// inlined into is built for.
constexpr size_t CHUNK = 32;
[[gnu::always_inline]] inline size_t first_outside_alphabet(const char* p) {
    using Chars = uint8_t __attribute__((vector_size(CHUNK)));
    using Words = uint64_t __attribute__((vector_size(CHUNK)));
    Chars c;
    std::memcpy(&c, p, sizeof c);
    // Setting bit 5 turns capitals into small letters and leaves no other
    // character among the small letters; '/' comes right before the digits.
    const Words good =
        reinterpret_cast<Words>((Chars((c | 0x20) - 'a') < 26) | (Chars(c - '/') < 11) | (c == '+'));
    // Mostly every character is good: one test for all of them first, the
    // halves of the vector folded together before its words are.
    using Half = uint64_t __attribute__((vector_size(CHUNK / 2)));
    Half halves[2];
    std::memcpy(halves, &good, sizeof good);
    const Half folded = halves[0] & halves[1];
    if ((folded[0] & folded[1]) == ~uint64_t{0}) return CHUNK;
    for (size_t w = 0;; ++w)
        if (good[w] != ~uint64_t{0}) return 8 * w + std::countr_zero(~good[w]) / 8;
}

// How many of the `n` characters at `p` are alphabet characters before
// the first that is not: a chunk at a time, the last chunk overlapping the
// one before (whose characters are known to be good), and through the
// table when the text is shorter than a chunk. Built twice, for processors
// with AVX2 and for any.
__attribute__((target_clones("avx2", "default"))) size_t alphabet_run(const char* p, size_t n) {
    if (n < CHUNK) {
        size_t i = 0;
        while (i < n && DECODE[p[i]] >= 0) ++i;
        return i;
    }
    for (size_t i = 0;; i += CHUNK) {
        const size_t at = std::min(i, n - CHUNK);
        const size_t good = first_outside_alphabet(p + at);
        if (good < CHUNK) return at + good;
        if (at == n - CHUNK) return n;
    }
}

}  // namespace

int b64_ntop(std::span<const uint8_t> data, std::span<char> out) {
    const size_t length = data.size();
    const size_t needed = (length + 2) / 3 * 4;
    if (needed + 1 > out.size()) return -1;
    char* p = out.data();
    for (size_t i = 0; i < length; i += 3) {
        const size_t left = length - i;
        uint32_t group = static_cast<uint32_t>(data[i]) << 16;
        if (left > 1) group |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (left > 2) group |= data[i + 2];
        *p++ = ALPHABET[(group >> 18) & 0x3f];
        *p++ = ALPHABET[(group >> 12) & 0x3f];
        *p++ = left > 1 ? ALPHABET[(group >> 6) & 0x3f] : PAD;
        *p++ = left > 2 ? ALPHABET[group & 0x3f] : PAD;
    }
    *p = '\0';
    return static_cast<int>(needed);
}

int b64_pton(const char* text, std::span<uint8_t> out) {
    return decode(text, text + std::strlen(text), out);
}

int uuencode(std::span<const uint8_t> data, std::span<char> out) { return b64_ntop(data, out); }

int uudecode(const char* text, std::span<uint8_t> out) {
    // Decoded in place: the word may be the text of a private key, and no
    // copy of it is made.
    const char* start = text + std::strspn(text, " \t");
    return decode(start, start + std::strcspn(start, " \t"), out);
}

void dump_base64(FILE* stream, std::span<const uint8_t> data) {
    constexpr int LINE = 70;
    const size_t length = data.size();
    if (length > 65536) {
        std::fprintf(stream, "dump_base64: len > 65536\n");
        return;
    }
    std::vector<char> text((length + 2) / 3 * 4 + 1);
    // The area always fits the encoding, so every byte is printed.
    const int n = uuencode(data, text);
    for (int i = 0; i < n; ++i) {
        std::fputc(text[i], stream);
        if (i % LINE == LINE - 1) std::fputc('\n', stream);
    }
    if (n % LINE != 0 || n == 0) std::fputc('\n', stream);
}

std::optional<Base64Word> Base64Word::word_at(std::string_view text) {
    const size_t chars = alphabet_run(text.data(), text.size());
    size_t end = chars;
    while (end < text.size() && end - chars < 2 && text[end] == PAD) ++end;
    if (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\0') return std::nullopt;
    const size_t padding = end - chars;
    const size_t tail = chars % 4;
    if (tail == 1 || (tail == 0 && padding != 0) || (tail != 0 && padding != 4 - tail)) return std::nullopt;
    // The bits of the last character that no byte takes must be zero.
    if (tail != 0 && (DECODE[text[chars - 1]] & (tail == 2 ? 0x0f : 0x03)) != 0) return std::nullopt;
    return Base64Word(text.substr(0, end), chars / 4 * 3 + (tail == 0 ? 0 : tail - 1));
}

void Base64Word::get(size_t at, std::span<uint8_t> to) const {
    uint8_t* out = to.data();
    size_t count = to.size();
    // Each group of four characters holds three bytes. The bits of padding
    // characters never reach a byte below size(), so what the table gives
    // for them does not matter.
    auto group_bits = [](const char* g) {
        auto value = [](char c) { return static_cast<uint32_t>(DECODE[c] & 0x3f); };
        return value(g[0]) << 18 | value(g[1]) << 12 | value(g[2]) << 6 | value(g[3]);
    };
    const char* group = text_.data() + at / 3 * 4;
    // The bytes of the first group from `at`, then whole groups, then the
    // front of the last one.
    if (const size_t skip = at % 3; skip != 0 && count > 0) {
        const uint32_t bits = group_bits(group);
        group += 4;
        for (size_t i = skip; i < 3 && count > 0; ++i, --count) *out++ = static_cast<uint8_t>(bits >> (16 - 8 * i));
    }
    for (; count >= 3; count -= 3, group += 4) {
        const uint32_t bits = group_bits(group);
        *out++ = static_cast<uint8_t>(bits >> 16);
        *out++ = static_cast<uint8_t>(bits >> 8);
        *out++ = static_cast<uint8_t>(bits);
    }
    if (count > 0) {
        const uint32_t bits = group_bits(group);
        for (size_t i = 0; i < count; ++i) *out++ = static_cast<uint8_t>(bits >> (16 - 8 * i));
    }
}
