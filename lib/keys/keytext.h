// The one-line text form of a public key, as found in ".pub" files,
// known-hosts files and printed output: "name Base64-blob" for protocol 2,
// "bits e n" in decimal for protocol-1 RSA. Comments and line ends belong
// to the callers.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "keys.h"

// Writes the key text (no comment, no line end). 1 written, 0 for nothing
// written or a failure.
int key_write(const Key* key, FILE* out);
// What key_write writes, as text; none when it writes nothing.
std::optional<std::string> key_text(const Key* key);
// Reads key text at *cursor into `key`, whose type says what is expected:
// KEY_RSA1 the protocol-1 form, KEY_UNSPEC any protocol-2 type (which the
// key then takes on), any other type only text of that type. On success the
// key's material is replaced, *cursor stands just after the key text, and
// the result is 1; otherwise -1. Bad text is never fatal.
int key_read(Key* key, const char** cursor);
// What key_read would do with a key of `type` (KEY_UNSPEC: any protocol-2
// type), with the same messages and the same *cursor, without building the
// key: cheaper for text that is only checked.
int key_read_check(int type, const char** cursor);

// Key text looked at without building the key, for the common case of a
// plain key whose blob is numbers alone (RSA, DSA) in canonical form: the
// Base64 without white space inside it, the blob's type name the type's own
// protocol name, each number without a needless leading zero, nothing
// after the numbers. key_read takes such text without a message, and
// key_write writes the key it builds as the same type name and the same
// Base64. For any other text, bad text included, the scan gives none and
// key_read or key_read_check tell what they make of it. A zero byte in
// `text` ends it, as it ends the string that key_read reads; so does a line
// feed after the Base64, the end of the line that holds the text.
struct KeyTextScan {
    KeyType type;
    std::string_view base64;  // the blob's Base64 as it stands in the text
    const char* end;          // where key_read leaves the cursor
    // The text up to `end` is what key_write_scanned writes: one blank
    // between the type name and the Base64.
    bool as_written;
};
std::optional<KeyTextScan> key_text_scan(std::string_view text);
// What key_write writes for the key of the scanned text.
void key_write_scanned(const KeyTextScan& scan, FILE* out);
