/*
 * Saves private keys to disk, loads them back and checks what survives, both through the loader
 * here and through other programs that read or write the same files. PEM keys and protocol-1 keys
 * go through the same save and load calls, and the type set in the key decides the format. The
 * tests share a fixture that gives each one a fresh directory and resets logging, because many of
 * them compare the exact text that a refusal leaves on stderr. The rest covers refusals: wrong
 * passphrases, damaged or inconsistent files, open permissions, oversized input and saves that
 * fail part way. Several tests change file owners, so they need to run as root.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include <openssl/pem.h>

#include "ciphers.h"
#include "gost.h"
#include "unique_fd.h"
#include "keyfiles.h"
#include "keyfixtures.h"
#include "keyoracle.h"
#include "keys.h"
#include "keysmithrun.h"
#include "keytext.h"
#include "logcapture.h"
#include "logging.h"
#include "startup.h"
#include "testutil.h"

namespace {

// Hex text instead of raw bytes, so that a failed comparison prints something readable.
std::string blob_hex(const Key& key) {
    Bytes blob = key_to_blob(&key);
    return hex(std::string(blob.begin(), blob.end()));
}

// Has the same numbers as the RSA test key with only the type changed. That is enough for
// key_save_private to write the protocol-1 format, and it lets the tests compare the result with
// ordinary RSA values.
KeyPtr rsa1_key() {
    KeyPtr key = test_rsa_key();
    key->type = KEY_RSA1;
    return key;
}

// A key without a text form gives an empty string, so the test fails in its comparison and not by
// an exception.
std::string public_line(const Key& key) { return key_text(&key).value_or(""); }

// googletest builds a new fixture object for each test, so files never carry over from one test to
// the next.
class KeyFiles : public testing::Test {
protected:
    // Runs once, before the first test of the suite makes a key.
    static void SetUpTestSuite() { crypto_init(); }
    // Runs before each test, so one that raises the level to DEBUG1 does not affect the next. At
    // INFO the debug1 lines stay out of the captured stderr, which the tests compare whole.
    void SetUp() override { log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_AUTH, 1); }
    TempDir dir;
};

// One key type written as PEM. The key comes from a function, so each loop starts with a key of
// its own, and the marker is text that appears in the file only when it is encrypted.
struct PemCase {
    const char* label;
    KeyPtr (*make)();
    const char* encrypted_marker;
};
// RSA and DSA use the traditional form, where encryption shows in a DEK-Info header. GOST and
// Ed25519 use PKCS#8, where the BEGIN line itself says so.
const PemCase pem_cases[] = {
    {"rsa", test_rsa_key, "DEK-Info: AES-128-CBC,"},
    {"dsa", test_dsa_key, "DEK-Info: AES-128-CBC,"},
    {"gost", test_gost_key, "BEGIN ENCRYPTED PRIVATE KEY"},
    {"ed25519", test_ed25519_key, "BEGIN ENCRYPTED PRIVATE KEY"},
};

// The round trip for each type, with and without a passphrase.
TEST_F(KeyFiles, PemSavesAndLoadsBack) {
    for (const auto& c : pem_cases) {
        KeyPtr key = c.make();
        for (std::string passphrase : {"", "a good passphrase"}) {
            SCOPED_TRACE(std::string(c.label) + " '" + passphrase + "'");
            // The passphrase length keeps the two files of a type apart: "rsa0" for the empty one,
            // "rsa17" for the other.
            const std::string path = dir.file(std::string(c.label) + std::to_string(passphrase.size()));
            ASSERT_EQ(key_save_private(key.get(), path.c_str(), passphrase, "ignored"), 1);
            EXPECT_EQ(file_mode(path), 0600u);
            const std::string text = read_file(path);
            // PEM has no place for the comment, so the one passed to the save must not turn up in
            // the file.
            EXPECT_EQ(text.find("ignored"), std::string::npos);
            // Checks both directions at once: the marker must be there with a passphrase and
            // absent without one.
            EXPECT_EQ(text.find(c.encrypted_marker) != std::string::npos, !passphrase.empty());

            std::string comment;
            KeyPtr back = key_load_private(path.c_str(), passphrase, &comment);
            ASSERT_TRUE(back);
            EXPECT_EQ(key_equal(back.get(), key.get()), 1);
            // With no comment stored, the loader gives the file's path in its place.
            EXPECT_EQ(comment, path);
            if (!passphrase.empty()) {
                // An encrypted file must fail with an empty passphrase as well as with a wrong
                // one.
                EXPECT_FALSE(key_load_private(path.c_str(), "", nullptr));
                EXPECT_FALSE(key_load_private(path.c_str(), "a wrong passphrase", nullptr));
            }
        }
    }
}

TEST_F(KeyFiles, PemFilesWrittenHereReadElsewhere) {
    for (const auto& c : pem_cases) {
        KeyPtr key = c.make();
        for (std::string passphrase : {"", "oracle passphrase"}) {
            SCOPED_TRACE(std::string(c.label) + " '" + passphrase + "'");
            // Both passphrases use the same path, so the second save also has to replace an
            // existing file.
            const std::string path = dir.file(c.label);
            ASSERT_EQ(key_save_private(key.get(), path.c_str(), passphrase, ""), 1);
            // The openssl command reads GOST keys only through its engine, so this type gets its
            // own command line and is checked by its public PEM alone.
            if (key->type == KEY_GOST2001) {
                RunResult r = run_program({"openssl", "pkey", "-engine", "gost", "-in", path,
                                           "-passin", "pass:" + passphrase, "-pubout"});
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.out, test_key_public_pem(*key));
            } else {
                // The other types are checked twice: by the public blob that the oracle derives
                // from the file, and by the public key that openssl prints.
                EXPECT_EQ(hex(oracle_public_blob(path, passphrase)), blob_hex(*key));
                RunResult r = run_program({"openssl", "pkey", "-in", path, "-passin",
                                           "pass:" + passphrase, "-pubout"});
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.out, test_key_public_pem(*key));
            }
        }
    }
}

TEST_F(KeyFiles, PemFilesWrittenElsewhereLoadHere) {
    const std::string pw = "foreign passphrase";
    // Python: traditional and PKCS#8 forms, with and without encryption.
    for (const char* name : {"rsa1024.pem", "dsa1024.pem"}) {
        // The script writes four files per key, named after its second argument plus a dot and the
        // tag, such as "rsa1024.pem.pk8-enc". The loop below builds the same names, so tags must
        // be changed in both places.
        RunResult r = run_python(R"(
import sys
from cryptography.hazmat.primitives import serialization as s
key = s.load_pem_private_key(open(sys.argv[1], 'rb').read(), None)
pw = sys.argv[3].encode()
forms = {'trad': (s.PrivateFormat.TraditionalOpenSSL, s.NoEncryption()),
         'trad-enc': (s.PrivateFormat.TraditionalOpenSSL, s.BestAvailableEncryption(pw)),
         'pk8': (s.PrivateFormat.PKCS8, s.NoEncryption()),
         'pk8-enc': (s.PrivateFormat.PKCS8, s.BestAvailableEncryption(pw))}
for tag, (fmt, enc) in forms.items():
    with open(sys.argv[2] + '.' + tag, 'wb') as f:
        f.write(key.private_bytes(s.Encoding.PEM, fmt, enc))
)", {std::string(TEST_DATA_DIR) + "/" + name, dir.file(name), pw});
        ASSERT_EQ(r.status, 0) << r.err;
        KeyPtr expected = test_key_from_pem_file(std::string(TEST_DATA_DIR) + "/" + name);
        for (const char* tag : {"trad", "trad-enc", "pk8", "pk8-enc"}) {
            // The script creates its files with whatever mode the umask leaves. The mode is
            // narrowed to 0600 before loading, because the loader ignores a private key of the
            // calling user that others can read.
            const std::string path = dir.file(name) + "." + tag;
            ::chmod(path.c_str(), 0600);
            // The tag alone tells whether the file needs the passphrase; the plain forms are
            // loaded with an empty one.
            const bool encrypted = std::string(tag).ends_with("-enc");
            KeyPtr key = key_load_private(path.c_str(), encrypted ? pw : "", nullptr);
            ASSERT_TRUE(key) << path;
            EXPECT_EQ(key_equal(key.get(), expected.get()), 1) << path;
        }
    }
    // The openssl command with the engine: a GOST key as encrypted PKCS#8.
    const std::string path = dir.file("gost.pem");
    RunResult r = run_program({"openssl", "pkey", "-engine", "gost", "-in",
                               std::string(TEST_DATA_DIR) + "/gost2001.pem", "-aes-128-cbc",
                               "-passout", "pass:" + pw, "-out", path});
    ASSERT_EQ(r.status, 0) << r.err;
    ::chmod(path.c_str(), 0600);
    KeyPtr key = key_load_private(path.c_str(), pw, nullptr);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->type, KEY_GOST2001);
    EXPECT_EQ(key_equal(key.get(), test_gost_key().get()), 1);
}

// The limit is on both sides here: 4 bytes are refused and 5 are accepted.
TEST_F(KeyFiles, PemPassphraseMustBeEmptyOrLongerThanFourBytes) {
    KeyPtr key = test_dsa_key();
    const std::string path = dir.file("dsa");
    StderrCapture capture;
    EXPECT_EQ(key_save_private(key.get(), path.c_str(), "1234", ""), 0);
    EXPECT_EQ(capture.take(), "passphrase too short: have 4 bytes, need > 4\n");
    // The refusal must come without leaving a file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(key_save_private(key.get(), path.c_str(), "12345", ""), 1);
}

// Calls the PEM reader directly on an open descriptor, which leaves out the permission check on
// the path and lets the test name the type it expects.
TEST_F(KeyFiles, PemReaderChecksTheExpectedType) {
    struct Case {
        const char* file;
        int expected;
        bool loads;
        const char* comment;
    };
    // KEY_UNSPEC accepts whatever type the file holds; any other value must match it. On a
    // mismatch there is no key and the comment stays empty.
    const Case cases[] = {
        {"rsa1024.pem", KEY_RSA, true, "rsa w/o comment"},
        {"rsa1024.pem", KEY_UNSPEC, true, "rsa w/o comment"},
        {"dsa1024.pem", KEY_DSA, true, "dsa w/o comment"},
        {"gost2001.pem", KEY_GOST2001, true, "<no key>"},
        {"ed25519.pem", KEY_ED25519, true, "ed25519 w/o comment"},
        {"ed25519.pem", KEY_GOST2001, false, ""},
        {"rsa1024.pem", KEY_DSA, false, ""},
        {"gost2001.pem", KEY_RSA, false, ""},
    };
    for (const auto& c : cases) {
        const std::string path = std::string(TEST_DATA_DIR) + "/" + c.file;
        std::string comment;
        KeyPtr key = key_load_private_pem(::open(path.c_str(), O_RDONLY), c.expected, "", &comment);
        EXPECT_EQ(key != nullptr, c.loads) << c.file << " " << c.expected;
        EXPECT_EQ(comment, c.comment) << c.file << " " << c.expected;
    }
    // The capture starts only after the table, so it holds the message of this single mismatch.
    StderrCapture capture;
    const std::string rsa = std::string(TEST_DATA_DIR) + "/rsa1024.pem";
    EXPECT_FALSE(key_load_private_pem(::open(rsa.c_str(), O_RDONLY), KEY_DSA, "", nullptr));
    EXPECT_EQ(capture.take(), "PEM_read_PrivateKey: mismatch or unknown EVP_PKEY save_type 6\n");
}

// Key files whose numbers are negative or do not belong together are no
// keys: they would print, list or sign as some other key.
TEST_F(KeyFiles, PemFilesWithInconsistentNumbersAreRefused) {
    // The get0 calls lend pointers that still belong to the keys, so rsa and dsa must live until
    // the PEM texts below are built.
    KeyPtr rsa = test_rsa_key();
    const BIGNUM *n, *e, *d, *p, *q, *dmp1, *dmq1, *iqmp;
    RSA_get0_key(rsa->rsa.get(), &n, &e, &d);
    RSA_get0_factors(rsa->rsa.get(), &p, &q);
    RSA_get0_crt_params(rsa->rsa.get(), &dmp1, &dmq1, &iqmp);
    KeyPtr dsa = test_dsa_key();
    const BIGNUM *dp, *dq, *g, *y, *x;
    DSA_get0_pqg(dsa->dsa.get(), &dp, &dq, &g);
    DSA_get0_key(dsa->dsa.get(), &y, &x);
    // Each altered number is a copy, which leaves the test keys intact. Adding 2 to the modulus
    // keeps it odd, so it is wrong only as a product; adding 1 to the odd exponent makes it even.
    BignumPtr negative_n(BN_dup(n)), n_plus_2(BN_dup(n)), even_e(BN_dup(e)), negative_x(BN_dup(x));
    BN_set_negative(negative_n.get(), 1);
    BN_add_word(n_plus_2.get(), 2);
    BN_add_word(even_e.get(), 1);
    BN_set_negative(negative_x.get(), 1);
    // A generator of order 2 (p - 1) with x = 2 gives y = 1.
    BignumPtr order_two(BN_dup(dp)), two(BN_new()), one(BN_new());
    // Since (p - 1) squared is 1 mod p, the values g = p - 1, x = 2 and y = 1 satisfy y = g^x. The
    // public value check passes for them, and only the check of the generator's order can refuse
    // the key.
    BN_sub_word(order_two.get(), 1);
    BN_set_word(two.get(), 2);
    BN_set_word(one.get(), 1);

    // The reason is matched as the start of the logged explanation, so a bare "RSA" or "DSA"
    // accepts any explanation for that type.
    struct Case {
        const char* name;
        std::string pem;
        const char* reason;  // empty: the file loads
    };
    // The two "as written" rows send the true numbers through the same PEM builder. They must
    // load, which shows that the other rows are refused for the changed number and not for how the
    // file was made.
    const Case cases[] = {
        {"rsa as written", test_pem_of_numbers("RSA", {n, e, d, p, q, dmp1, dmq1, iqmp}), ""},
        {"rsa negative modulus", test_pem_of_numbers("RSA", {negative_n.get(), e, d, p, q, dmp1, dmq1, iqmp}),
         "RSA"},  // the reader's numbers for it are no longer negative, only wrong
        {"rsa modulus not p q", test_pem_of_numbers("RSA", {n_plus_2.get(), e, d, p, q, dmp1, dmq1, iqmp}),
         "RSA modulus is not the product of its primes"},
        {"rsa even exponent", test_pem_of_numbers("RSA", {n, even_e.get(), d, p, q, dmp1, dmq1, iqmp}),
         "RSA public exponent is not odd and above 1"},
        {"dsa as written", test_pem_of_numbers("DSA", {dp, dq, g, y, x}), ""},
        {"dsa public value of another key", test_pem_of_numbers("DSA", {dp, dq, g, g, x}),
         "DSA public value is not g^x mod p"},
        {"dsa generator of order 2",
         test_pem_of_numbers("DSA", {dp, dq, order_two.get(), one.get(), two.get()}),
         "DSA generator does not have the subgroup's order"},
        {"dsa negative private value", test_pem_of_numbers("DSA", {dp, dq, g, y, negative_x.get()}),
         "DSA"},
    };
    StderrCapture capture;
    for (const Case& c : cases) {
        const std::string path = dir.file("key");
        write_file(path, c.pem);
        KeyPtr key = key_load_private(path.c_str(), "", nullptr);
        // Taken in every round, also when the key loads, so that no message is counted against the
        // next case.
        const std::string said = capture.take();
        if (*c.reason == '\0') {
            EXPECT_TRUE(key) << c.name << ": " << said;
            continue;
        }
        EXPECT_FALSE(key) << c.name;
        EXPECT_NE(said.find(std::string("key_load_private_pem: ") + c.reason), std::string::npos)
            << c.name << ": " << said;
        // keysmith shows no key for it either.
        RunResult r = run_keysmith({"-y", "-f", path});
        // A failing status is not enough: nothing may reach stdout, where a caller would take it
        // for a public key.
        EXPECT_NE(r.status, 0) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

// Unlike PEM, this format stores the comment and keeps its public part readable without the
// passphrase.
TEST_F(KeyFiles, ProtocolOneFilesSaveAndLoadBack) {
    KeyPtr key = rsa1_key();
    // A single byte is enough here; the PEM rule of more than 4 bytes does not apply.
    for (std::string passphrase : {"", "p"}) {
        SCOPED_TRACE("'" + passphrase + "'");
        const std::string path = dir.file("identity" + passphrase);
        ASSERT_EQ(key_save_private(key.get(), path.c_str(), passphrase, "me@host"), 1);
        const std::string image = read_file(path);
        ASSERT_GT(image.size(), 34u);
        // The identification is 31 characters, a newline and a NUL, 33 bytes in all. The length is
        // passed explicitly because the string would otherwise end before the NUL.
        EXPECT_EQ(image.substr(0, 33), std::string("SSH PRIVATE KEY FILE FORMAT 1.1\n\0", 33));
        // The byte right after the identification, at offset 33, names the cipher.
        EXPECT_EQ(image[33], passphrase.empty() ? SSH_CIPHER_NONE : SSH_CIPHER_3DES);

        std::string comment;
        KeyPtr back = key_load_private(path.c_str(), passphrase, &comment);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->type, KEY_RSA1);
        EXPECT_EQ(comment, "me@host");
        EXPECT_EQ(key_equal(back.get(), key.get()), 1);
        // The CRT values are complete and consistent.
        EXPECT_EQ(RSA_check_key(back->rsa.get()), 1);
        // The CRT exponents must also equal those of the key that was saved.
        EXPECT_EQ(BN_cmp(RSA_get0_dmp1(back->rsa.get()), RSA_get0_dmp1(key->rsa.get())), 0);
        EXPECT_EQ(BN_cmp(RSA_get0_dmq1(back->rsa.get()), RSA_get0_dmq1(key->rsa.get())), 0);

        // No passphrase is given, yet the public half and the comment must come out of the
        // encrypted file too.
        KeyPtr pub = key_load_public(path.c_str(), &comment);
        ASSERT_TRUE(pub);
        EXPECT_EQ(key_equal(pub.get(), key.get()), 1);
        EXPECT_EQ(comment, "me@host");
    }
}

// At the normal level a wrong passphrase gives no key and no message, so a caller can try one and
// then ask for another.
TEST_F(KeyFiles, WrongProtocolOnePassphraseFailsQuietly) {
    const std::string path = dir.file("identity");
    ASSERT_EQ(key_save_private(rsa1_key().get(), path.c_str(), "right one", ""), 1);
    StderrCapture capture;
    EXPECT_FALSE(key_load_private(path.c_str(), "wrong one", nullptr));
    EXPECT_FALSE(key_load_private(path.c_str(), "", nullptr));
    EXPECT_EQ(capture.take(), "");
    // At DEBUG1 a wrong passphrase is reported, but an empty one still says nothing.
    log_init("test", LOG_LEVEL_DEBUG1, LOG_FACILITY_AUTH, 1);
    EXPECT_FALSE(key_load_private(path.c_str(), "wrong one", nullptr));
    EXPECT_EQ(capture.take(), "debug1: Bad passphrase supplied for key file " + path + ".\n");
    EXPECT_FALSE(key_load_private(path.c_str(), "", nullptr));
    EXPECT_EQ(capture.take(), "");
}

// A damaged or foreign protocol-1 file fails the load like any other bad
// file: cut short anywhere after its identification, or naming a cipher
// that a passphrase cannot key, it gives no key and ends nothing.
TEST_F(KeyFiles, DamagedProtocolOneFilesFailTheLoad) {
    const std::string good = dir.file("good"), bad = dir.file("bad");
    for (const char* passphrase : {"", "a passphrase"}) {
        ASSERT_EQ(key_save_private(rsa1_key().get(), good.c_str(), passphrase, "a comment"), 1);
        const std::string image = read_file(good);
        // The comment closes the public part, and 9 is its length. A file cut before this point
        // cannot give even a public key; after it, only the private load is required to fail.
        const size_t public_end = image.find("a comment") + 9;
        StderrCapture capture;
        // Starts at 33, where the identification is whole but the cipher byte is already missing,
        // and goes up to one byte short of the full file.
        for (size_t len = 33; len < image.size(); len++) {
            write_file(bad, image.substr(0, len));
            EXPECT_FALSE(key_load_private(bad.c_str(), passphrase, nullptr)) << len;
            if (len < public_end) {
                EXPECT_FALSE(key_load_public(bad.c_str(), nullptr)) << len;
            }
        }
        // Only the cipher byte at offset 33 is changed; the rest of the file stays as it was
        // saved.
        for (int cipher : {SSH_CIPHER_BLOWFISH, SSH_CIPHER_DES, 0xff}) {
            std::string foreign = image;
            foreign[33] = static_cast<char>(cipher);
            write_file(bad, foreign);
            EXPECT_FALSE(key_load_private(bad.c_str(), passphrase, nullptr)) << cipher;
        }
        // The messages differ from cut to cut and are dropped; only the failed loads count here.
        capture.take();
    }
}

// Public key blobs carry a GOST key's point alone, read back on CryptoPro A:
// keys on other parameter sets are refused when loaded, from a PEM file or
// from their DER.
TEST_F(KeyFiles, GostKeysOnOtherParameterSetsAreRefused) {
    // The short name goes to openssl when it makes the key, and the long one is expected in the
    // refusal.
    const std::pair<const char*, const char*> sets[] = {
        {"B", "id-GostR3410-2001-CryptoPro-B-ParamSet"},
        {"XA", "id-GostR3410-2001-CryptoPro-XchA-ParamSet"},
    };
    for (const auto& [set, name] : sets) {
        const std::string path = dir.file(std::string("gost_") + set);
        RunResult r = run_program({"openssl", "genpkey", "-engine", "gost", "-algorithm", "gost2001",
                                   "-pkeyopt", std::string("paramset:") + set, "-out", path});
        ASSERT_EQ(r.status, 0) << r.err;
        ::chmod(path.c_str(), 0600);
        const std::string message =
            "unsupported GOST parameter set " + std::string(name) + " (only CryptoPro A)\n";
        StderrCapture capture;
        EXPECT_FALSE(key_load_private(path.c_str(), "", nullptr));
        EXPECT_EQ(capture.take(), message);

        // The second route goes around key_load_private: OpenSSL itself reads the PEM file, and
        // the key's DER and point are handed to gost2001_key_from_der, which must refuse with the
        // same message.
        FilePtr f(std::fopen(path.c_str(), "r"));
        EvpPkeyPtr pk(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
        ASSERT_TRUE(pk);
        const SecureBytes der = gost2001_private_der(pk.get());
        const Bytes point = gost2001_public_octets(pk.get());
        EXPECT_FALSE(gost2001_key_from_der(der, point));
        EXPECT_EQ(capture.take(), message);
    }
}

TEST_F(KeyFiles, OversizedFileIsRefused) {
    const std::string path = dir.file("huge");
    // One byte more than 1 MiB (1048576). The valid identification at the start makes sure that
    // the size, and not an unknown format, is the cause of the refusal.
    std::string image(1048577, '\0');
    image.replace(0, 33, std::string("SSH PRIVATE KEY FILE FORMAT 1.1\n\0", 33));
    write_file(path, image);
    StderrCapture capture;
    EXPECT_FALSE(key_load_private(path.c_str(), "", nullptr));
    EXPECT_EQ(capture.take(), "key file " + path + " too large\n");
}

TEST_F(KeyFiles, OpenFilesOfTheUserAreRefusedWithAWarning) {
    const std::string path = dir.file("id_rsa");
    ASSERT_EQ(key_save_private(test_rsa_key().get(), path.c_str(), "", ""), 1);
    ::chmod(path.c_str(), 0644);
    // The file belongs to the calling user (root here), so the check applies.
    struct stat st;
    // States the precondition: the permission check applies to files owned by the calling user, so
    // the test would prove nothing with another owner.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, ::getuid());
    StderrCapture capture;
    EXPECT_FALSE(key_load_private(path.c_str(), "", nullptr));
    EXPECT_EQ(capture.take(),
              "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
              "@         WARNING: UNPROTECTED PRIVATE KEY FILE!          @\n"
              "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
              "Permissions 0644 for '" + path + "' are too open.\n"
              "It is recommended that your private key files are NOT accessible by others.\n"
              "This private key will be ignored.\n"
              "bad permissions: ignore key: " + path + "\n");
    // Another user's file is not ours to judge.
    ASSERT_EQ(::chown(path.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
    // Same contents and same mode 0644 as before; only the owner differs, and now the key loads
    // without a word.
    EXPECT_TRUE(key_load_private(path.c_str(), "", nullptr));
    EXPECT_EQ(capture.take(), "");
}

TEST_F(KeyFiles, PublicKeyComesFromTheCompanionFile) {
    KeyPtr key = test_gost_key();
    const std::string path = dir.file("id_gost2001");
    ASSERT_EQ(key_save_private(key.get(), path.c_str(), "", ""), 1);
    // A PEM private key alone gives no public key; the loader needs the .pub file next to it.
    EXPECT_FALSE(key_load_public(path.c_str(), nullptr));
    // The key line is preceded by a comment line, an empty line and leading blanks, all of which
    // the reader must skip.
    write_file(path + ".pub", "# a comment line\n\n   \t" + public_line(*key) + " me@host\n");
    std::string comment;
    KeyPtr pub = key_load_public(path.c_str(), &comment);
    ASSERT_TRUE(pub);
    EXPECT_EQ(key_equal(pub.get(), key.get()), 1);
    // The comment returned is the name of the file that was read, not the "me@host" written after
    // the key.
    EXPECT_EQ(comment, path + ".pub");

    // A protocol-1 public key text file.
    KeyPtr rsa1 = rsa1_key();
    // Here the path names the public text file itself, so no companion is involved. The comment is
    // again the path and not "old key".
    const std::string text = dir.file("identity.pub");
    write_file(text, public_line(*rsa1) + " old key\n");
    pub = key_load_public(text.c_str(), &comment);
    ASSERT_TRUE(pub);
    EXPECT_EQ(pub->type, KEY_RSA1);
    EXPECT_EQ(key_equal(pub.get(), rsa1.get()), 1);
    EXPECT_EQ(comment, text);
}

TEST_F(KeyFiles, CertificatesAreNotSaved) {
    // The certificate is never filled in, so the refusal has to rest on the type alone.
    KeyPtr cert = key_new(KEY_RSA_CERT);
    StderrCapture capture;
    EXPECT_EQ(key_save_private(cert.get(), dir.file("cert").c_str(), "", ""), 0);
    EXPECT_EQ(capture.take(), "key_save_private: cannot save key type 4\n");
}

// Saving through a symbolic link must rewrite the file it points to and leave the link in place.
TEST_F(KeyFiles, ReplacedFileKeepsModeOwnerAndLinks) {
    const std::string target = dir.file("real_key");
    write_file(target, "old contents", 0640);
    ASSERT_EQ(::chown(target.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
    const std::string link = dir.file("linked_key");
    std::filesystem::create_symlink(target, link);
    ASSERT_EQ(key_save_private(test_dsa_key().get(), link.c_str(), "", ""), 1);
    // The old mode 0640 loses its group bit and becomes 0600.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // A private key keeps the old mode without its group and other bits.
    EXPECT_EQ(file_mode(target), 0600u);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The file still belongs to the other user, although the calling user wrote the new contents.
    EXPECT_EQ(st.st_uid, unprivileged_uid());
    EXPECT_NE(read_file(target).find("BEGIN DSA PRIVATE KEY"), std::string::npos);
    // Only the key and the link may remain in the directory, so no temporary file was left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);
}

// Covers both formats, protocol 1 and PEM.
TEST_F(KeyFiles, FailedSaveLeavesTheOldFile) {
    for (int type : {KEY_RSA1, KEY_RSA}) {
        const std::string path = dir.file("keep_me");
        write_file(path, "the old key");
        // A file size limit makes the write of the new file fail part way.
        pid_t pid = ::fork();
        ASSERT_NE(pid, -1);
        // The limit is set in a child process, since it would otherwise also stop later writes of
        // the test program.
        if (pid == 0) {
            // Going over the limit raises SIGXFSZ, which by default kills the process. Ignored, it
            // turns into a write error that the save has to handle.
            std::signal(SIGXFSZ, SIG_IGN);
            // 64 bytes are fewer than either key file needs, so the write starts and cannot
            // finish.
            rlimit limit{64, 64};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // The save's result becomes the exit status. _exit skips the destructors, so the child
            // does not remove the directory that the parent still checks.
            KeyPtr key = type == KEY_RSA1 ? rsa1_key() : test_rsa_key();
            ::_exit(key_save_private(key.get(), path.c_str(), "", ""));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        // Status 0 is the save's failure value; a save that went through would give 1.
        EXPECT_EQ(WEXITSTATUS(status), 0) << type;
        EXPECT_EQ(read_file(path), "the old key") << type;
        // The old key must be the only entry, with no half-written file beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1)
            << type;
    }
    StderrCapture capture;
    // Here the save fails at its first step, opening the file, and the message names the path and
    // the reason.
    const std::string missing = dir.file("no/such/dir/key");
    EXPECT_EQ(key_save_private(test_rsa_key().get(), missing.c_str(), "", ""), 0);
    EXPECT_EQ(capture.take(), "open " + missing + " failed: No such file or directory.\n");
}

TEST_F(KeyFiles, RsaPrivateDecryptOpensAChallenge) {
    KeyPtr key = test_rsa_key();
    RSA* rsa = key->rsa.get();
    // The bytes after the first nine are zero. The first byte is not, so the secret keeps its full
    // 32-byte length when it is turned into a number.
    const uint8_t secret[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<uint8_t> sealed(static_cast<size_t>(RSA_size(rsa)));
    ASSERT_GT(RSA_public_encrypt(sizeof secret, secret, sealed.data(), rsa, RSA_PKCS1_PADDING), 0);
    BignumPtr in(BN_bin2bn(sealed.data(), static_cast<int>(sealed.size()), nullptr));
    BignumPtr out = bn_new();
    // The return value is the length of the opened secret, and the secret itself comes back as a
    // number in out.
    EXPECT_EQ(rsa_private_decrypt(out.get(), in.get(), rsa), 32);
    BignumPtr expected(BN_bin2bn(secret, sizeof secret, nullptr));
    EXPECT_EQ(BN_cmp(out.get(), expected.get()), 0);

    StderrCapture capture;
    // This number was not made by encrypting a padded message, so the call must return 0 or less
    // and log the failure, without ending the program.
    BN_set_word(in.get(), 12345);
    EXPECT_LE(rsa_private_decrypt(out.get(), in.get(), rsa), 0);
    EXPECT_EQ(capture.take(), "rsa_private_decrypt() failed\n");
}

}  // namespace
