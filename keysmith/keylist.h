// Files that hold one public key a line, in the layout of known-hosts and
// authorized-keys files: the line limit, blank and comment lines, the
// options field in front of a key, and the key text itself.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "keys.h"

// Lines are read through an area of this size: a line fits when it has at
// most KEY_LINE_BUFFER - 2 characters before its newline.
constexpr size_t KEY_LINE_BUFFER = 16384;

struct KeyLine {
    int number;          // counted from 1; a line too long counts once
    const char* key_text;  // the rest of the line after the options field
    std::string options;  // the options field, or empty when there is none
};

// Calls `visit` for every line that may hold a key. Too-long lines are
// logged as errors and skipped; blank lines, comments ("#") and lines that
// end inside their options field are skipped silently.
void for_each_key_line(FILE* in, const std::function<void(const KeyLine&)>& visit);

// The key text at *cursor: a protocol-1 key (bits, exponent, modulus), or
// else a key of any other type. On success *cursor stands just after the
// key text; null when neither reads (the cursor is then unspecified).
KeyPtr read_key_text(const char** cursor);
// Whether read_key_text would read a key at *cursor, with the same messages,
// without building it.
bool check_key_text(const char** cursor);
