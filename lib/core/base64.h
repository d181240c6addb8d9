// Base64 with the RFC 4648 alphabet and "=" padding, without line breaks,
// and the two text forms built on it: a Base64 word cut out of a line
// (uudecode) and a Base64 dump wrapped at 70 characters (dump_base64).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

// Encodes `data` into `out` (zero-terminated). Returns the number of
// characters, or -1 when they and the terminating zero do not fit `out`.
int b64_ntop(std::span<const uint8_t> data, std::span<char> out);
// Decodes `text` strictly: white space is skipped anywhere; any other
// character outside the alphabet, misplaced or missing padding, text after
// the padding and non-zero unused bits are errors. With an `out` that has no
// storage (a default span) only the length is computed. Returns the number
// of bytes, or -1 (also when the bytes would not fit `out`).
int b64_pton(const char* text, std::span<uint8_t> out);

int uuencode(std::span<const uint8_t> data, std::span<char> out);
// Decodes the first word of `text`: leading blanks and tabs are skipped and
// the word ends at the next blank or tab (so a comment after it is ignored).
int uudecode(const char* text, std::span<uint8_t> out);
// Prints the Base64 form of the data, 70 characters a line, each line ended
// by a line feed. More than 65536 bytes are refused with a message.
void dump_base64(FILE* stream, std::span<const uint8_t> data);
