// The one-line text form of a public key, as found in ".pub" files,
// known-hosts files and printed output: "name Base64-blob" for protocol 2,
// "bits e n" in decimal for protocol-1 RSA. Comments and line ends belong
// to the callers.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

struct Key;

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
