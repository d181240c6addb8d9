// Base64 with the RFC 4648 alphabet and "=" padding, without line breaks,
// and the two text forms built on it: a Base64 word cut out of a line
// (uudecode) and a Base64 dump wrapped at 70 characters (dump_base64).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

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

// A Base64 word whose bytes are read a few at a time, without decoding the
// whole: for looking at some fields of a long encoding. word_at() takes the
// word at the start of `text`, up to a blank, a tab, a line feed, a zero
// byte or the end, when it is alphabet characters and their padding with
// zero unused bits, which uudecode decodes to exactly these bytes; for any
// other word (which uudecode may still decode, or refuse) it gives none.
class Base64Word {
public:
    static std::optional<Base64Word> word_at(std::string_view text);
    size_t size() const { return size_; }  // the decoded bytes
    // The bytes from `at` that fill `out` (at + out.size() <= size()).
    void get(size_t at, std::span<uint8_t> out) const;
    std::string_view text() const { return text_; }

private:
    Base64Word(std::string_view text, size_t size) : text_(text), size_(size) {}
    std::string_view text_;
    size_t size_;
};
