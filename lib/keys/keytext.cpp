#include "keytext.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base64.h"
#include "certificates.h"
#include "keyalgorithm.h"
#include "keys.h"
#include "keytypes.h"
#include "logging.h"
#include "wirebuffer.h"

namespace {

// Moves the material of one family from one key to another.
void take_material(Key& to, Key& from, KeyMaterial material) {
    switch (material) {
    case KeyMaterial::rsa: to.rsa = std::move(from.rsa); break;
    case KeyMaterial::dsa: to.dsa = std::move(from.dsa); break;
    case KeyMaterial::pkey: to.pkey = std::move(from.pkey); break;
    }
}

const char* skip_blanks(const char* p) { return p + std::strspn(p, " \t"); }

// The row whose protocol name is `name`, when its text is the name and a
// blob of numbers alone; looked up in a list made once, and without
// key_type_from_name's message, which the ordinary reading gives if the
// text is not scanned.
const KeyTypeInfo* scannable_type(std::string_view name) {
    struct Scannable {
        std::string_view name;
        const KeyTypeInfo* row;
    };
    static const std::vector<Scannable> rows = [] {
        std::vector<Scannable> list;
        for (int type = 0; const KeyTypeInfo* row = key_type_info(type); ++type)
            if (row->protocol_name && !row->certificate && row->algorithm->public_numbers > 0 &&
                !row->algorithm->read_text && !row->algorithm->write_text)
                list.push_back({row->protocol_name, row});
        return list;
    }();
    for (const Scannable& entry : rows)
        if (entry.name == name) return entry.row;
    return nullptr;
}

// The strings of a blob kept as a Base64 word, read front to back: of each
// string only its length and first bytes are decoded. The blob's first
// bytes, which hold the type name and the first numbers' lengths, are
// decoded at once.
class BlobStrings {
public:
    // At most this many first bytes are asked of one string.
    static constexpr size_t FIRST_MAX = 16;

    explicit BlobStrings(const Base64Word& word) : word_(word), decoded_(std::min(HEAD, word.size())) {
        word_.get(0, {head_, decoded_});
    }
    // The next string's length and its first min(`want`, length) bytes
    // (want <= FIRST_MAX); false when the blob ends before the string does.
    bool next(uint32_t* len, size_t want, const uint8_t** first) {
        const size_t left = word_.size() - at_;
        if (left < 4) return false;
        const uint8_t* b = bytes(at_, std::min(left, 4 + want));
        *len = static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
        if (*len > BUFFER_MAX_STRING || *len > left - 4) return false;
        *first = b + 4;
        at_ += 4 + *len;
        return true;
    }
    bool at_end() const { return at_ == word_.size(); }

private:
    static constexpr size_t HEAD = 24;

    const uint8_t* bytes(size_t from, size_t count) {
        if (from + count <= decoded_) return head_ + from;
        word_.get(from, {far_, count});
        return far_;
    }

    const Base64Word& word_;
    size_t decoded_;
    size_t at_ = 0;
    uint8_t head_[HEAD];
    uint8_t far_[4 + FIRST_MAX];
};

// Whether `blob` is the canonical blob of a key of `row`: its type name,
// then the family's numbers, each a string that the number reader takes
// and that writing the number back gives again, and nothing more.
bool canonical_number_blob(const Base64Word& word, const KeyTypeInfo& row) {
    if (word.size() > BUFFER_MAX_CHUNK) return false;
    BlobStrings blob(word);
    const std::string_view name(row.protocol_name);
    uint32_t len;
    const uint8_t* first;
    if (name.size() > BlobStrings::FIRST_MAX || !blob.next(&len, name.size(), &first) || len != name.size() ||
        std::memcmp(first, name.data(), name.size()) != 0)
        return false;
    for (int i = 0; i < row.algorithm->public_numbers; ++i) {
        if (!blob.next(&len, 2, &first) || len > BUFFER_MAX_BIGNUM2) return false;
        // Negative, or a leading zero that the writer would not put.
        if (len > 0 && ((first[0] & 0x80) || (first[0] == 0 && (len == 1 || !(first[1] & 0x80))))) return false;
    }
    return blob.at_end();
}

}  // namespace

