// Changing passphrases (-p) and comments (-c) of key files and printing the
// public key of a private key file (-y), as a user runs keysmith.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "keyoracle.h"
#include "keysmithrun.h"
#include "ptyrun.h"
#include "testutil.h"

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class KeyEditing : public testing::Test {
protected:
    void SetUp() override { ::umask(022); }

    // A key made by keysmith, with its public key file.
    std::string generate(const std::string& type, const std::string& name,
                         const std::string& passphrase, const std::string& comment) {
        const std::string path = dir.file(name);
        RunResult r = run_keysmith(
            {"-q", "-t", type, "-b", "1024", "-f", path, "-N", passphrase, "-C", comment});
        EXPECT_EQ(r.status, 0) << r.err;
        return path;
    }

    // An RSA key encrypted by the openssl command.
    std::string openssl_encrypted_key(const std::string& name, const std::string& passphrase) {
        const std::string path = dir.file(name);
        RunResult r = run_program({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                   "rsa_keygen_bits:1024", "-aes128", "-pass", "pass:" + passphrase,
                                   "-out", path});
        EXPECT_EQ(r.status, 0) << r.err;
        ::chmod(path.c_str(), 0600);
        return path;
    }

    TempDir dir;
};

TEST_F(KeyEditing, PassphraseChangeOfUnencryptedKeyAsksNoOldPassphrase) {
    const std::string path = generate("gost2001", "gost", "", "c");
    const std::string before = *oracle_public_line(path);
    RunResult r = run_keysmith({"-p", "-f", path, "-N", "new phrase"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // PEM keys have no comment of their own: the loader names the file.
    EXPECT_EQ(r.out, "Key has comment '" + path +
                         "'\nYour identification has been saved with the new passphrase.\n");
    EXPECT_EQ(oracle_public_line(path, "new phrase"), before);
    EXPECT_FALSE(oracle_public_line(path, ""));
    EXPECT_EQ(file_mode(path), 0600u);
}

// Scripts hand both passphrases over in files: the first line of each,
// without its line feed; nothing is asked.
TEST_F(KeyEditing, PassphrasesFromFiles) {
    const std::string path = openssl_encrypted_key("rsa", "@old phrase");
    const std::string before = *oracle_public_line(path, "@old phrase");
    const std::string old_file = dir.file("old"), new_file = dir.file("new");
    write_file(old_file, "@old phrase\n");
    write_file(new_file, "new phrase\nnot part of it\n");
    RunResult r = run_keysmith({"-p", "-f", path, "--old-passphrase-file", old_file,
                                "--new-passphrase-file", new_file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(oracle_public_line(path, "new phrase"), before);

    // A file without a line feed is the passphrase whole; an empty one the
    // empty passphrase.
    write_file(old_file, "new phrase");
    write_file(new_file, "");
    r = run_keysmith({"-p", "-f", path, "--old-passphrase-file", old_file, "--new-passphrase-file", new_file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(oracle_public_line(path, ""), before);

    // A file that cannot be read, or an over-long line, changes nothing.
    const std::string original = read_file(path);
    write_file(new_file, std::string(1024, 'x') + "\n");
    const std::pair<std::string, std::string> refusals[] = {
        {dir.file("absent"), dir.file("absent") + ": No such file or directory\n"},
        {dir.path(), dir.path() + ": Is a directory\n"},
        {new_file, new_file + ": passphrase longer than 1023 bytes\n"},
    };
    for (const auto& [file, message] : refusals) {
        r = run_keysmith({"-p", "-f", path, "--new-passphrase-file", file});
        EXPECT_EQ(r.status, 1) << file;
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(read_file(path), original);
    }
}

TEST_F(KeyEditing, PassphraseChangeTypedOnStandardInput) {
    const std::string path = openssl_encrypted_key("rsa", "old phrase");
    const std::string before = *oracle_public_line(path, "old phrase");
    RunOptions options;
    options.input = "old phrase\nnew phrase\nnew phrase\n";
    RunResult r = run_keysmith({"-p", "-f", path}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "Enter old passphrase: Enter new passphrase (empty for no passphrase): "
              "Enter same passphrase again: ");
    EXPECT_EQ(oracle_public_line(path, "new phrase"), before);
}

TEST_F(KeyEditing, PassphraseChangeRefusals) {
    const std::string path = openssl_encrypted_key("rsa", "old phrase");
    const std::string original = read_file(path);
    struct Refusal {
        std::vector<std::string> args;
        std::string input;
        std::string message;
        bool on_stderr = false;  // else the message ends standard output
    };
    const std::vector<Refusal> refusals = {
        {{"-P", "wrong phrase"}, "", path + ": incorrect passphrase\n", true},
        {{}, "wrong phrase\n", path + ": incorrect passphrase\n", true},
        // Different new entries end the run after one attempt.
        {{}, "old phrase\nnew one\nnew two\nnew one\nnew one\n",
         "Pass phrases do not match.  Try again.\n"},
        {{"-P", "old phrase", "-N", "abcd"}, "", "Saving the key failed: " + path + ".\n", true},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.message);
        std::vector<std::string> args = {"-p", "-f", path};
        args.insert(args.end(), refusal.args.begin(), refusal.args.end());
        RunOptions options;
        options.input = refusal.input;
        RunResult r = run_keysmith(args, options);
        EXPECT_EQ(r.status, 1);
        const std::string& stream = refusal.on_stderr ? r.err : r.out;
        EXPECT_EQ(stream.substr(stream.size() - std::min(stream.size(), refusal.message.size())),
                  refusal.message);
        EXPECT_EQ(read_file(path), original);
    }
}

// Ending the input at a passphrase prompt of -p changes nothing: above all
// it does not take the encryption off the key.
TEST_F(KeyEditing, EndOfInputAtAPassphrasePromptChangesNothing) {
    const std::string path = openssl_encrypted_key("rsa", "old phrase");
    const std::string original = read_file(path);
    const std::string first = "Enter new passphrase (empty for no passphrase): ";
    const std::vector<std::vector<PtyStep>> dialogues = {
        {{"Enter old passphrase: ", "\x04"}},
        {{"Enter old passphrase: ", "old phrase\n"}, {first, "\x04"}},
        {{"Enter old passphrase: ", "old phrase\n"}, {first, "\n"}, {"Enter same passphrase again: ", "\x04"}},
    };
    for (const auto& steps : dialogues) {
        SCOPED_TRACE(steps.size());
        PtyResult r = run_on_pty({program_path("keysmith"), "-p", "-f", path}, steps);
        EXPECT_EQ(r.status, 1) << r.transcript;
        EXPECT_NE(r.transcript.find("passphrase entry aborted"), std::string::npos) << r.transcript;
        EXPECT_EQ(r.transcript.find("saved with the new passphrase"), std::string::npos) << r.transcript;
        EXPECT_EQ(read_file(path), original);
    }
    for (const std::string input : {"old phrase\n", "old phrase\n\n"}) {
        RunOptions options;
        options.input = input;
        RunResult r = run_keysmith({"-p", "-f", path}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with("passphrase entry aborted\n")) << r.err;
        EXPECT_EQ(read_file(path), original);
    }
}

// A key file that cannot be read, or a directory, is reported with the
// system error before any passphrase is asked for, not as a bad passphrase.
TEST_F(KeyEditing, UnreadableKeyFileIsReportedBeforeAnyPrompt) {
    const std::string key = openssl_encrypted_key("rsa", "old phrase");
    const std::string folder = dir.file("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ::chmod(dir.path().c_str(), 0755);
    const uid_t nobody = unprivileged_uid();
    for (const char* op : {"-p", "-c", "-y"}) {
        SCOPED_TRACE(op);
        RunOptions as_nobody;
        as_nobody.uid = nobody;
        as_nobody.gid = unprivileged_gid();
        as_nobody.input = "old phrase\nnew\nnew\n";
        RunResult r = run_keysmith({op, "-f", key}, as_nobody);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, key + ": Permission denied\n");
        EXPECT_EQ(r.out, "");

        RunOptions options;
        options.input = "old phrase\nnew\nnew\n";
        r = run_keysmith({op, "-f", folder}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, folder + ": Is a directory\n");
        EXPECT_EQ(r.out, "");
    }
    // The CA key of certificate signing too.
    write_file(dir.file("id.pub"), *oracle_public_line(key, "old phrase") + " c\n", 0644);
    RunResult r = run_keysmith({"-s", dir.file("missing"), "-I", "x", dir.file("id.pub")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir.file("missing") + ": No such file or directory\n");
    EXPECT_FALSE(::access(dir.file("id-cert.pub").c_str(), F_OK) == 0);
}

// A damaged or foreign protocol-1 key file is "load failed", not the end of
// the program.
TEST_F(KeyEditing, DamagedProtocolOneFileFailsTheLoad) {
    const std::string path = generate("rsa1", "identity", "", "c");
    const std::string image = read_file(path);
    std::string blowfish = image;
    blowfish[33] = 6;
    for (const std::string& damaged : {blowfish, image.substr(0, 339), image.substr(0, 100)}) {
        write_file(path, damaged);
        RunOptions options;
        options.input = "\n";
        RunResult r = run_keysmith({"-y", "-f", path}, options);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(r.err.ends_with("load failed\n")) << r.err;
    }
}

// Comments are shown in the visible-text encoding; a new comment holding a
// line feed or carriage return, which would break the one-line public key
// file, is refused before anything is written.
TEST_F(KeyEditing, CommentsAreShownVisiblyAndNewOnesStayOneLine) {
    const std::string path = generate("rsa1", "identity", "", "esc\x1b[31mred");
    RunResult r = run_keysmith({"-l", "-f", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" esc\\033[31mred (RSA1)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    r = run_keysmith({"-l", "-f", path + ".pub"});
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    r = run_keysmith({"-p", "-f", path, "-N", ""});
    EXPECT_NE(r.out.find("Key has comment 'esc\\033[31mred'"), std::string::npos) << r.out;

    const std::string key = read_file(path), pub = read_file(path + ".pub");
    const std::string refused = "Comments cannot contain a line feed or carriage return.\n";
    for (const char* comment : {"two\nlines", "carriage\rreturn"}) {
        r = run_keysmith({"-q", "-t", "rsa", "-b", "1024", "-N", "", "-C", comment, "-f", dir.file("new")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refused);
        EXPECT_FALSE(::access(dir.file("new").c_str(), F_OK) == 0);
        r = run_keysmith({"-c", "-f", path, "-C", comment});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refused);
    }
    RunOptions options;
    options.input = "typed\rcomment\n";
    r = run_keysmith({"-c", "-f", path}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refused);
    EXPECT_EQ(read_file(path), key);
    EXPECT_EQ(read_file(path + ".pub"), pub);
}

TEST_F(KeyEditing, ProtocolOneKeysKeepTheirComment) {
    const std::string path = generate("rsa1", "identity", "rsa1 phrase", "first comment");
    RunResult r = run_keysmith({"-p", "-f", path, "-P", "rsa1 phrase", "-N", "other phrase"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Key has comment 'first comment'\n", 0), 0u) << r.out;

    // The comment lives in the private key file: -c changes it there and
    // rewrites the public key file.
    RunOptions options;
    options.input = "other phrase\nsecond comment\n";
    r = run_keysmith({"-c", "-f", path}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Key now has comment 'first comment'\nEnter new comment: "
              "The comment in your key file has been changed.\n");
    const std::string pub = read_file(path + ".pub");
    EXPECT_EQ(pub.substr(pub.size() - 16), " second comment\n");
    r = run_keysmith({"-l", "-f", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" second comment (RSA1)\n"), std::string::npos) << r.out;

    r = run_keysmith({"-c", "-f", path, "-P", "other phrase", "-C", "third"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Key now has comment 'second comment'\n", 0), 0u);
}

TEST_F(KeyEditing, CommentChangeRefusedForOtherTypes) {
    const std::string path = generate("dsa", "dsa", "", "dsa comment");
    const std::string key = read_file(path), pub = read_file(path + ".pub");
    RunResult r = run_keysmith({"-c", "-f", path, "-C", "new"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Comments are only supported for RSA1 keys.\n");
    EXPECT_EQ(read_file(path), key);
    EXPECT_EQ(read_file(path + ".pub"), pub);
}

TEST_F(KeyEditing, PublicKeyOfEncryptedPrivateKey) {
    const std::string path = openssl_encrypted_key("rsa", "the phrase");
    RunOptions options;
    options.input = "the phrase\n";
    RunResult r = run_keysmith({"-y", "-f", path}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.err, "Enter passphrase: "), 1u) << r.err;
    EXPECT_EQ(r.out, *oracle_public_line(path, "the phrase") + "\n");

    r = run_keysmith({"-y", "-f", path, "-P", "the phrase"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, *oracle_public_line(path, "the phrase") + "\n");

    r = run_keysmith({"-y", "-f", path, "-P", "not the phrase"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, path + ": incorrect passphrase\n");
    EXPECT_EQ(r.out, "");
}

// A key file in another tool's private key format, and a passphrase that
// does not open an encrypted one, are told apart, with the file's name; the
// foreign file is not asked a passphrase for.
TEST_F(KeyEditing, LoadFailuresSayWhatWentWrong) {
    const std::string foreign = dir.file("foreign");
    write_file(foreign, "-----BEGIN OTHER TOOL PRIVATE KEY-----\nb3RoZXIgdG9vbA==\n"
                        "-----END OTHER TOOL PRIVATE KEY-----\n");
    const std::string encrypted = openssl_encrypted_key("rsa", "the phrase");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-y", "-f", foreign}, foreign + ": unsupported key format\n"},
        {{"-p", "-f", foreign}, foreign + ": unsupported key format\n"},
        {{"-l", "-f", foreign}, foreign + ": unsupported key format\n"},
        {{"-y", "-f", encrypted, "-P", "wrong"}, encrypted + ": incorrect passphrase\n"},
        {{"-p", "-f", encrypted, "-P", "wrong", "-N", "new phrase"}, encrypted + ": incorrect passphrase\n"},
    };
    for (const Case& c : cases) {
        RunResult r = run_keysmith(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[2];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
}

TEST_F(KeyEditing, MissingKeyFile) {
    const std::string path = dir.file("absent");
    for (const char* op : {"-p", "-c", "-y", "-l"}) {
        RunResult r = run_keysmith({op, "-f", path});
        EXPECT_EQ(r.status, 1) << op;
        EXPECT_EQ(r.err, path + ": No such file or directory\n") << op;
    }
}

}  // namespace
