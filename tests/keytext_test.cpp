/*
 * Checks the text form of public keys in both directions: keys are written to a line, compared
 * with lines built by other means, and read back. Fixture keys go through key_write into a memory
 * stream, and the resulting text, whole or damaged, goes to key_read or key_text_scan. Reading
 * moves a cursor through the caller's text, so the tests look at where the cursor stands as well
 * as at the return value. Refusals are told apart by the log, which the fixture opens to its most
 * detailed level.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <openssl/bn.h>

#include "base64.h"
#include "certificates.h"
#include "keyfixtures.h"
#include "keyoracle.h"
#include "keys.h"
#include "keytext.h"
#include "logcapture.h"
#include "logging.h"
#include "testutil.h"

namespace {

// Some reasons key_read gives are logged only at debug3, so the level is raised for these tests.
// The log settings outlive a test, hence TearDown puts the info level back for whatever runs next
// in the same process.
class KeyText : public testing::Test {
protected:
    void SetUp() override { log_init("test", LOG_LEVEL_DEBUG3, LOG_FACILITY_USER, 1); }
    void TearDown() override { log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_USER, 1); }
};

// What key_write prints, with its result.
std::string written(const Key* key, int* result = nullptr) {
    char* text = nullptr;
    size_t size = 0;
    // The stream allocates and grows the buffer itself; text and size are certain to be up to date
    // only after a flush or close, so fclose has to come before they are read. The buffer then
    // belongs to the caller and is released with free.
    FILE* out = ::open_memstream(&text, &size);
    const int r = key_write(key, out);
    std::fclose(out);
    std::string s(text, size);
    std::free(text);
    if (result) *result = r;
    return s;
}

std::string base64_of(const std::string& bytes) {
    // Base64 turns each started group of 3 bytes into 4 characters, so 2n + 4 leaves room to spare
    // with a terminator too: 1 byte needs 4 + 1 of the 6 available, 4 bytes need 8 + 1 of 12. The
    // resize below cuts the text to the length really written.
    std::string text(2 * bytes.size() + 4, '\0');
    int n = b64_ntop({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, text);
    text.resize(n);
    return text;
}

TEST_F(KeyText, WrittenLinesMatchAnIndependentWriter) {
    const auto rsa_line = oracle_public_line(TEST_DATA_DIR "/rsa1024.pem");
    const auto dsa_line = oracle_public_line(TEST_DATA_DIR "/dsa1024.pem");
    ASSERT_TRUE(rsa_line && dsa_line);
    EXPECT_EQ(written(test_rsa_key().get()), *rsa_line);
    EXPECT_EQ(key_text(test_rsa_key().get()), *rsa_line);
    EXPECT_EQ(written(test_dsa_key().get()), *dsa_line);
    KeyPtr gost = test_gost_key();
    // This line is put together from the key's own blob, so it checks the type name and the
    // encoding around the blob, not the bytes inside it.
    EXPECT_EQ(written(gost.get()), "ssh-gost2001 " + base64_of(test_key_blob(*gost)));
}

TEST_F(KeyText, EveryProtocolTwoKeyReadsBack) {
    // The list holds functions rather than keys, so each round builds its own original.
    for (KeyPtr (*make)() : {test_rsa_key, test_dsa_key, test_gost_key}) {
        KeyPtr original = make();
        const std::string line = written(original.get()) + " user@host";
        // Each line is read twice: into a key that accepts whichever type comes, and into one that
        // already demands the right type. Both must end with the same type and the same key.
        for (int expected : {static_cast<int>(KEY_UNSPEC), static_cast<int>(original->type)}) {
            KeyPtr read = key_new(expected);
            const char* cp = line.c_str();
            ASSERT_EQ(key_read(read.get(), &cp), 1) << line;
            EXPECT_EQ(read->type, original->type);
            EXPECT_EQ(key_equal(read.get(), original.get()), 1);
            // The cursor stands on the blank before the comment.
            EXPECT_STREQ(cp, " user@host");
        }
    }
}

TEST_F(KeyText, CursorStopsAtTheEndOfTheBase64Word) {
    // Two blanks and a tab between the type name and the base64 word are skipped, and a tab ends
    // the word just as a blank does. The tab itself is not consumed.
    const std::string line = "ssh-rsa  \t" + base64_of(test_key_blob(*test_rsa_key())) + "\tcomment";
    KeyPtr key = key_new(KEY_UNSPEC);
    const char* cp = line.c_str();
    ASSERT_EQ(key_read(key.get(), &cp), 1);
    EXPECT_STREQ(cp, "\tcomment");
}

TEST_F(KeyText, RejectedLinesSayWhy) {
    const std::string rsa64 = base64_of(test_key_blob(*test_rsa_key()));
    // The rows follow the order in which a line is taken apart. The type name must be ended by a
    // blank, so a tab alone is "missing whitespace", although a tab may follow that blank. Names
    // are case-sensitive. "AAAA" is valid base64 but decodes to three zero bytes, too few for the
    // 4-byte length that starts a blob, so it fails one step later than "AAA*". The rows with
    // "encoding error" carry a sound blob whose type differs from the name in front of it.
    const struct {
        int expected;
        std::string line, log;
    } cases[] = {
        {KEY_UNSPEC, "ssh-rsa\t" + rsa64, "debug3: key_read: missing whitespace\n"},
        {KEY_UNSPEC, "ssh-foo " + rsa64, "debug3: key_read: missing keytype\n"},
        {KEY_UNSPEC, "SSH-RSA " + rsa64, "debug3: key_read: missing keytype\n"},
        {KEY_UNSPEC, "ssh-rsa ", "debug3: key_read: short string\n"},
        {KEY_DSA, "ssh-rsa " + rsa64, "debug3: key_read: type mismatch\n"},
        {KEY_UNSPEC, "ssh-dss " + rsa64, "key_read: type mismatch: encoding error\n"},
        {KEY_UNSPEC, "ssh-rsa AAA*", "key_read: uudecode AAA* failed\n"},
        {KEY_UNSPEC, "ssh-rsa AAAA",
         "key_from_blob: can't read key type\nkey_read: key_from_blob AAAA failed\n"},
        {KEY_UNSPEC, "ssh-rsa " + base64_of(test_key_blob(*test_dsa_key())),
         "key_read: type mismatch: encoding error\n"},
    };
    for (const auto& c : cases) {
        KeyPtr key = key_new(c.expected);
        const char* cp = c.line.c_str();
        StderrCapture capture;
        EXPECT_EQ(key_read(key.get(), &cp), -1) << c.line;
        // The reason is the last line logged.
        EXPECT_TRUE(capture.take().ends_with(c.log)) << c.line;
        // Both sides are char pointers, so this compares addresses: after a failure the cursor
        // must not have moved, and a caller can try the same text in another way.
        EXPECT_EQ(cp, c.line.c_str());
    }
}

// Text that the scan takes is what key_read takes without a word and what
// key_write writes back; everything else is left to key_read.
TEST_F(KeyText, ScanTakesOnlyCanonicalNumberKeys) {
    for (const KeyPtr& key : {test_rsa_key(), test_dsa_key()}) {
        const std::string line = written(key.get());
        const std::string text = line + " comment";
        const auto scan = key_text_scan(text);
        ASSERT_TRUE(scan) << line;
        EXPECT_EQ(scan->type, key->type);
        // The scanned form is written directly from the scan result, without building a key, and
        // must equal what key_write gave for the real key.
        char* back = nullptr;
        size_t size = 0;
        FILE* out = ::open_memstream(&back, &size);
        key_write_scanned(*scan, out);
        std::fclose(out);
        EXPECT_EQ(std::string(back, size), line);
        std::free(back);
        EXPECT_EQ(std::string(scan->end), " comment");
        EXPECT_TRUE(scan->as_written);
        // Other blanks after the type name are taken, and written as one.
        const size_t blank = line.find(' ');
        for (const char* spacing : {"  ", " \t"}) {
            // The respaced line is a temporary that is gone after this statement, so only the
            // as_written flag is looked at afterwards. The flag is false because writing the key
            // would give one blank and hence a different text.
            const auto spaced = key_text_scan(std::string(line).replace(blank, 1, spacing));
            ASSERT_TRUE(spaced) << spacing;
            EXPECT_FALSE(spaced->as_written) << spacing;
        }
    }
    const std::string blob = test_key_blob(*test_rsa_key());
    // e = 65537 stands at bytes 11..17 of the blob: 4-byte length 3, 01 00 01.
    std::string padded_e = blob;
    // Seven bytes become eight: length 4, then 00 01 00 01, which is still 65537. Offset 11 is the
    // 4-byte length of the type name plus the 7 letters of "ssh-rsa". The explicit count of 8 is
    // needed because the literal contains zero bytes, at which a plain C string would end.
    padded_e.replace(11, 7, std::string("\0\0\0\x04\0\x01\0\x01", 8));
    // In "Zh==" the two letters carry 12 bits for one byte; h is 33, binary 100001, so its last
    // four bits are not zero. Encoding that byte again gives "Zg==", which is why such text cannot
    // count as canonical.
    const std::string not_scanned[] = {
        "rsa " + base64_of(blob),                       // the short name
        "ssh-rsa " + base64_of(blob + "\x01"),          // a byte left over
        "ssh-rsa " + base64_of(padded_e),               // a needless leading zero
        "ssh-rsa " + base64_of(blob) + "\r",            // white space that decoding skips
        "ssh-rsa " + base64_of(blob).insert(8, "\n"),
        "ssh-rsa " + base64_of(blob.substr(0, blob.size() - 1)),  // cut short
        "ssh-dss " + base64_of(blob),                   // another type's blob
        "ssh-rsa AAA*",
        "ssh-rsa Zh==",                                 // unused bits set
        written(test_gost_key().get()),
        written(test_ed25519_key().get()),
        "2048 65537 12345",
    };
    for (const std::string& line : not_scanned) {
        StderrCapture capture;
        EXPECT_FALSE(key_text_scan(line)) << line;
        // The scan must decline in silence, since key_read gets the same line afterwards and is
        // the one to log a reason.
        EXPECT_EQ(capture.take(), "") << line;
    }
    // The padded exponent reads (and writes back without its zero).
    const std::string padded = "ssh-rsa " + base64_of(padded_e);
    // Being declined by the scan does not make a key invalid: the check that stands for key_read
    // still accepts the padded exponent.
    const char* cp = padded.c_str();
    EXPECT_EQ(key_read_check(KEY_UNSPEC, &cp), 1);
}

// An unspecified key takes on a type once the type name is recognised, before the base64 word is
// decoded. The broken line therefore fails but leaves KEY_RSA behind; after that a good DSA line
// is refused and a good RSA line is accepted by the same key object.
TEST_F(KeyText, UnspecifiedKeyKeepsTheTypeItWasOffered) {
    const std::string dsa_line = written(test_dsa_key().get());
    const std::string rsa_line = written(test_rsa_key().get());
    KeyPtr key = key_new(KEY_UNSPEC);
    const std::string broken = "ssh-rsa AAA*";
    const char* cp = broken.c_str();
    EXPECT_EQ(key_read(key.get(), &cp), -1);
    EXPECT_EQ(key->type, KEY_RSA);
    cp = dsa_line.c_str();
    EXPECT_EQ(key_read(key.get(), &cp), -1);
    cp = rsa_line.c_str();
    EXPECT_EQ(key_read(key.get(), &cp), 1);
}

TEST_F(KeyText, ProtocolOneForm) {
    KeyPtr rsa = test_rsa_key();
    KeyPtr rsa1 = key_new(KEY_RSA1);
    // RSA_set0_key takes ownership of the numbers it is given, while RSA_get0_n and RSA_get0_e
    // only lend them. Without BN_dup both keys would free the same numbers. The null private
    // exponent leaves this a public key.
    RSA_set0_key(rsa1->rsa.get(), BN_dup(RSA_get0_n(rsa->rsa.get())),
                 BN_dup(RSA_get0_e(rsa->rsa.get())), nullptr);
    // BN_bn2dec allocates its result, which must go back through OPENSSL_free once it has been
    // copied.
    char* n_text = BN_bn2dec(RSA_get0_n(rsa->rsa.get()));
    const std::string n = n_text;
    OPENSSL_free(n_text);
    // The protocol one form has no type name: it is the bit count, the exponent and the modulus,
    // all in decimal.
    const std::string line = "1024 65537 " + n;
    EXPECT_EQ(written(rsa1.get()), line);

    KeyPtr read = key_new(KEY_RSA1);
    std::string with_comment = line + " comment";
    const char* cp = with_comment.c_str();
    ASSERT_EQ(key_read(read.get(), &cp), 1);
    EXPECT_STREQ(cp, " comment");
    EXPECT_EQ(key_equal(read.get(), rsa1.get()), 1);

    // In turn: a bit count that is off by one, a leading blank, a bit count of zero, a line
    // without a modulus, and an exponent that is not a number.
    for (const std::string& bad : {"1023 65537 " + n, " 1024 65537 " + n, "0 65537 " + n,
                                   std::string("1024 65537"), "1024 x " + n}) {
        KeyPtr key = key_new(KEY_RSA1);
        cp = bad.c_str();
        StderrCapture capture;
        EXPECT_EQ(key_read(key.get(), &cp), -1) << bad;
        // Only the wrong bit count has its message checked; for the other lines the return value
        // is enough.
        if (bad.starts_with("1023")) {
            EXPECT_EQ(capture.take(),
                      "key_read: claimed key size 1023 does not match actual 1024\n");
        }
    }
}

TEST_F(KeyText, NothingToWrite) {
    // Starting from -1 shows that the first 0 was set by key_write. Having nothing to write is
    // thus reported through the result and the empty text.
    int result = -1;
    KeyPtr unspec = key_new(KEY_UNSPEC);
    EXPECT_EQ(written(unspec.get(), &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(key_text(unspec.get()));
    KeyPtr empty_gost = key_new(KEY_GOST2001);
    EXPECT_EQ(written(empty_gost.get(), &result), "");
    EXPECT_EQ(result, 0);

    KeyPtr cert = key_from_private(test_rsa_key().get());
    // This makes the key a certificate that nobody has signed, so there is no blob to print.
    // Dropping the cert part afterwards reaches the other message, and the second take returns
    // only what was logged since the first.
    ASSERT_EQ(key_to_certified(cert.get()), 0);
    StderrCapture capture;
    EXPECT_EQ(written(cert.get(), &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(capture.take(), "key_write: no signed certificate blob\n");
    cert->cert.reset();
    EXPECT_EQ(written(cert.get(), &result), "");
    EXPECT_EQ(capture.take(), "key_write: no cert data\n");
}

TEST_F(KeyText, ImpossibleExpectedTypeIsFatal) {
    KeyPtr key = key_new(KEY_RSA);
    // One past KEY_UNSPEC is a value that no key_new call in these tests uses; key_read must stop
    // with a fatal error rather than return -1 as it does for bad text.
    key->type = static_cast<KeyType>(KEY_UNSPEC + 1);
    const char* cp = "ssh-rsa AAAA";
    EXPECT_FALSE(run_recoverable([&] { key_read(key.get(), &cp); }));
    // The key still holds RSA contents, so its type is set right again before the KeyPtr releases
    // it.
    key->type = KEY_RSA;
}

}  // namespace
