#include "base64.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

// How many of the `n` characters at `p` are alphabet characters before
// the first that is not, one at a time through the table.
size_t table_run(const char* p, size_t n) {
    size_t i = 0;
    while (i < n && DECODE[p[i]] >= 0) ++i;
    return i;
}

#if defined(__x86_64__) && defined(__GNUC__)
// A bit for each of the 32 characters at `p` that is no alphabet
// character, in AVX2 instructions. Each character's low four bits look up
// the rows of the ASCII table in which that column holds an alphabet
// character ("+/", the digits, the two rows of capitals, the two of small
// letters: a bit each), its high four bits look up its own row's bit; the
// character is good when the two share a bit. Bytes from 0x80 have no row.
__attribute__((target("avx2"), always_inline)) inline uint32_t outside_alphabet(const char* p) {
    enum : char { SIGNS = 1, DIGITS = 2, CAPITALS_A = 4, CAPITALS_P = 8, SMALL_A = 16, SMALL_P = 32 };
    constexpr char ALL_ROWS = DIGITS | CAPITALS_A | CAPITALS_P | SMALL_A | SMALL_P;
    // Column 0 holds '0', 'P' and 'p' ('@' and '`' are not in the
    // alphabet), 1-9 a character of every row but the signs', A none of the
    // digits', B '+' and the letters' first rows, C-E those rows alone, F
    // '/' and them.
    const __m256i column_bits = _mm256_broadcastsi128_si256(_mm_setr_epi8(
        DIGITS | CAPITALS_P | SMALL_P, ALL_ROWS, ALL_ROWS, ALL_ROWS, ALL_ROWS, ALL_ROWS, ALL_ROWS, ALL_ROWS, ALL_ROWS,
        ALL_ROWS, ALL_ROWS & ~DIGITS, SIGNS | CAPITALS_A | SMALL_A, CAPITALS_A | SMALL_A, CAPITALS_A | SMALL_A,
        CAPITALS_A | SMALL_A, SIGNS | CAPITALS_A | SMALL_A));
    const __m256i row_bits = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 0, SIGNS, DIGITS, CAPITALS_A, CAPITALS_P, SMALL_A, SMALL_P, 0, 0, 0, 0, 0, 0, 0, 0));
    const __m256i low_four = _mm256_set1_epi8(0x0f);
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i column = _mm256_shuffle_epi8(column_bits, _mm256_and_si256(c, low_four));
    const __m256i row = _mm256_shuffle_epi8(row_bits, _mm256_and_si256(_mm256_srli_epi16(c, 4), low_four));
    const __m256i shared = _mm256_and_si256(column, row);
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(shared, _mm256_setzero_si256())));
}

// table_run in AVX2 instructions: 64 characters a step, then what is left
// 32 at a time, the last 32 overlapping those before (which are known to
// be good).
__attribute__((target("avx2"))) size_t alphabet_run_avx2(const char* p, size_t n) {
    constexpr size_t CHUNK = 32;
    if (n < CHUNK) return table_run(p, n);
    size_t i = 0;
    for (; n - i >= 2 * CHUNK; i += 2 * CHUNK)
        if (const uint64_t bad = outside_alphabet(p + i) | uint64_t{outside_alphabet(p + i + CHUNK)} << CHUNK)
            return i + std::countr_zero(bad);
    for (;; i += CHUNK) {
        const size_t at = std::min(i, n - CHUNK);
        if (const uint32_t bad = outside_alphabet(p + at)) return at + std::countr_zero(bad);
        if (at == n - CHUNK) return n;
    }
}

#endif

// The 24 bits of a group of four alphabet characters of a word. The bits
// of padding characters never reach a byte below the word's size, so what
// the table gives for them does not matter.
uint32_t group_bits(const char* g) {
    auto value = [](char c) { return static_cast<uint32_t>(DECODE[c] & 0x3f); };
    return value(g[0]) << 18 | value(g[1]) << 12 | value(g[2]) << 6 | value(g[3]);
}

// `groups` whole groups of four alphabet characters at `g`, three bytes
// each to `out`.
void decode_groups_singly(const char* g, size_t groups, uint8_t* out) {
    for (; groups > 0; --groups, g += 4) {
        const uint32_t bits = group_bits(g);
        *out++ = static_cast<uint8_t>(bits >> 16);
        *out++ = static_cast<uint8_t>(bits >> 8);
        *out++ = static_cast<uint8_t>(bits);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// decode_groups_singly in AVX2 instructions, eight groups at a time: each
// character's high four bits (and whether it is '/') pick what to add to
// it to make its value, pairs of values and then pairs of pairs are
// merged by multiply-adds into 24 bits per four characters, and the three
// bytes of each are moved together.
__attribute__((target("avx2"))) void decode_groups_avx2(const char* g, size_t groups, uint8_t* out) {
    // Added by row of the ASCII table: '+' (row 2) +19 and '/' (one past
    // it) +16, digits +4, capitals -65, small letters -71.
    const __m256i shifts = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                            -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i gather = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                            10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    for (; groups >= 8; groups -= 8, g += 32, out += 24) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g));
        const __m256i rows = _mm256_and_si256(_mm256_srli_epi32(c, 4), _mm256_set1_epi8(0x0f));
        const __m256i slash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'));
        const __m256i values = _mm256_add_epi8(c, _mm256_shuffle_epi8(shifts, _mm256_add_epi8(rows, slash)));
        // a b c d (6 bits each) -> a:b and c:d (12 bits) -> a:b:c:d (24 bits).
        const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        // Twelve bytes at the front of each half, then the halves joined.
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, gather),
                                                           _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
    }
    decode_groups_singly(g, groups, out);
}

#endif

// The alphabet run and the decoding of whole groups, in AVX2 instructions
// where the processor has them.
#if defined(__x86_64__) && defined(__GNUC__)
bool have_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
size_t alphabet_run(const char* p, size_t n) { return have_avx2() ? alphabet_run_avx2(p, n) : table_run(p, n); }
void decode_groups(const char* g, size_t groups, uint8_t* out) {
    if (have_avx2())
        decode_groups_avx2(g, groups, out);
    else
        decode_groups_singly(g, groups, out);
}
#else
size_t alphabet_run(const char* p, size_t n) { return table_run(p, n); }
void decode_groups(const char* g, size_t groups, uint8_t* out) { decode_groups_singly(g, groups, out); }
#endif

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
    if (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' && text[end] != '\0')
        return std::nullopt;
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
    const char* group = text_.data() + at / 3 * 4;
    // The bytes of the first group from `at`, then whole groups, then the
    // front of the last one.
    if (const size_t skip = at % 3; skip != 0 && count > 0) {
        const uint32_t bits = group_bits(group);
        group += 4;
        for (size_t i = skip; i < 3 && count > 0; ++i, --count) *out++ = static_cast<uint8_t>(bits >> (16 - 8 * i));
    }
    const size_t whole = count / 3;
    decode_groups(group, whole, out);
    group += 4 * whole;
    out += 3 * whole;
    count -= 3 * whole;
    if (count > 0) {
        const uint32_t bits = group_bits(group);
        for (size_t i = 0; i < count; ++i) *out++ = static_cast<uint8_t>(bits >> (16 - 8 * i));
    }
}
