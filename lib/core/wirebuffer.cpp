/*
 * Keeps a queue of bytes in one heap block and encodes and decodes SSH wire fields on top of it.
 * Writers reserve room at the end through buffer_append_space, while readers check the length and
 * then advance offset_ from the front, leaving the bytes where they are. The indexes keep offset_
 * <= end_ <= alloc_, and storage_ is null exactly when alloc_ is 0. An append or
 * buffer_check_alloc may wipe, move or replace the storage, so pointers obtained earlier must not
 * be used after either.
 */
#include "wirebuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "logging.h"
#include "xmalloc.h"

WireBuffer::WireBuffer() { buffer_create(*this); }
WireBuffer::~WireBuffer() { buffer_free(*this); }

// The source ends up with null storage and zero indexes, an ordinary empty buffer: its destructor
// frees nothing and it can be filled again.
WireBuffer::WireBuffer(WireBuffer&& other) noexcept
    : storage_(std::exchange(other.storage_, nullptr)),
      alloc_(std::exchange(other.alloc_, 0)),
      offset_(std::exchange(other.offset_, 0)),
      end_(std::exchange(other.end_, 0)) {}

WireBuffer& WireBuffer::operator=(WireBuffer&& other) noexcept {
    // Moving a buffer onto itself would otherwise free the storage it is about to take over.
    if (this != &other) {
        buffer_free(*this);
        storage_ = std::exchange(other.storage_, nullptr);
        alloc_ = std::exchange(other.alloc_, 0);
        offset_ = std::exchange(other.offset_, 0);
        end_ = std::exchange(other.end_, 0);
    }
    return *this;
}

// Consumed bytes are wiped as they are given up, so that storage holds no
// copy of anything already read (a request with a PIN, say) beyond its live
// bytes.
void WireBuffer::restart_if_empty() {
    if (offset_ != end_) return;
    // With end_ at 0 there is nothing to wipe, and storage_ may still be null.
    if (end_ != 0) secure_wipe(storage_, end_);
    offset_ = end_ = 0;
}

bool WireBuffer::compact() {
    // Because offset_ does not exceed alloc_, the test can succeed only in allocations larger than
    // BUFFER_MAX_CHUNK; smaller ones are reused through restart_if_empty or grow.
    if (offset_ > std::min<uint32_t>(alloc_, BUFFER_MAX_CHUNK)) {
        const uint32_t live = end_ - offset_;
        std::memmove(storage_, storage_ + offset_, live);
        // The move leaves stale bytes between the new end and the old one. With offset_ 0x180000
        // and end_ 0x180010, the 16 live bytes go to the front and the 0x180000 bytes after them
        // are wiped.
        secure_wipe(storage_ + live, end_ - live);
        end_ = live;
        offset_ = 0;
        return true;
    }
    return false;
}

// Expects fields that already hold valid values, as the member initialisers provide for the
// constructor: an alloc_ of 0 tells buffer_free that there is nothing to release.
void buffer_create(WireBuffer& b) { buffer_free(b); }

void buffer_clear(WireBuffer& b) { b.offset_ = b.end_ = 0; }

void buffer_free(WireBuffer& b) {
    if (b.alloc_ != 0) {
        // The whole allocation is wiped, not just the part up to end_, because buffer_clear and
        // buffer_consume_end leave their bytes behind above it.
        secure_wipe(b.storage_, b.alloc_);
        b.alloc_ = 0;
        std::free(b.storage_);
    }
    b.storage_ = nullptr;
    b.offset_ = b.end_ = 0;
}

void buffer_wipe(WireBuffer& b) {
    if (b.storage_) secure_wipe(b.storage_, b.end_);
    buffer_clear(b);
}

namespace {

// What a buffer without storage points at: zero readable bytes, but a
// pointer that memcpy and friends may be given.
uint8_t no_storage[1];

}  // namespace

uint32_t buffer_len(const WireBuffer& b) { return b.end_ - b.offset_; }
const uint8_t* buffer_ptr(const WireBuffer& b) { return b.storage_ ? b.storage_ + b.offset_ : no_storage; }
uint8_t* buffer_mutable_ptr(WireBuffer& b) { return b.storage_ ? b.storage_ + b.offset_ : no_storage; }

WireBufferLayout buffer_layout(const WireBuffer& b) {
    return {b.storage_, b.alloc_, b.offset_, b.end_};
}

