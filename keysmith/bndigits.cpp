/*
 * Cuts a number into digits by reading eight little-endian bytes from the byte where each digit
 * starts, then shifting and masking.
 */
#include "bndigits.h"

#include <algorithm>

std::vector<uint64_t> bn_digits(const BIGNUM* number, int digit_bits, size_t count) {
    const size_t value_bytes = static_cast<size_t>(BN_num_bytes(number));
    // Room for every digit's eight-byte window, and for all of the number.
    std::vector<unsigned char> bytes(std::max(count * digit_bits / 8 + 8, value_bytes), 0);
    BN_bn2lebinpad(number, bytes.data(), static_cast<int>(value_bytes));
    const uint64_t mask = (uint64_t{1} << digit_bits) - 1;
    std::vector<uint64_t> digits(count);
    for (size_t k = 0; k < count; ++k) {
        const size_t bit = k * digit_bits;
        uint64_t window = 0;
        // With 52-bit digits, digit 1 starts at byte 6, bit 4. The shift is at most 7, so 56-bit
        // digits still fit the window.
        for (size_t b = 0; b < 8; ++b) window |= static_cast<uint64_t>(bytes[bit / 8 + b]) << (8 * b);
        digits[k] = window >> (bit % 8) & mask;
    }
    return digits;
}
