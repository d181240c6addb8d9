#include "base64.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "secmem.h"

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char PAD = '=';

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

const char* skip_space(const char* p) {
    while (*p && is_space(*p)) ++p;
    return p;
}

// The 6-bit value of a Base64 character, or -1.
int sextet(char c) {
    if (c == '\0') return -1;
    const char* pos = std::strchr(ALPHABET, c);
    return pos ? static_cast<int>(pos - ALPHABET) : -1;
}

}  // namespace

int b64_ntop(const uint8_t* data, size_t length, char* out, size_t size) {
    const size_t needed = (length + 2) / 3 * 4;
    if (needed + 1 > size) return -1;
    char* p = out;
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

int b64_pton(const char* text, uint8_t* out, size_t size) {
    size_t produced = 0;
    int state = 0;          // characters of the current group of four read so far
    uint32_t bits = 0;      // bits of the current group not yet written out
    const char* p = text;
    auto emit = [&](uint8_t byte) {
        if (out) {
            if (produced >= size) return false;
            out[produced] = byte;
        }
        ++produced;
        return true;
    };
    for (; *p; ++p) {
        if (is_space(*p)) continue;
        if (*p == PAD) break;
        const int v = sextet(*p);
        if (v < 0) return -1;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        switch (state) {
        case 0: state = 1; break;
        case 1:
            if (!emit(static_cast<uint8_t>(bits >> 4))) return -1;
            bits &= 0x0f;
            state = 2;
            break;
        case 2:
            if (!emit(static_cast<uint8_t>(bits >> 2))) return -1;
            bits &= 0x03;
            state = 3;
            break;
        case 3:
            if (!emit(static_cast<uint8_t>(bits))) return -1;
            bits = 0;
            state = 0;
            break;
        }
    }
    if (*p != PAD) return state == 0 ? static_cast<int>(produced) : -1;

    // Padding: "==" after two characters of a group, "=" after three.
    if (state < 2) return -1;
    ++p;
    if (state == 2) {
        p = skip_space(p);
        if (*p != PAD) return -1;
        ++p;
    }
    if (*skip_space(p) != '\0') return -1;
    if (bits != 0) return -1;  // the unused bits of the last character
    return static_cast<int>(produced);
}

int uuencode(const uint8_t* data, size_t length, char* out, size_t size) {
    return b64_ntop(data, length, out, size);
}

int uudecode(const char* text, uint8_t* out, size_t size) {
    // The word may be the text of a private key: its copy is wiped.
    const char* start = text + std::strspn(text, " \t");
    SecureBytes word(start, start + std::strcspn(start, " \t"));
    word.push_back('\0');
    return b64_pton(reinterpret_cast<const char*>(word.data()), out, size);
}

void dump_base64(FILE* stream, const uint8_t* data, size_t length) {
    constexpr int LINE = 70;
    if (length > 65536) {
        std::fprintf(stream, "dump_base64: len > 65536\n");
        return;
    }
    std::vector<char> text((length + 2) / 3 * 4 + 1);
    // The area always fits the encoding, so every byte is printed.
    const int n = uuencode(data, length, text.data(), text.size());
    for (int i = 0; i < n; ++i) {
        std::fputc(text[i], stream);
        if (i % LINE == LINE - 1) std::fputc('\n', stream);
    }
    if (n % LINE != 0 || n == 0) std::fputc('\n', stream);
}