namespace {

// Rounds up to a multiple of BUFFER_ALLOCSZ: 0x8000 stays, 0x8001 becomes 0x10000. The clamp keeps
// an oversized result above BUFFER_MAX_LEN, so that the callers' limit tests refuse it; a plain
// cast could wrap to a small number.
uint32_t round_up_alloc(uint64_t size) {
    uint64_t r = (size + BUFFER_ALLOCSZ - 1) / BUFFER_ALLOCSZ * BUFFER_ALLOCSZ;
    return r > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(r);
}

// The next allocation for `len` more bytes: at least double the old one, so
// that a buffer filled in small steps is copied a logarithmic number of
// times, not once per step; never above the limit while the bytes fit in it.
// Below BUFFER_ALLOCSZ the size is a power of two from BUFFER_INITIAL up.
uint32_t grown_alloc(uint32_t alloc, uint32_t len) {
    const uint64_t wanted = static_cast<uint64_t>(alloc) + len;
    if (wanted < BUFFER_ALLOCSZ) {
        uint32_t small = std::max(BUFFER_INITIAL, 2 * alloc);
        while (small <= wanted) small *= 2;
        return small;
    }
    const uint32_t needed = round_up_alloc(wanted);
    // Returned as it is, so that the caller sees a size over the limit and refuses it.
    if (needed > BUFFER_MAX_LEN) return needed;
    // With alloc 0x600000 and len 4, needed is 0x608000 and the doubled size 0xc00000, which is
    // cut to BUFFER_MAX_LEN, 0xa00000.
    return std::max(needed, std::min(round_up_alloc(2 * static_cast<uint64_t>(alloc)), BUFFER_MAX_LEN));
}

}  // namespace

// Returns the start of len bytes that count as contents at once, so the caller must fill all of
// them before the buffer is read.
uint8_t* buffer_append_space(WireBuffer& b, uint32_t len) {
    if (len > BUFFER_MAX_CHUNK) fatal("buffer_append_space: len %u not supported", len);
    b.restart_if_empty();
    // One growth may not be enough: an empty buffer asked for 0x8000 bytes first gets exactly
    // 0x8000, fails the strict test below and grows again to 0x10000.
    for (;;) {
        // The sum is taken in 64 bits so that it cannot wrap.
        if (static_cast<uint64_t>(b.end_) + len < b.alloc_) {
            uint8_t* p = b.storage_ + b.end_;
            b.end_ += len;
            return p;
        }
        // Moving the live bytes forward may free enough room; the test above then runs again
        // before any allocation.
        if (b.compact()) continue;
        uint32_t newlen = grown_alloc(b.alloc_, len);
        if (newlen > BUFFER_MAX_LEN) fatal("buffer_append_space: alloc %u not supported", newlen);
        // Grow through a fresh block so that the old one is wiped, not left
        // behind by realloc; the block comes zeroed, so that no storage of
        // a buffer holds bytes of earlier, freed allocations.
        auto* bigger = static_cast<uint8_t*>(xcalloc(1, newlen));
        if (b.alloc_ != 0) {
            // The old block is copied whole, consumed prefix included, so offset_ and end_ remain
            // valid without adjustment.
            std::memcpy(bigger, b.storage_, b.alloc_);
            secure_wipe(b.storage_, b.alloc_);
            std::free(b.storage_);
        }
        b.storage_ = bigger;
        b.alloc_ = newlen;
    }
}

// The data must not lie in this same buffer: room is made first, and that can wipe, move or free
// the source.
void buffer_append(WireBuffer& b, const void* data, uint32_t len) {
    uint8_t* p = buffer_append_space(b, len);
    // An empty source may have a null pointer, which memcpy must not be given.
    if (len) std::memcpy(p, data, len);
}

// Tells in advance whether the allocation limit allows len more bytes, without allocating, though
// it may already restart or compact the buffer.
int buffer_check_alloc(WireBuffer& b, uint32_t len) {
    b.restart_if_empty();
    for (;;) {
        if (static_cast<uint64_t>(b.end_) + len < b.alloc_) return 1;
        if (b.compact()) continue;
        // The plain rounded size is enough here, since the doubling in grown_alloc never passes
        // the limit while this size fits. With alloc_ 0x9f8000, a len of 0x8000 gives 0xa00000 and
        // the answer 1; 0x8001 gives 0xa08000 and 0.
        return round_up_alloc(static_cast<uint64_t>(b.alloc_) + len) <= BUFFER_MAX_LEN ? 1 : 0;
    }
}

