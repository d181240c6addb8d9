// Base64 with the RFC 4648 alphabet and "=" padding, without line breaks,
// and the two text forms built on it: a Base64 word cut out of a line
// (uudecode) and a Base64 dump wrapped at 70 characters (dump_base64).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Encodes `length` bytes into `out` (zero-terminated). Returns the number of
// characters, or -1 when they and the terminating zero do not fit `size`.
int b64_ntop(const uint8_t* data, size_t length, char* out, size_t size);
// Decodes `text` strictly: white space is skipped anywhere; any other
// character outside the alphabet, misplaced or missing padding, text after
// the padding and non-zero unused bits are errors. With a null `out` only
// the length is computed. Returns the number of bytes, or -1 (also when the
// bytes would not fit `size`).
int b64_pton(const char* text, uint8_t* out, size_t size);

int uuencode(const uint8_t* data, size_t length, char* out, size_t size);
// Decodes the first word of `text`: leading blanks and tabs are skipped and
// the word ends at the next blank or tab (so a comment after it is ignored).
int uudecode(const char* text, uint8_t* out, size_t size);
// Prints the Base64 form of the data, 70 characters a line, each line ended
// by a line feed. More than 65536 bytes are refused with a message.
void dump_base64(FILE* stream, const uint8_t* data, size_t length);
