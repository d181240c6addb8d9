/*
 * Formats moduli lines and the texts used in progress messages. File lines are stamped in UTC,
 * messages in local time.
 */
#include "moduli.h"

#include <ctime>

#include <openssl/crypto.h>

std::string moduli_hex_text(const BIGNUM* number) {
    char* digits = BN_bn2hex(number);
    // A failed conversion becomes an empty string, which write_moduli_line turns into -1 before
    // anything is written.
    std::string text = digits ? digits : "";
    OPENSSL_free(digits);
    return text;
}

int write_moduli_line(FILE* out, uint32_t type, uint32_t tests, uint32_t tries, uint32_t size,
                      uint32_t generator, const BIGNUM* number) {
    const std::string digits = moduli_hex_text(number);
    if (digits.empty()) return -1;
    const time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    const int written = std::fprintf(out, "%04d%02d%02d%02d%02d%02d %u %u %u %u %x %s\n",
                                     utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                     utc.tm_min, utc.tm_sec, type, tests, tries, size, generator,
                                     digits.c_str());
    if (written < 0 || std::fflush(out) != 0) return -1;
    return 0;
}

std::string moduli_clock_text() {
    const time_t now = std::time(nullptr);
    char text[26];
    if (::ctime_r(&now, text) == nullptr) return "";
    // ctime_r fills 26 bytes: 24 of text, a newline and the terminator. Keeping 24 drops the
    // newline.
    return std::string(text, 24);
}