int buffer_get_ret(WireBuffer& b, void* out, uint32_t len) {
    // Checked before anything is copied, so a refused read changes neither `out` nor the buffer.
    if (len > buffer_len(b)) {
        error("buffer_get_ret: trying to get more bytes %d than in buffer %d",
              static_cast<int>(len), static_cast<int>(buffer_len(b)));
        return -1;
    }
    if (len) std::memcpy(out, b.storage_ + b.offset_, len);
    b.offset_ += len;
    return 0;
}

void buffer_get(WireBuffer& b, void* out, uint32_t len) {
    if (buffer_get_ret(b, out, len) == -1) fatal("buffer_get: buffer error");
}

int buffer_consume_ret(WireBuffer& b, uint32_t len) {
    if (len > buffer_len(b)) {
        error("buffer_consume_ret: trying to get more bytes than in buffer");
        return -1;
    }
    // Only the index moves. The bytes stay in place until a later append or wipe, which is why
    // buffer_get_string_ptr_ret can return a pointer to a string it has consumed.
    b.offset_ += len;
    return 0;
}

void buffer_consume(WireBuffer& b, uint32_t len) {
    if (buffer_consume_ret(b, len) == -1) fatal("buffer_consume: buffer error");
}

// Takes bytes back from the end, the most recently written ones; the check keeps end_ from falling
// below offset_.
void buffer_consume_end(WireBuffer& b, uint32_t len) {
    if (len > buffer_len(b)) fatal("buffer_consume_end: trying to get more bytes than in buffer");
    b.end_ -= len;
}

