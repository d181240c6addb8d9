// Fingerprints of key files (-l, -B, with random art above INFO) for single
// keys and for files of many keys with options fields and comments, checked
// against digests and renderings computed independently from the blobs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyoracle.h"
#include "keysmithrun.h"
#include "oracle.h"
#include "testutil.h"

namespace {

struct FixedKey {
    std::string pem;  // in tests/data
    std::string label;
    unsigned bits;
};

const FixedKey RSA{"rsa1024.pem", "RSA", 1024};
const FixedKey DSA{"dsa1024.pem", "DSA", 1024};
const FixedKey GOST{"gost2001.pem", "GOST2001", 512};

std::string public_line(const FixedKey& key) {
    return *oracle_public_line(std::string(TEST_DATA_DIR) + "/" + key.pem);
}

OracleFingerprint md5_of(const FixedKey& key) {
    return oracle_fingerprint("md5", oracle_line_blob(public_line(key)), key.label, key.bits);
}

OracleFingerprint sha1_of(const FixedKey& key) {
    return oracle_fingerprint("sha1", oracle_line_blob(public_line(key)), key.label, key.bits);
}

std::string expected_line(const FixedKey& key, const std::string& fp, const std::string& comment) {
    return std::to_string(key.bits) + " " + fp + " " + comment + " (" + key.label + ")\n";
}

TEST(KeyFingerprints, SingleKeyFiles) {
    TempDir dir;
    for (const FixedKey& key : {RSA, DSA, GOST}) {
        SCOPED_TRACE(key.label);
        const std::string path = dir.file(key.label + ".pub");
        write_file(path, public_line(key) + " the comment\n", 0644);
        // A key read from text is named by the file it came from.
        RunResult r = run_keysmith({"-l", "-f", path});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected_line(key, md5_of(key).hex, path));

        // -B wins over -l.
        r = run_keysmith({"-l", "-B", "-f", path});
        EXPECT_EQ(r.out, expected_line(key, sha1_of(key).bubblebabble, path));

        // Above INFO the random art of the MD5 digest follows.
        r = run_keysmith({"-B", "-v", "-f", path});
        EXPECT_EQ(r.out, expected_line(key, sha1_of(key).bubblebabble, path) + md5_of(key).randomart +
                             "\n");
    }
}

// The second field of puttygen's "-l -E sha256" line for a public key file.
std::string puttygen_sha256(const std::string& path) {
    const RunResult r = run_program({"puttygen", "-l", "-E", "sha256", path});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> fields = words_of(r.out);
    return fields.size() >= 3 ? fields[2] : "";
}

// -E sha256 shows "SHA256:" and unpadded Base64, the same fingerprint that
// puttygen shows for the key, and draws the random art of that digest.
TEST(KeyFingerprints, Sha256AgreesWithPuttygen) {
    TempDir dir;
    for (const FixedKey& key : {RSA, DSA}) {
        SCOPED_TRACE(key.label);
        const std::string path = dir.file(key.label + ".pub");
        write_file(path, public_line(key) + " the comment\n", 0644);
        const OracleFingerprint sha256 =
            oracle_fingerprint("sha256", oracle_line_blob(public_line(key)), key.label, key.bits);
        RunResult r = run_keysmith({"-l", "-E", "sha256", "-f", path});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected_line(key, puttygen_sha256(path), path));
        r = run_keysmith({"-E", "sha256", "-l", "-v", "-f", path});
        EXPECT_EQ(r.out, expected_line(key, sha256.base64, path) + sha256.randomart + "\n");
        // md5 is the default, and may be named.
        r = run_keysmith({"-E", "md5", "-l", "-f", path});
        EXPECT_EQ(r.out, expected_line(key, md5_of(key).hex, path));
    }
    const RunResult r = run_keysmith({"-E", "sha1", "-l", "-f", dir.file("RSA.pub")});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Invalid hash algorithm \"sha1\"\n");
}

TEST(KeyFingerprints, RandomArtHeaderOfGostKeys) {
    TempDir dir;
    const std::string path = dir.file("gost.pub");
    write_file(path, public_line(GOST) + "\n", 0644);
    RunResult r = run_keysmith({"-l", "-v", "-v", "-v", "-v", "-v", "-f", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n+--[GOST2001  51--+\n"), std::string::npos) << r.out;
}

TEST(KeyFingerprints, PrivateKeyFileUsesItsPublicCompanion) {
    TempDir dir;
    const std::string path = dir.file("id_rsa");
    write_file(path, read_file(std::string(TEST_DATA_DIR) + "/" + RSA.pem), 0600);
    write_file(path + ".pub", public_line(RSA) + " x\n", 0644);
    RunResult r = run_keysmith({"-l", "-f", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected_line(RSA, md5_of(RSA).hex, path + ".pub"));
}

TEST(KeyFingerprints, FileOfManyKeys) {
    TempDir dir;
    const std::string path = dir.file("authorized_keys");
    const std::string too_long = "from=\"" + std::string(20000, 'h') + "\" " + public_line(RSA);
    const std::string text =
        "# keys of the team\n"
        "\n"
        "command=\"echo \\\"a b\\\"\",no-pty " + public_line(RSA) + " alice@work\n" +
        too_long + "\n" +
        "   from=\"*.example.org\" " + public_line(DSA) + "\n" +
        "no-pty,no-agent-forwarding\t" + public_line(GOST) + "  carol  phone \n" +
        "no-pty not a key at all\n" +
        "environment=\"A=1 2\n";  // ends inside the options field
    write_file(path, text, 0644);
    RunResult r = run_keysmith({"-l", "-f", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected_line(RSA, md5_of(RSA).hex, "alice@work") +
                         // Without trailing text the options field stands in.
                         expected_line(DSA, md5_of(DSA).hex, "from=\"*.example.org\"") +
                         expected_line(GOST, md5_of(GOST).hex, "carol  phone "));
    EXPECT_EQ(r.err, "line 4 too long: " + too_long.substr(0, 40) + "...\n");

    r = run_keysmith({"-B", "-v", "-f", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected_line(RSA, sha1_of(RSA).bubblebabble, "alice@work") +
                         md5_of(RSA).randomart + "\n" +
                         expected_line(DSA, sha1_of(DSA).bubblebabble, "from=\"*.example.org\"") +
                         md5_of(DSA).randomart + "\n" +
                         expected_line(GOST, sha1_of(GOST).bubblebabble, "carol  phone ") +
                         md5_of(GOST).randomart + "\n");
}

// A file of many keys larger than any key file lists without an error line
// from the key file loaders that look at it first.
TEST(KeyFingerprints, FileOfManyKeysBeyondTheKeyFileSize) {
    TempDir dir;
    const std::string path = dir.file("known_hosts");
    const std::string key = public_line(RSA);
    std::string text;
    size_t lines = 0;
    for (; text.size() <= 1024 * 1024; ++lines)
        text += "host" + std::to_string(lines) + " " + key + "\n";
    write_file(path, text, 0644);
    const RunResult r = run_keysmith({"-l", "-f", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines_of(r.out).size(), lines);
    EXPECT_EQ(lines_of(r.out).back() + "\n",
              expected_line(RSA, md5_of(RSA).hex, "host" + std::to_string(lines - 1)));
}

TEST(KeyFingerprints, FileWithoutKeys) {
    TempDir dir;
    const std::string path = dir.file("notes");
    write_file(path, "# nothing here\nno-pty just words\n", 0644);
    RunResult r = run_keysmith({"-l", "-f", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, path + ": unsupported key format\n");
}

}  // namespace
