// WireBuffer: the growable byte container of every message, blob and packet,
// and the SSH wire encodings of its fields (big-endian integers, u32-length
// strings, protocol-1 and protocol-2 multiple-precision integers).
//
// Status convention: functions that can fail come in pairs. The _ret form
// logs an error and returns -1 (or an empty optional / nullptr; 0 and the
// value on success), the plain form ends in a fatal error (logging.h).
// Untrusted input is parsed with the _ret forms. buffer_check_alloc answers
// 1 or 0. The storage is zeroed when allocated and wiped when the buffer
// grows out of it or is freed.
//
// A read past the end of the contents never touches a byte outside them:
// the _ret reader logs its refusal and returns -1 or none, and its plain
// form is fatal. What the refused read had already consumed (the length of
// a string or number) stays consumed, so a buffer is discarded after a
// failed read. One _ret reader is fatal past the end:
// buffer_get_string_ptr_ret consumes its string with the plain
// buffer_consume, so a string longer than the bytes left ends in
// "buffer_consume: buffer error" even in the _ret form.
//
// A new buffer holds no storage: the first append allocates at least
// BUFFER_INITIAL bytes (more when the append needs them), and each growth
// at least doubles the allocation, in BUFFER_ALLOCSZ steps above that size.
// Many buffers that each hold a few hundred bytes so cost little more than
// their contents.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <openssl/bn.h>

#include "secmem.h"

constexpr uint32_t BUFFER_INITIAL = 256;
constexpr uint32_t BUFFER_MAX_CHUNK = 0x100000;
constexpr uint32_t BUFFER_MAX_LEN = 0xa00000;
constexpr uint32_t BUFFER_ALLOCSZ = 0x8000;
constexpr uint32_t BUFFER_MAX_STRING = 0x40000;
constexpr uint32_t BUFFER_MAX_BIGNUM2 = 8192;

struct WireBufferLayout;

// The bytes between offset and end are the readable contents; those before
// offset were consumed. Only the container operations below see the fields.
class WireBuffer {
public:
    WireBuffer();  // as buffer_create
    ~WireBuffer();  // as buffer_free
    WireBuffer(WireBuffer&& other) noexcept;
    WireBuffer& operator=(WireBuffer&& other) noexcept;
    WireBuffer(const WireBuffer&) = delete;
    WireBuffer& operator=(const WireBuffer&) = delete;

private:
    friend void buffer_create(WireBuffer& b);
    friend void buffer_clear(WireBuffer& b);
    friend void buffer_free(WireBuffer& b);
    friend void buffer_wipe(WireBuffer& b);
    friend uint32_t buffer_len(const WireBuffer& b);
    friend const uint8_t* buffer_ptr(const WireBuffer& b);
    friend uint8_t* buffer_mutable_ptr(WireBuffer& b);
    friend uint8_t* buffer_append_space(WireBuffer& b, uint32_t len);
    friend int buffer_check_alloc(WireBuffer& b, uint32_t len);
    friend int buffer_get_ret(WireBuffer& b, void* out, uint32_t len);
    friend int buffer_consume_ret(WireBuffer& b, uint32_t len);
    friend void buffer_consume_end(WireBuffer& b, uint32_t len);
    friend WireBufferLayout buffer_layout(const WireBuffer& b);

    // Starts an emptied buffer again at index 0.
    void restart_if_empty();
    // Moves the readable bytes to the front when the consumed prefix is
    // large; whether data moved.
    bool compact();

    uint8_t* storage_ = nullptr;
    uint32_t alloc_ = 0;
    uint32_t offset_ = 0;
    uint32_t end_ = 0;
};

