/*
 * Prints fingerprints for the configured key file. The file is first tried as a single public key;
 * if that fails, it is opened again and read line by line, and each line that yields a key is
 * printed through the same routine. Finding no key either way is the error case.
 */
#include "showfingerprint.h"

#include <cstdio>
#include <cstring>

#include "fingerprint.h"
#include "keyfiles.h"
#include "keylist.h"
#include "keypath.h"
#include "keys.h"
#include "logging.h"
#include "unique_fd.h"

void print_fingerprint(const Key& key, const KeysmithSettings& s, const char* comment) {
    // Bubble babble output fixes the digest to SHA-1, whatever digest the settings name.
    const int digest = s.print_bubblebabble ? FP_DIGEST_SHA1 : s.fingerprint_digest;
    const int rep = s.print_bubblebabble ? FP_REP_BUBBLEBABBLE : fingerprint_default_rep(digest);
    std::printf("%u %s %s (%s)\n", key_size_bits(&key), key_fingerprint(&key, digest, rep).c_str(),
                visible_line(comment).c_str(), key_type_label(&key));
    if (log_get_level() > LOG_LEVEL_INFO)
        std::printf("%s\n",
                    key_fingerprint(&key, s.fingerprint_digest, FP_REP_RANDOMART).c_str());
}

namespace {

// Every key of a file in the layout of authorized-keys and known-hosts files;
// returns how many were shown.
int show_each_key(FILE* in, const KeysmithSettings& s) {
    int shown = 0;
    for_each_key_line(in, [&](const KeyLine& line) {
        const char* cursor = line.key_text;
        KeyPtr key = read_key_text(&cursor);
        // A line without a readable key is passed over and not counted.
        if (!key) return;
        cursor += std::strspn(cursor, " \t");
        // The comment is the text after the key, else the line's options, else a fixed phrase.
        const char* comment = *cursor ? cursor
                              : !line.options.empty() ? line.options.c_str()
                                                      : "no comment";
        print_fingerprint(*key, s, comment);
        ++shown;
    });
    return shown;
}

}  // namespace

int show_key_fingerprint(KeysmithSettings& s) {
    locate_key_file(s);
    std::string comment;
    if (KeyPtr key = key_load_public(s.identity_file.c_str(), &comment)) {
        print_fingerprint(*key, s, comment.c_str());
        return 0;
    }
    FilePtr in(std::fopen(s.identity_file.c_str(), "r"));
    // A file that opens but shows no key fails just like one that cannot be opened.
    if (!in || show_each_key(in.get(), s) == 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: unsupported key format\n", s.identity_file.c_str());
        return 1;
    }
    return 0;
}