int key_write(const Key* key, FILE* out) {
    if (key_is_certificate(key)) {
        if (!key->cert) {
            error("%s: no cert data", "key_write");
            return 0;
        }
        if (buffer_len(key->cert->signed_blob) == 0) {
            error("%s: no signed certificate blob", "key_write");
            return 0;
        }
    }
    const KeyTypeInfo* row = key_type_info(key->type);
    if (!row) return 0;
    if (row->algorithm->write_text) return row->algorithm->write_text(*key, out);
    if (!key_has_material(*key)) return 0;
    const Bytes blob = key_to_blob(key);
    std::vector<char> text(2 * blob.size());
    if (blob.empty() || b64_ntop(blob, text) <= 0)
        return 0;
    std::fprintf(out, "%s %s", key_protocol_name(key), text.data());
    return 1;
}

std::optional<std::string> key_text(const Key* key) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    if (out == nullptr) fatal("key_text: open_memstream failed");
    const int written = key_write(key, out);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    if (!written) return std::nullopt;
    return result;
}

namespace {

// key_read and key_read_check: with a null `key` the text of a key of
// `type` is only checked.
int read_key(int type, Key* key, const char** cursor) {
    const KeyTypeInfo* row = key_type_info(type);
    if (row && row->algorithm->read_text) return row->algorithm->read_text(key, cursor);
    if (!row && type != KEY_UNSPEC) fatal("key_read: bad key type: %d", type);

    const char* cp = *cursor;
    const char* blank = std::strchr(cp, ' ');
    if (blank == nullptr) {
        debug3("key_read: missing whitespace");
        return -1;
    }
    const KeyType named = key_type_from_name(std::string_view(cp, blank - cp));
    if (named == KEY_UNSPEC) {
        debug3("key_read: missing keytype");
        return -1;
    }
    const char* encoded = blank + 1;
    if (*encoded == '\0') {
        debug3("key_read: short string");
        return -1;
    }
    if (type != KEY_UNSPEC && type != named) {
        debug3("key_read: type mismatch");
        return -1;
    }
    if (key && key->type == KEY_UNSPEC) key->type = named;

    std::vector<uint8_t> blob(2 * std::strlen(encoded));
    const int len = uudecode(encoded, blob);
    if (len < 0) {
        error("key_read: uudecode %s failed", encoded);
        return -1;
    }
    KeyPtr decoded;
    int decoded_type = KEY_UNSPEC;
    if (key) {
        decoded = key_from_blob(blob.data(), static_cast<uint32_t>(len));
        if (decoded) decoded_type = decoded->type;
    }
    if (key ? !decoded : !key_blob_check(blob.data(), static_cast<uint32_t>(len), &decoded_type)) {
        error("key_read: key_from_blob %s failed", encoded);
        return -1;
    }
    if (decoded_type != named) {
        error("key_read: type mismatch: encoding error");
        return -1;
    }

    if (key) {
        if (key_is_certificate(key)) key->cert = std::move(decoded->cert);
        take_material(*key, *decoded, key_type_info(named)->algorithm->material);
    }

    cp = skip_blanks(encoded);
    *cursor = cp + std::strcspn(cp, " \t");
    return 1;
}

}  // namespace

int key_read(Key* key, const char** cursor) { return read_key(key->type, key, cursor); }

int key_read_check(int type, const char** cursor) { return read_key(type, nullptr, cursor); }

std::optional<KeyTextScan> key_text_scan(std::string_view text) {
    const size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const KeyTypeInfo* row = scannable_type(text.substr(0, blank));
    if (!row) return std::nullopt;
    const size_t encoded = text.find_first_not_of(" \t", blank + 1);
    if (encoded == std::string_view::npos) return std::nullopt;
    const auto blob = Base64Word::word_at(text.substr(encoded));
    if (!blob || !canonical_number_blob(*blob, *row)) return std::nullopt;
    return KeyTextScan{row->type, blob->text(), blob->text().data() + blob->text().size(), encoded == blank + 1};
}

void key_write_scanned(const KeyTextScan& scan, FILE* out) {
    std::fputs(key_type_info(scan.type)->protocol_name, out);
    std::fputc(' ', out);
    std::fwrite(scan.base64.data(), 1, scan.base64.size(), out);
}