// Container operations.
void buffer_create(WireBuffer& b);  // frees any old storage; allocates none
void buffer_clear(WireBuffer& b);
// Wipes and frees the storage; the buffer stays usable, empty.
void buffer_free(WireBuffer& b);
// Wipes every byte below the end of the contents, consumed or not, and
// empties the buffer. Bytes that an earlier buffer_clear emptied away are
// not reached: a buffer that holds secrets is wiped, never cleared.
void buffer_wipe(WireBuffer& b);
uint32_t buffer_len(const WireBuffer& b);
const uint8_t* buffer_ptr(const WireBuffer& b);
uint8_t* buffer_mutable_ptr(WireBuffer& b);
uint8_t* buffer_append_space(WireBuffer& b, uint32_t len);
void buffer_append(WireBuffer& b, const void* data, uint32_t len);
inline void buffer_append(WireBuffer& b, std::span<const uint8_t> bytes) {
    buffer_append(b, bytes.data(), static_cast<uint32_t>(bytes.size()));
}
[[nodiscard]] int buffer_check_alloc(WireBuffer& b, uint32_t len);
[[nodiscard]] int buffer_get_ret(WireBuffer& b, void* out, uint32_t len);
void buffer_get(WireBuffer& b, void* out, uint32_t len);
[[nodiscard]] int buffer_consume_ret(WireBuffer& b, uint32_t len);
void buffer_consume(WireBuffer& b, uint32_t len);
void buffer_consume_end(WireBuffer& b, uint32_t len);
// The readable contents as a view (valid until the next append).
inline std::string_view buffer_view(const WireBuffer& b) {
    return bytes_view(buffer_ptr(b), buffer_len(b));
}
inline std::span<const uint8_t> buffer_span(const WireBuffer& b) {
    return {buffer_ptr(b), buffer_len(b)};
}

// Where a buffer's bytes lie, for tests of its growth and wiping; the suite's
// own code never looks.
struct WireBufferLayout {
    const uint8_t* storage;
    uint32_t alloc;
    uint32_t offset;
    uint32_t end;
};
WireBufferLayout buffer_layout(const WireBuffer& b);

// Big-endian helpers.
uint16_t get_be16(const void* p);
uint32_t get_be32(const void* p);
uint64_t get_be64(const void* p);
void put_be16(void* p, uint16_t v);
void put_be32(void* p, uint32_t v);
void put_be64(void* p, uint64_t v);

// Field writers.
void buffer_put_char(WireBuffer& b, int value);
void buffer_put_int(WireBuffer& b, uint32_t value);
void buffer_put_int64(WireBuffer& b, uint64_t value);
void buffer_put_string(WireBuffer& b, const void* data, uint32_t len);
void buffer_put_cstring(WireBuffer& b, const char* text);
inline void buffer_put_string(WireBuffer& b, std::string_view s) {
    buffer_put_string(b, s.data(), static_cast<uint32_t>(s.size()));
}
inline void buffer_put_string(WireBuffer& b, std::span<const uint8_t> bytes) {
    buffer_put_string(b, bytes.data(), static_cast<uint32_t>(bytes.size()));
}
[[nodiscard]] int buffer_put_bignum2_ret(WireBuffer& b, const BIGNUM* value);
void buffer_put_bignum2(WireBuffer& b, const BIGNUM* value);
[[nodiscard]] int buffer_put_bignum_ret(WireBuffer& b, const BIGNUM* value);
void buffer_put_bignum(WireBuffer& b, const BIGNUM* value);

// Field readers.
[[nodiscard]] int buffer_get_char_ret(WireBuffer& b, int* out);
int buffer_get_char(WireBuffer& b);
[[nodiscard]] int buffer_get_int_ret(WireBuffer& b, uint32_t* out);
uint32_t buffer_get_int(WireBuffer& b);
[[nodiscard]] int buffer_get_int64_ret(WireBuffer& b, uint64_t* out);
[[nodiscard]] std::optional<SecureBytes> buffer_get_string_ret(WireBuffer& b);
SecureBytes buffer_get_string(WireBuffer& b);
[[nodiscard]] const uint8_t* buffer_get_string_ptr_ret(WireBuffer& b, uint32_t* len);
const uint8_t* buffer_get_string_ptr(WireBuffer& b, uint32_t* len);
// A string field used as text: the bytes up to the first zero byte, as a
// NUL-terminated reader sees them. Same limits and messages as the string
// reader; not for secrets.
[[nodiscard]] std::optional<std::string> buffer_get_text_ret(WireBuffer& b);
std::string buffer_get_text(WireBuffer& b);
[[nodiscard]] int buffer_get_bignum2_ret(WireBuffer& b, BIGNUM* value);
void buffer_get_bignum2(WireBuffer& b, BIGNUM* value);
[[nodiscard]] int buffer_get_bignum_ret(WireBuffer& b, BIGNUM* value);
void buffer_get_bignum(WireBuffer& b, BIGNUM* value);
