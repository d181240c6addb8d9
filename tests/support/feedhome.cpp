/*
 * Builds the files of a make-believe user in a temporary directory and the environment that points
 * a program at them. The constructor writes the user databases; set_askpass_answers() adds a shell
 * script that keeps its answers, count and prompts in files beside it, since each question is a
 * new process. options() then names these files in environment variables, so answers must be set
 * before it is called. The remaining functions write key files and build special keys.
 */
#include "feedhome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "certificates.h"
#include "keyfiles.h"
#include "keyfixtures.h"
#include "keytext.h"

namespace {

constexpr const char* NSS_WRAPPER = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";

}  // namespace

FeedHome::FeedHome() {
    if (mkdir(dir_.file(".wyrk").c_str(), 0700) == -1) throw std::runtime_error("mkdir .wyrk");
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    // The entry carries the real user and group ids of the test process, because those are what a
    // program looks up.
    write_file(dir_.file("passwd"), "feeduser:x:" + std::to_string(uid) + ":" + std::to_string(gid) +
                                        ":Feed User:" + home() + ":/bin/sh\n", 0644);
    // This database knows only id 4242, so a lookup of the test's own id finds nothing.
    write_file(dir_.file("passwd.nobody"), "other:x:4242:4242::/nonexistent:/bin/sh\n", 0644);
    write_file(dir_.file("group"), "feedgroup:x:" + std::to_string(gid) + ":\n", 0644);
}

void FeedHome::set_askpass_answers(const std::vector<std::string>& answers) {
    std::string list;
    for (const std::string& a : answers) list += a + "\n";
    // One answer per line, as the script picks them by line number; an answer must not contain a
    // newline.
    write_file(dir_.file("askpass.answers"), list);
    write_file(dir_.file("askpass.prompts"), "");
    // Starting again from zero makes a new list begin at its first answer, with no old prompts.
    write_file(dir_.file("askpass.count"), "0\n");
    // Prompts may span lines, so each one ends with a NUL byte.
    const std::string script =
        "#!/bin/sh\n"
        "dir='" + home() + "'\n"
        "printf '%s\\0' \"$1\" >> \"$dir/askpass.prompts\"\n"
        "n=$(($(cat \"$dir/askpass.count\") + 1))\n"
        "echo $n > \"$dir/askpass.count\"\n"
        "[ \"$n\" -le $(wc -l < \"$dir/askpass.answers\") ] || exit 1\n"
        "answer=$(sed -n \"${n}p\" \"$dir/askpass.answers\")\n"
        "[ \"$answer\" = '<refuse>' ] && exit 1\n"
        "printf '%s\\n' \"$answer\"\n";
    // The script counts a question before it decides, so a refusal uses up its line too. With two
    // answers, the third call gets n = 3, which is above the two lines, and exits 1. Mode 0700
    // lets it be executed.
    write_file(dir_.file("askpass"), script, 0700);
    askpass_ = true;
}

std::vector<std::string> FeedHome::askpass_prompts() const {
    std::vector<std::string> prompts;
    std::istringstream in(read_file(dir_.file("askpass.prompts")));
    // Splits at the NUL bytes the script writes, so newlines inside a prompt survive.
    for (std::string prompt; std::getline(in, prompt, '\0');) prompts.push_back(prompt);
    return prompts;
}

RunOptions FeedHome::options(const std::string& socket, bool user_known) const {
    RunOptions o;
    o.no_terminal = true;
    o.env["LD_PRELOAD"] = NSS_WRAPPER;
    o.env["NSS_WRAPPER_PASSWD"] = dir_.file(user_known ? "passwd" : "passwd.nobody");
    o.env["NSS_WRAPPER_GROUP"] = dir_.file("group");
#ifdef __SANITIZE_ADDRESS__
    // A sanitized program refuses a preloaded library ahead of its runtime
    // unless told that one is expected.
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
#endif
    o.env["SSH_AUTH_SOCK"] = socket;
    if (askpass_) {
        o.env["DISPLAY"] = ":0";
        o.env["SSH_ASKPASS"] = dir_.file("askpass");
    } else {
        // Removed, so that the desktop of whoever runs the tests cannot answer a prompt.
        o.unset_env = {"DISPLAY", "SSH_ASKPASS"};
    }
    return o;
}

RunResult run_keyfeed(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv = {program_path("keyfeed")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, options);
}

void write_private_key(const std::string& path, const Key& key, const std::string& passphrase,
                       const std::string& comment) {
    if (key_save_private(&key, path.c_str(), passphrase, comment) != 1)
        throw std::runtime_error("cannot save " + path);
}

void write_public_key(const std::string& path, const Key& key, const std::string& comment) {
    const std::optional<std::string> text = key_text(&key);
    if (!text) throw std::runtime_error("no key text for " + path);
    write_file(path, *text + " " + comment + "\n", 0644);
}

// The key is read from its file anew on each call, so changing the type here leaves other tests'
// keys alone.
KeyPtr test_rsa1_key() {
    KeyPtr key = test_rsa_key();
    key->type = KEY_RSA1;
    return key;
}

KeyPtr test_certificate(const Key& subject, const Key& ca) {
    KeyPtr cert = key_from_private(&subject);
    if (key_to_certified(cert.get()) != 0) throw std::runtime_error("key_to_certified");
    cert->cert->cert_type = CERT_TYPE_USER;
    cert->cert->key_identity = "alice@example";
    cert->cert->principal_list = {"alice"};
    // All bits set: the latest end of validity the field can hold.
    cert->cert->valid_to = ~0ULL;
    cert->cert->ca_key = key_from_private(&ca);
    // Signing comes last, after the fields it certifies are filled in.
    if (key_certify(cert.get(), &ca) != 0) throw std::runtime_error("key_certify");
    return cert;
}
