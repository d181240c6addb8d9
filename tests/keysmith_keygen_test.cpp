// Key generation with keysmith as a user runs it: every key type, with and
// without passphrases, typed on standard input or on a terminal; the file
// modes, the overwrite question, the default file, and the printed
// fingerprint and random art checked against independent computations.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "keyoracle.h"
#include "keysmithrun.h"
#include "oracle.h"
#include "ptyrun.h"
#include "testutil.h"

namespace {

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string home_dir() { return ::getpwuid(::getuid())->pw_dir; }

std::string this_host() {
    char name[64] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// "type base64" without the comment.
std::string key_part(const std::string& line) {
    auto f = words_of(line);
    return f.size() >= 2 ? f[0] + " " + f[1] : "";
}

class KeyGeneration : public testing::Test {
protected:
    void SetUp() override { ::umask(022); }
    TempDir dir;
};

struct GeneratedKind {
    std::string type;  // -t
    std::string label;
    unsigned bits;
    std::vector<std::string> extra;  // options
};

// The exact output of a successful run, with the fingerprint and random art
// computed by the oracle from the blob found in the public key file.
std::string expected_output(const GeneratedKind& kind, const std::string& path,
                            const std::string& blob_digest_input, const std::string& comment) {
    OracleFingerprint fp = oracle_fingerprint("md5", blob_digest_input, kind.label, kind.bits);
    return "Generating public/private " + kind.type + " key pair.\n" +
           "Your identification has been saved in " + path + ".\n" +
           "Your public key has been saved in " + path + ".pub.\n" + "The key fingerprint is:\n" +
           fp.hex + " " + comment + "\n" + "The key's randomart image is:\n" + fp.randomart + "\n";
}

// The protocol-1 digest input: the modulus and then the exponent as
// big-endian bytes, taken from the decimal numbers of the public key line.
std::string rsa1_digest_input(const std::string& e, const std::string& n) {
    RunResult r = run_python(
        "import sys\n"
        "e, n = int(sys.argv[1]), int(sys.argv[2])\n"
        "b = lambda v: v.to_bytes((v.bit_length() + 7) // 8, 'big')\n"
        "sys.stdout.write((b(n) + b(e)).hex())\n",
        {e, n});
    return unhex(r.out);
}

// Normalises what a terminal shows (CR LF line ends) to plain lines.
std::string from_terminal(std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
}

TEST_F(KeyGeneration, EveryTypeWithAndWithoutPassphrase) {
    const std::vector<GeneratedKind> kinds = {
        {"rsa", "RSA", 2048, {}},
        {"dsa", "DSA", 1024, {}},
        {"gost2001", "GOST2001", 512, {}},
        {"rsa1", "RSA1", 1024, {"-b", "1024"}},
    };
    struct Variant {
        std::string passphrase;
        bool on_terminal;  // else typed on standard input, which is no terminal
    };
    const std::vector<Variant> variants = {
        {"", false}, {"typed on stdin", false}, {"", true}, {"typed on a tty", true}};
    for (const auto& kind : kinds) {
        for (const auto& variant : variants) {
            const std::string& passphrase = variant.passphrase;
            SCOPED_TRACE(kind.type + " passphrase '" + passphrase + "'" +
                         (variant.on_terminal ? " on a terminal" : ""));
            const std::string path = dir.file(kind.type + std::to_string(&variant - &variants[0]));
            std::vector<std::string> args = {"-t", kind.type, "-f", path, "-C", "test comment"};
            args.insert(args.end(), kind.extra.begin(), kind.extra.end());
            std::string output;
            if (variant.on_terminal) {
                args.insert(args.begin(), program_path("keysmith"));
                PtyResult r = run_on_pty(
                    args, {{"Enter passphrase (empty for no passphrase): ", passphrase + "\n"},
                           {"Enter same passphrase again: ", passphrase + "\n"}});
                ASSERT_TRUE(r.all_steps_seen) << r.transcript;
                ASSERT_EQ(r.status, 0) << r.transcript;
                if (!passphrase.empty()) {
                    EXPECT_EQ(r.transcript.find(passphrase), std::string::npos) << "echoed";
                }
                output = from_terminal(r.transcript);
            } else {
                RunOptions options;
                options.input = passphrase + "\n" + passphrase + "\n";
                RunResult r = run_keysmith(args, options);
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err,
                          "Enter passphrase (empty for no passphrase): Enter same passphrase again: ");
                output = r.out;
            }
            EXPECT_EQ(file_mode(path), 0600u);
            EXPECT_EQ(file_mode(path + ".pub"), 0644u);

            const std::string pub = read_file(path + ".pub");
            ASSERT_EQ(pub.back(), '\n');
            auto f = words_of(pub);
            std::string digest_input;
            if (kind.type == "rsa1") {
                ASSERT_EQ(f.size(), 5u) << pub;
                EXPECT_EQ(f[0], "1024");
                EXPECT_EQ(f[1], "65537");
                EXPECT_EQ(pub.substr(pub.size() - 14), " test comment\n");
                digest_input = rsa1_digest_input(f[1], f[2]);
                const std::string file = read_file(path);
                EXPECT_EQ(file.substr(0, 33), std::string("SSH PRIVATE KEY FILE FORMAT 1.1\n\0", 33));
                EXPECT_EQ(file[33], passphrase.empty() ? 0 : 3);  // no cipher / 3DES
            } else {
                ASSERT_EQ(f.size(), 4u) << pub;
                EXPECT_EQ(f[2] + " " + f[3], "test comment");
                // The private key file opens with exactly this passphrase and
                // holds the key of the public key file.
                EXPECT_EQ(oracle_public_line(path, passphrase), key_part(pub));
                if (!passphrase.empty()) {
                    EXPECT_FALSE(oracle_public_line(path, ""));
                }
                digest_input = oracle_line_blob(pub);
            }
            const std::string expected = expected_output(kind, path, digest_input, "test comment");
            if (variant.on_terminal) {
                // The prompts stand between the first line and the rest.
                const size_t first = expected.find('\n') + 1;
                EXPECT_EQ(output.rfind(expected.substr(0, first), 0), 0u) << output;
                EXPECT_NE(output.find(expected.substr(first)), std::string::npos) << output;
            } else {
                EXPECT_EQ(output, expected);
            }
        }
    }
}

TEST_F(KeyGeneration, MismatchedPassphrasesAreAskedAgain) {
    const std::string path = dir.file("id");
    RunOptions options;
    // The first pair differs and is asked again.
    options.input = "first try\nsecond try\ntyped pass\ntyped pass\n";
    RunResult r = run_keysmith({"-t", "gost2001", "-f", path}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Passphrases do not match.  Try again.\n"), std::string::npos);
    EXPECT_EQ(r.err,
              "Enter passphrase (empty for no passphrase): Enter same passphrase again: "
              "Enter passphrase (empty for no passphrase): Enter same passphrase again: ");
    EXPECT_EQ(oracle_public_line(path, "typed pass"), key_part(read_file(path + ".pub")));
    EXPECT_FALSE(oracle_public_line(path, ""));
}

// Ending the input at either passphrase prompt (Ctrl-D on a terminal, the
// end of standard input) aborts: no key file, status 1. An empty line typed
// at both is the empty passphrase.
TEST_F(KeyGeneration, EndOfInputAtAPassphrasePromptWritesNothing) {
    const std::string first = "Enter passphrase (empty for no passphrase): ";
    const std::string again = "Enter same passphrase again: ";
    const std::vector<std::vector<PtyStep>> dialogues = {
        {{first, "\x04"}},
        {{first, "\n"}, {again, "\x04"}},
        {{first, "half typed\x04\x04"}},
    };
    for (const auto& steps : dialogues) {
        SCOPED_TRACE(steps.back().send);
        const std::string path = dir.file("tty" + std::to_string(&steps - &dialogues[0]));
        PtyResult r = run_on_pty({program_path("keysmith"), "-t", "gost2001", "-f", path}, steps);
        ASSERT_TRUE(r.all_steps_seen) << r.transcript;
        EXPECT_EQ(r.status, 1) << r.transcript;
        EXPECT_NE(r.transcript.find("passphrase entry aborted"), std::string::npos) << r.transcript;
        EXPECT_EQ(r.transcript.find("has been saved"), std::string::npos) << r.transcript;
        EXPECT_FALSE(exists(path));
        EXPECT_FALSE(exists(path + ".pub"));
    }
    for (const std::string input : {"", "\n"}) {
        const std::string path = dir.file("stdin" + std::to_string(input.size()));
        RunOptions options;
        options.input = input;
        RunResult r = run_keysmith({"-t", "gost2001", "-f", path}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with("passphrase entry aborted\n")) << r.err;
        EXPECT_FALSE(exists(path));
    }
    const std::string path = dir.file("empty");
    PtyResult r = run_on_pty({program_path("keysmith"), "-t", "gost2001", "-f", path},
                             {{first, "\n"}, {again, "\n"}});
    EXPECT_EQ(r.status, 0) << r.transcript;
    EXPECT_TRUE(oracle_public_line(path, ""));
}

TEST_F(KeyGeneration, OverwriteQuestionOnTerminal) {
    const std::string path = dir.file("id");
    ASSERT_EQ(run_keysmith({"-q", "-t", "gost2001", "-N", "", "-f", path}).status, 0);
    const std::string old_pub = read_file(path + ".pub");
    PtyResult r = run_on_pty({program_path("keysmith"), "-t", "rsa", "-b", "1024", "-f", path},
                             {{"Overwrite (y/n)? ", "y\n"},
                              {"Enter passphrase (empty for no passphrase): ", "tty secret\n"},
                              {"Enter same passphrase again: ", "tty secret\n"}});
    ASSERT_TRUE(r.all_steps_seen) << r.transcript;
    EXPECT_EQ(r.status, 0) << r.transcript;
    EXPECT_NE(read_file(path + ".pub"), old_pub);
    EXPECT_EQ(oracle_public_line(path, "tty secret"), key_part(read_file(path + ".pub")));
}

TEST_F(KeyGeneration, OverwriteQuestion) {
    struct Answer {
        std::string typed;
        bool overwrites;
    };
    const std::vector<Answer> answers = {
        {"y\n", true}, {"Y\n", true}, {"yes\n", true},  // only the first character counts
        {"\n", false}, {"n\n", false}, {"", false},     // "" is the end of input
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE("answer '" + answer.typed + "'");
        const std::string path = dir.file("existing");
        write_file(path, "the old key\n", 0600);
        ::unlink((path + ".pub").c_str());
        RunOptions options;
        // The passphrase lines after the answer must still reach the
        // passphrase prompts.
        options.input = answer.typed + (answer.typed.empty() ? "" : "after answer\nafter answer\n");
        RunResult r = run_keysmith({"-t", "gost2001", "-f", path}, options);
        EXPECT_NE(r.out.find(path + " already exists.\nOverwrite (y/n)? "), std::string::npos);
        if (answer.overwrites) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(oracle_public_line(path, "after answer"), key_part(read_file(path + ".pub")));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(read_file(path), "the old key\n");
            EXPECT_FALSE(exists(path + ".pub"));
        }
    }
}

TEST_F(KeyGeneration, FailedSaveKeepsTheOldKey) {
    const std::string path = dir.file("existing");
    write_file(path, "the old key\n", 0600);
    RunOptions options;
    options.input = "y\n";
    // PEM passphrases must be empty or longer than 4 bytes.
    RunResult r = run_keysmith({"-t", "gost2001", "-f", path, "-N", "abcd"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Saving the key failed: " + path + ".\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("passphrase too short: have 4 bytes, need > 4"), std::string::npos);
    EXPECT_EQ(read_file(path), "the old key\n");
    EXPECT_FALSE(exists(path + ".pub"));

    r = run_keysmith({"-t", "gost2001", "-f", dir.file("missing/dir/key"), "-N", ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Saving the key failed: " + dir.file("missing/dir/key") + ".\n"),
              std::string::npos);
    EXPECT_EQ(r.out.find("Saving the key failed"), std::string::npos);
}

TEST_F(KeyGeneration, DefaultsTypeFileAndComment) {
    // No options at all: a GOST R 34.10-2001 key, offered under the home
    // directory; the typed path replaces the default.
    const std::string path = dir.file("typed");
    RunOptions options;
    options.input = path + "\n\n\n";
    RunResult r = run_keysmith({}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Generating public/private gost2001 key pair.\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err.rfind("Enter file in which to save the key (" + home_dir() +
                              "/.wyrk/id_gost2001): ",
                          0),
              0u)
        << r.err;
    const std::string pub = read_file(path + ".pub");
    EXPECT_EQ(pub.rfind("ssh-gost2001 ", 0), 0u);
    // The default comment names the user and this machine.
    EXPECT_EQ(words_of(pub).back(), std::string(::getpwuid(::getuid())->pw_name) + "@" + this_host());
}

TEST_F(KeyGeneration, PassphraseOptionsAndQuiet) {
    // With -P and -N, -P is the passphrase of the new key; -q prints nothing.
    const std::string path = dir.file("id");
    RunResult r = run_keysmith({"-q", "-t", "gost2001", "-f", path, "-P", "from -P opt", "-N",
                                "from -N opt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(oracle_public_line(path, "from -P opt"), key_part(read_file(path + ".pub")));
}

TEST_F(KeyGeneration, RefusedTypesAndSizes) {
    const std::string path = dir.file("id");
    RunResult r = run_keysmith({"-t", "dsa", "-b", "2048", "-f", path});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "DSA keys must be 1024 bits\n");
    EXPECT_EQ(r.out, "");

    // The curves' sizes, and no others, for ECDSA; below 768 bits only those,
    // and only for the types that take them.
    const std::pair<std::vector<std::string>, std::string> sizes[] = {
        {{"-t", "ecdsa", "-b", "1024"}, "ECDSA keys must be 256, 384 or 521 bits"},
        {{"-t", "ecdsa", "-b", "300"}, "Bits has bad value 300 (too small)"},
        {{"-t", "ed25519", "-b", "384"}, "ED25519 keys must be 256 bits"},
        {{"-t", "rsa", "-b", "256"}, "Bits has bad value 256 (too small)"},
        {{"-b", "521", "-G", dir.file("moduli")}, "Bits has bad value 521 (too small)"},
    };
    for (const auto& [args, message] : sizes) {
        std::vector<std::string> argv = args;
        argv.insert(argv.end(), {"-f", path});
        r = run_keysmith(argv);
        EXPECT_EQ(r.status, 255) << message;
        EXPECT_EQ(r.err, message + "\n");
    }
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(exists(dir.file("moduli")));

    r = run_keysmith({"-t", "RSA", "-f", path});  // type names are case-sensitive
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "unknown key type RSA\n");

    r = run_keysmith({"-t", "ssh-rsa-cert-v00@brenvix.example", "-f", path});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("key_generate: cert keys cannot be generated directly"), std::string::npos);
    EXPECT_FALSE(exists(path));
}

TEST_F(KeyGeneration, DefaultKeyFilePerType) {
    struct Default {
        std::vector<std::string> type;
        std::string file;  // under the home directory; empty: refused
    };
    const std::vector<Default> defaults = {
        {{}, ".wyrk/id_rsa"},
        {{"-t", "rsa1"}, ".wyrk/identity"},
        {{"-t", "rsa"}, ".wyrk/id_rsa"},
        {{"-d"}, ".wyrk/id_dsa"},
        {{"-t", "ssh-gost2001"}, ".wyrk/id_gost2001"},
        {{"-t", "ed25519"}, ".wyrk/id_ed25519"},
        {{"-t", "ecdsa"}, ".wyrk/id_ecdsa"},
        {{"-t", "ssh-dss-cert-v00@brenvix.example"}, ""},
        {{"-t", "nonsense"}, ""},
    };
    for (const auto& d : defaults) {
        std::vector<std::string> args = d.type;
        args.push_back("-l");
        RunResult r = run_keysmith(args);  // the end of input answers the prompt
        EXPECT_EQ(r.status, 1);
        if (d.file.empty())
            EXPECT_EQ(r.err, "bad key type\n");
        else
            EXPECT_EQ(r.err, "Enter file in which the key is (" + home_dir() + "/" + d.file + "): ");
    }
}

}  // namespace
