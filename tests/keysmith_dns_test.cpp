// SSHFP records printed by keysmith -r, in both formats, for one key file and
// for the installation's host keys, with the digests computed independently.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "buildconfig.h"
#include "host_key_dir.h"
#include "keyoracle.h"
#include "keysmithrun.h"
#include "oracle.h"
#include "testutil.h"

namespace {

// The digest ("sha1" or "sha256") of the key's blob, from the oracles.
std::string digest_hex(const std::string& kind, const std::string& pem) {
    std::string colons =
        oracle_fingerprint(kind, oracle_line_blob(*oracle_public_line(data_path(pem))), "", 0).hex;
    std::string plain;
    for (char c : colons)
        if (c != ':') plain.push_back(c);
    return plain;
}

// The two records of a key: SHA-1 (type 1), then SHA-256 (type 2).
std::string records(const std::string& owner, int algorithm, const std::string& pem) {
    const std::string prefix = owner + " IN SSHFP " + std::to_string(algorithm);
    return prefix + " 1 " + digest_hex("sha1", pem) + "\n" + prefix + " 2 " +
           digest_hex("sha256", pem) + "\n";
}

struct RecordCase {
    std::string pem;
    int algorithm;
};

TEST(DnsRecords, OneKeyFileInBothFormats) {
    TempDir dir;
    for (const RecordCase& c : {RecordCase{"rsa1024.pem", 1}, RecordCase{"dsa1024.pem", 2},
                                RecordCase{"gost2001.pem", 3}}) {
        SCOPED_TRACE(c.pem);
        const std::string path = dir.file(c.pem + ".pub");
        write_file(path, *oracle_public_line(data_path(c.pem)) + " host key\n", 0644);
        RunResult r = run_keysmith({"-r", "host.example.org", "-f", path});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, records("host.example.org", c.algorithm, c.pem));
        // -g takes no argument: the generic form for unknown record types.
        r = run_keysmith({"-g", "-r", "host.example.org", "-f", path});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string generic = "host.example.org IN TYPE44 \\# ";
        const std::string algorithm = " 0" + std::to_string(c.algorithm);
        EXPECT_EQ(r.out, generic + "22" + algorithm + " 01 " + digest_hex("sha1", c.pem) + "\n" +
                             generic + "34" + algorithm + " 02 " + digest_hex("sha256", c.pem) +
                             "\n");
    }
}

TEST(DnsRecords, KeysWithoutRecordsAndBadFiles) {
    TempDir dir;
    // A protocol-1 key has no record; that is not a failure.
    const std::string rsa1 = dir.file("identity");
    ASSERT_EQ(run_keysmith({"-q", "-t", "rsa1", "-b", "1024", "-N", "", "-f", rsa1}).status, 0);
    RunResult r = run_keysmith({"-r", "h", "-f", rsa1});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "export_dns_rr: unsupported algorithm\n");

    const std::string garbage = dir.file("garbage");
    write_file(garbage, "not a key\n", 0644);
    r = run_keysmith({"-r", "h", "-f", garbage});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "failed to read v2 public key from " + garbage + ".\n");

    r = run_keysmith({"-r", "h", "-f", dir.file("absent")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir.file("absent") + ": No such file or directory\n");
}

TEST(DnsRecords, HostKeysOfTheInstallation) {
    HostKeyDirectory hostkeys;
    RunResult r = run_keysmith({"-r", "h"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "no keys found.\n");

    // Only the GOST host key: exactly one record.
    const std::string gost = HostKeyDirectory::file("ssh_host_gost2001_key");
    write_file(gost, read_file(data_path("gost2001.pem")), 0600);
    write_file(gost + ".pub", *oracle_public_line(data_path("gost2001.pem")) + " root@h\n", 0644);
    r = run_keysmith({"-r", "h"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, records("h", 3, "gost2001.pem"));

    // All three, in the order RSA, DSA, GOST.
    const std::string rsa = HostKeyDirectory::file("ssh_host_rsa_key");
    const std::string dsa = HostKeyDirectory::file("ssh_host_dsa_key");
    write_file(rsa, read_file(data_path("rsa1024.pem")), 0600);
    write_file(rsa + ".pub", *oracle_public_line(data_path("rsa1024.pem")) + "\n", 0644);
    write_file(dsa, read_file(data_path("dsa1024.pem")), 0600);
    write_file(dsa + ".pub", *oracle_public_line(data_path("dsa1024.pem")) + "\n", 0644);
    r = run_keysmith({"-r", "h"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, records("h", 1, "rsa1024.pem") + records("h", 2, "dsa1024.pem") +
                         records("h", 3, "gost2001.pem"));

    // A host key file without a readable key ends the run, after the records
    // already printed.
    write_file(dsa, "garbage\n", 0600);
    write_file(dsa + ".pub", "garbage\n", 0644);
    r = run_keysmith({"-r", "h"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, records("h", 1, "rsa1024.pem") + "failed to read v2 public key from " + dsa +
                         ".\n");
}

}  // namespace
