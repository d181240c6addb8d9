#include "pubfile.h"

#include <cstdio>

#include "exitstatus.h"
#include "keyfiles.h"
#include "keytext.h"

namespace {

// The line of the public key file: the key text, a blank, the comment. A key
// that cannot be written is reported and the comment still goes out.
std::string public_key_line(const Key& key, const std::string& comment) {
    const std::optional<std::string> text = key_text(&key);
    if (!text) {
        std::fflush(stdout);
        std::fprintf(stderr, "write key failed\n");
    }
    return text.value_or("") + " " + comment + "\n";
}

}  // namespace

void check_comment_line(const std::string& comment) {
    if (comment.find_first_of("\r\n") == std::string::npos) return;
    std::fflush(stdout);
    std::fprintf(stderr, "Comments cannot contain a line feed or carriage return.\n");
    keysmith_exit(1);
}

void save_public_key_file(KeysmithSettings& s, const Key& key, const std::string& comment) {
    std::string path = s.identity_file + ".pub";
    if (path.size() >= IDENTITY_FILE_SIZE) path.resize(IDENTITY_FILE_SIZE - 1);
    s.identity_file = path;
    const std::string line = public_key_line(key, comment);
    if (!write_key_file(path.c_str(), line.data(), line.size(), KeyFileKind::PUBLIC)) {
        std::printf("Could not save your public key in %s\n", path.c_str());
        keysmith_exit(1);
    }
}