uint16_t get_be16(const void* p) {
    auto* c = static_cast<const uint8_t*>(p);
    // Working byte by byte makes the result independent of alignment and host byte order: 01 02
    // gives 0x0102, or 258.
    return static_cast<uint16_t>((c[0] << 8) | c[1]);
}
uint32_t get_be32(const void* p) {
    auto* c = static_cast<const uint8_t*>(p);
    return (uint32_t{c[0]} << 24) | (uint32_t{c[1]} << 16) | (uint32_t{c[2]} << 8) | c[3];
}
uint64_t get_be64(const void* p) {
    auto* c = static_cast<const uint8_t*>(p);
    return (uint64_t{get_be32(c)} << 32) | get_be32(c + 4);
}
void put_be16(void* p, uint16_t v) {
    auto* c = static_cast<uint8_t*>(p);
    c[0] = static_cast<uint8_t>(v >> 8);
    c[1] = static_cast<uint8_t>(v);
}
void put_be32(void* p, uint32_t v) {
    auto* c = static_cast<uint8_t*>(p);
    // For 0x01020304 the shifts 24, 16, 8 and 0 store 01, 02, 03 and 04.
    for (int i = 0; i < 4; ++i) c[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void put_be64(void* p, uint64_t v) {
    auto* c = static_cast<uint8_t*>(p);
    put_be32(c, static_cast<uint32_t>(v >> 32));
    put_be32(c + 4, static_cast<uint32_t>(v));
}

void buffer_put_char(WireBuffer& b, int value) {
    uint8_t c = static_cast<uint8_t>(value);
    buffer_append(b, &c, 1);
}
void buffer_put_int(WireBuffer& b, uint32_t value) { put_be32(buffer_append_space(b, 4), value); }
void buffer_put_int64(WireBuffer& b, uint64_t value) { put_be64(buffer_append_space(b, 8), value); }

// The length goes in front as four bytes: "abc" is stored as 00 00 00 03 61 62 63.
void buffer_put_string(WireBuffer& b, const void* data, uint32_t len) {
    buffer_put_int(b, len);
    buffer_append(b, data, len);
}

void buffer_put_cstring(WireBuffer& b, const char* text) {
    if (text == nullptr) fatal("buffer_put_cstring: s == NULL");
    buffer_put_string(b, text, static_cast<uint32_t>(std::strlen(text)));
}

int buffer_put_bignum2_ret(WireBuffer& b, const BIGNUM* value) {
    // Zero is encoded as an empty string, with no magnitude byte.
    if (BN_is_zero(value)) {
        buffer_put_int(b, 0);
        return 0;
    }
    if (BN_is_negative(value)) {
        error("buffer_put_bignum2_ret: negative numbers not supported");
        return -1;
    }
    const int bytes = BN_num_bytes(value);
    if (bytes < 1) {
        error("buffer_put_bignum2_ret: BN too small");
        return -1;
    }
    // The extra zero byte in front serves as the sign byte when one is needed.
    SecureBytes scratch(static_cast<size_t>(bytes) + 1, 0);
    int oi = BN_bn2bin(value, scratch.data() + 1);
    if (oi != bytes) {
        error("buffer_put_bignum2_ret: BN_bn2bin() failed: oi %d != bin_size %d", oi, bytes);
        return -1;
    }
    // A set top bit would read as a negative number, so the zero byte is then included: 0x80 is
    // written as the two bytes 00 80, while 0x7f is written as the single byte 7f.
    const bool high_bit = (scratch[1] & 0x80) != 0;
    buffer_put_string(b, scratch.data() + (high_bit ? 0 : 1),
                      static_cast<uint32_t>(bytes + (high_bit ? 1 : 0)));
    return 0;
}

void buffer_put_bignum2(WireBuffer& b, const BIGNUM* value) {
    if (buffer_put_bignum2_ret(b, value) == -1) fatal("buffer_put_bignum2: buffer error");
}

// Writes a 16-bit count of bits followed by the magnitude, without a sign byte: 0x1ff has 9 bits
// and becomes 00 09 01 ff. Nothing is appended until the conversion has succeeded, so a failure
// leaves the buffer as it was.
int buffer_put_bignum_ret(WireBuffer& b, const BIGNUM* value) {
    const int bits = BN_num_bits(value);
    const int bytes = (bits + 7) / 8;
    // A zero value asks for a zero-size scratch area, which is fatal.
    auto* scratch = static_cast<uint8_t*>(xmalloc(static_cast<size_t>(bytes)));
    int oi = BN_bn2bin(value, scratch);
    if (oi != bytes) {
        error("buffer_put_bignum_ret: BN_bn2bin() failed: oi %d != bin_size %d", oi, bytes);
        secure_wipe(scratch, bytes);
        std::free(scratch);
        return -1;
    }
    uint8_t count[2];
    put_be16(count, static_cast<uint16_t>(bits));
    buffer_append(b, count, 2);
    buffer_append(b, scratch, bytes);
    // The scratch area holds a copy of the number, so both ways out wipe it before freeing it.
    secure_wipe(scratch, bytes);
    std::free(scratch);
    return 0;
}

void buffer_put_bignum(WireBuffer& b, const BIGNUM* value) {
    if (buffer_put_bignum_ret(b, value) == -1) fatal("buffer_put_bignum: buffer error");
}

// The byte is stored unsigned, so *out lies in 0 to 255; it is left unset on failure.
int buffer_get_char_ret(WireBuffer& b, int* out) {
    uint8_t c;
    if (buffer_get_ret(b, &c, 1) == -1) {
        error("buffer_get_char_ret: buffer_get_ret failed");
        return -1;
    }
    *out = c;
    return 0;
}

int buffer_get_char(WireBuffer& b) {
    int c;
    if (buffer_get_char_ret(b, &c) == -1) fatal("buffer_get_char: buffer error");
    return c;
}

int buffer_get_int_ret(WireBuffer& b, uint32_t* out) {
    uint8_t raw[4];
    if (buffer_get_ret(b, raw, 4) == -1) return -1;
    *out = get_be32(raw);
    return 0;
}

uint32_t buffer_get_int(WireBuffer& b) {
    uint32_t v;
    if (buffer_get_int_ret(b, &v) == -1) fatal("buffer_get_int: buffer error");
    return v;
}

int buffer_get_int64_ret(WireBuffer& b, uint64_t* out) {
    uint8_t raw[8];
    if (buffer_get_ret(b, raw, 8) == -1) return -1;
    *out = get_be64(raw);
    return 0;
}

std::optional<SecureBytes> buffer_get_string_ret(WireBuffer& b) {
    uint32_t len;
    if (buffer_get_int_ret(b, &len) == -1) {
        error("buffer_get_string_ret: cannot extract length");
        return std::nullopt;
    }
    // The limit is tested before memory is allocated, so a corrupt length cannot request
    // gigabytes.
    if (len > BUFFER_MAX_STRING) {
        error("buffer_get_string_ret: bad string length %u", len);
        return std::nullopt;
    }
    SecureBytes value(len);
    if (buffer_get_ret(b, value.data(), len) == -1) {
        error("buffer_get_string_ret: buffer_get failed");
        return std::nullopt;
    }
    return value;
}

SecureBytes buffer_get_string(WireBuffer& b) {
    auto value = buffer_get_string_ret(b);
    if (!value) fatal("buffer_get_string: buffer error");
    return std::move(*value);
}

const uint8_t* buffer_get_string_ptr_ret(WireBuffer& b, uint32_t* len) {
    uint32_t n;
    if (buffer_get_int_ret(b, &n) == -1) return nullptr;
    if (n > BUFFER_MAX_STRING) {
        error("buffer_get_string_ptr: bad string length %u", n);
        return nullptr;
    }
    // Taken before the consume, which moves offset_ past the string. An empty string also yields a
    // non-null pointer, so nullptr means failure only.
    const uint8_t* p = buffer_ptr(b);
    buffer_consume(b, n);
    if (len) *len = n;
    return p;
}

const uint8_t* buffer_get_string_ptr(WireBuffer& b, uint32_t* len) {
    const uint8_t* p = buffer_get_string_ptr_ret(b, len);
    if (!p) fatal("buffer_get_string_ptr: buffer error");
    return p;
}

std::optional<std::string> buffer_get_text_ret(WireBuffer& b) {
    auto value = buffer_get_string_ret(b);
    if (!value) return std::nullopt;
    // An empty value may have a null data pointer, which strnlen must not be given.
    if (value->empty()) return std::string();
    const auto* p = reinterpret_cast<const char*>(value->data());
    return std::string(p, ::strnlen(p, value->size()));
}

std::string buffer_get_text(WireBuffer& b) {
    auto value = buffer_get_text_ret(b);
    if (!value) fatal("buffer_get_string: buffer error");
    return std::move(*value);
}

int buffer_get_bignum2_ret(WireBuffer& b, BIGNUM* value) {
    auto bytes = buffer_get_string_ret(b);
    if (!bytes) {
        error("buffer_get_bignum2_ret: invalid bignum");
        return -1;
    }
    // The top bit of the first byte is the sign: 80 is refused, while 00 80 reads as 128. An empty
    // string passes and gives zero.
    if (!bytes->empty() && ((*bytes)[0] & 0x80)) {
        error("buffer_get_bignum2_ret: negative numbers not supported");
        return -1;
    }
    if (bytes->size() > BUFFER_MAX_BIGNUM2) {
        error("buffer_get_bignum2_ret: cannot handle BN of size %d", static_cast<int>(bytes->size()));
        return -1;
    }
    if (BN_bin2bn(bytes->data(), static_cast<int>(bytes->size()), value) == nullptr) {
        error("buffer_get_bignum2_ret: BN_bin2bn failed");
        return -1;
    }
    return 0;
}

void buffer_get_bignum2(WireBuffer& b, BIGNUM* value) {
    if (buffer_get_bignum2_ret(b, value) == -1) fatal("buffer_get_bignum2: buffer error");
}

int buffer_get_bignum_ret(WireBuffer& b, BIGNUM* value) {
    uint8_t raw[2];
    if (buffer_get_ret(b, raw, 2) == -1) {
        error("buffer_get_bignum_ret: invalid length");
        return -1;
    }
    // Rounds bits up to whole bytes, so 9 bits take 2. The 16-bit count itself caps the number at
    // 8192 bytes, which is why no separate size limit is tested.
    const uint32_t bytes = (get_be16(raw) + 7u) / 8u;
    // BN_bin2bn reads straight from the storage below, so the length has to be checked before that
    // call.
    if (bytes > buffer_len(b)) {
        error("buffer_get_bignum_ret: input buffer too small");
        return -1;
    }
    if (BN_bin2bn(buffer_ptr(b), static_cast<int>(bytes), value) == nullptr) {
        error("buffer_get_bignum_ret: BN_bin2bn failed");
        return -1;
    }
    // Consumed only after the conversion, which needs the bytes in place; if that fails, just the
    // two count bytes are gone.
    if (buffer_consume_ret(b, bytes) == -1) {
        error("buffer_get_bignum_ret: buffer_consume failed");
        return -1;
    }
    return 0;
}

void buffer_get_bignum(WireBuffer& b, BIGNUM* value) {
    if (buffer_get_bignum_ret(b, value) == -1) fatal("buffer_get_bignum: buffer error");
}
