/*
 * Turns a key file into an RFC 4716 text block on standard output, and such a block back into a
 * key. Export loads the key, encodes it as a blob and prints that as Base64 between marker lines.
 * Import goes the other way: a line reader feeds the block parser, the joined body is decoded into
 * a blob, and the key made from it is written out. The kind of block, found on its begin line,
 * picks both the blob decoder and the output format.
 */
#include "rfc4716.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>


#include "base64.h"
#include "exitstatus.h"
#include "foreignkey.h"
#include "keyfiles.h"
#include "keypath.h"
#include "keys.h"
#include "keytext.h"
#include "passphrases.h"
#include "sslhandles.h"
#include "unique_fd.h"

namespace {

constexpr size_t LINE_SIZE = 1024;
constexpr size_t BODY_SIZE = 8096;  // the body keeps one character less
constexpr size_t EXPORT_COMMENT_MAX = 60;

// A message on standard error and status 1.
int fail(const char* message) {
    // Standard output is buffered, so it is flushed first to keep earlier output ahead of the
    // message.
    std::fflush(stdout);
    std::fputs(message, stderr);
    return 1;
}

// One line ended by "\n", "\r\n" or a lone "\r"; none at the end of the
// input (a last line without its line end is dropped).
std::optional<SecureString> read_line(FILE* in) {
    SecureString line;
    for (;;) {
        const int c = std::getc(in);
        if (c == EOF) return std::nullopt;
        if (c == '\n') return line;
        if (c == '\r') {
            const int next = std::getc(in);
            // Looking past a "\r" may take the first character of the next line, which then goes
            // back. At the end of the input there is nothing to put back, and the line still
            // counts.
            if (next != '\n' && next != EOF && std::ungetc(next, in) == EOF) {
                std::fflush(stdout);
                std::fprintf(stderr, "unget: %s\n", std::strerror(errno));
                keysmith_exit(1);
            }
            return line;
        }
        line.push_back(static_cast<char>(c));
        // The test follows the append, so the longest line accepted has 1022 characters; the
        // 1023rd ends the program.
        if (line.size() >= LINE_SIZE - 1) keysmith_exit(fail("input line too long.\n"));
    }
}

bool is_header(std::string_view line) {
    // Base64 has no dash, colon or space, so a plain body line cannot match.
    return line.starts_with("----") || line.find(": ") != std::string_view::npos;
}

// Writes the imported key; false when it cannot be written.
bool write_imported(const Key& key, bool private_key) {
    if (!private_key) {
        if (!key_write(&key, stdout)) return false;
        std::fputs("\n", stdout);
        return true;
    }
    BioPtr out(BIO_new_fp(stdout, BIO_NOCLOSE));
    return out && key_write_pem(out.get(), key, nullptr, {});
}

}  // namespace

Rfc4716Block read_rfc4716_block(FILE* in) {
    Rfc4716Block block;
    int continuations = 0;
    while (std::optional<SecureString> line = read_line(in)) {
        const std::string_view text = line->view();
        if (text.ends_with('\\')) continuations++;
        if (is_header(text)) {
            if (text.find("---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----") != std::string_view::npos)
                block.private_key = true;
            if (text.find(" END ") != std::string_view::npos) break;
        } else if (continuations > 0) {
            // A continuation that itself ends in a backslash was counted above, so the line after
            // it is skipped too.
            continuations--;
        } else {
            // Once the body holds 8095 characters the substring is empty and further text is
            // dropped.
            for (char c : text.substr(0, BODY_SIZE - 1 - block.body.size())) block.body.push_back(c);
        }
    }
    const std::string_view body = block.body.view();
    // "AAAA===" has 7 characters, 7 % 4 is 3, and the cut leaves the whole group "AAAA".
    if (body.size() % 4 == 3 && body.ends_with("===")) {
        // The view points into block.body, so the copy is made before that string is replaced.
        SecureString cut(body.substr(0, body.size() - 3));
        block.body = std::move(cut);
    }
    return block;
}

int export_rfc4716_public(KeysmithSettings& s) {
    locate_key_file(s);
    const char* path = s.identity_file.c_str();
    KeyPtr key = key_load_public(path, nullptr);
    if (!key) key = load_private_interactive(s, path);
    if (!key) return fail("load failed\n");
    if (key_type_version(key->type) == 1) return fail("version 1 keys are not supported\n");
    const Bytes blob = key_to_blob(key.get());
    if (blob.empty()) return fail("key_to_blob failed\n");

    std::string comment = std::to_string(key_size_bits(key.get())) + "-bit " +
                          key_type_label(key.get()) + ", converted by " + s.user_name + "@" +
                          s.hostname + " from Brenvix";
    if (comment.size() > EXPORT_COMMENT_MAX) comment.resize(EXPORT_COMMENT_MAX);
    std::fputs("---- BEGIN SSH2 PUBLIC KEY ----\n", stdout);
    std::fprintf(stdout, "Comment: \"%s\"\n", comment.c_str());
    dump_base64(stdout, blob);
    std::fputs("---- END SSH2 PUBLIC KEY ----\n", stdout);
    return 0;
}

int import_foreign_key(KeysmithSettings& s) {
    locate_key_file(s);
    FilePtr in(std::fopen(s.identity_file.c_str(), "r"));
    if (!in) {
        std::perror(s.identity_file.c_str());
        return 1;
    }
    const Rfc4716Block block = read_rfc4716_block(in.get());
    in.reset();

    SecureString text = block.body;
    text.push_back('\0');
    // 8095 Base64 characters give little more than 6000 bytes, so a full body fits.
    SecureBytes blob(BODY_SIZE);
    const int len = uudecode(text.data(), blob);
    if (len < 0) return fail("uudecode failed.\n");
    KeyPtr key = block.private_key
                     ? do_convert_private_ssh2_from_blob(blob.data(), static_cast<uint32_t>(len))
                     : key_from_blob(blob.data(), static_cast<uint32_t>(len));
    if (!key) return fail("decode blob failed.\n");
    if (!write_imported(*key, block.private_key)) return fail("key write failed\n");
    return 0;
}
