// keysmith -s and -L: certificates issued for key files, checked by an
// independent reader of the certificate layout, and shown again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "keyfixtures.h"
#include "keys.h"
#include "keytext.h"
#include "oracle.h"
#include "testutil.h"

namespace {

// Fixture for tests that run the real keysmith program on files in a temporary directory. The
// names encode the setup: "ca" is a DSA private key, "rsa_ca" an RSA one, "id.pub" an RSA public
// key and "host" a DSA public key stored without the .pub suffix. A typical test signs with
// keysmith(), passes the certificate file to checked() and compares single values taken out by
// json_field().
class CaSign : public testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        write_file(dir.file("ca"), read_data("dsa1024.pem"), 0600);
        write_file(dir.file("rsa_ca"), read_data("rsa1024.pem"), 0600);
        write_file(dir.file("id.pub"), read_data("rsa1024.pub"), 0644);
        write_file(dir.file("host"), read_data("dsa1024.pub"), 0644);
    }
    // Runs in the temporary directory, so tests can use bare names such as "id.pub" and the same
    // bare names come back in messages. The argument list is taken by value because the program
    // path is inserted at its front.
    RunResult keysmith(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), program_path("keysmith"));
        RunOptions options;
        options.input = input;
        // Validity dates are read and printed in local time; pinning the zone makes 20240101 mean
        // 1704067200 on any machine.
        options.env["TZ"] = "UTC0";
        options.cwd = dir.path();
        return run_program(args, options);
    }
    // The JSON fields of a certificate file, or "" when the checker refuses it.
    static std::string checked(const std::string& path) {
        // A function that returns a value cannot use ASSERT_*, so a refused certificate is
        // recorded as a failure and the test goes on; lookups in empty output then give
        // "(missing)".
        RunResult r = run_python(read_data("cert_checker.py"), {path});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // Cuts the raw text of one value out of the JSON without parsing it. Strings keep their quotes
    // and lists their brackets, which is why expected values are written as "\"alice@corp\"". The
    // search relies on exactly one space after the colon, the default style of Python's json
    // module.
    static std::string json_field(const std::string& json, const std::string& name) {
        const std::string key = "\"" + name + "\": ";
        const size_t at = json.find(key);
        if (at == std::string::npos) return "(missing)";
        const size_t start = at + key.size();
        size_t end = start;
        int depth = 0;
        bool quoted = false;
        for (; end < json.size(); end++) {
            const char c = json[end];
            // The look back at json[end - 1] stays in range because end starts after the key, so
            // it is above zero. An escaped quote does not close the string.
            if (c == '"' && json[end - 1] != '\\') quoted = !quoted;
            // Commas and brackets inside a string are plain text and must not end the value or
            // change the depth.
            if (quoted) continue;
            if (c == '[') depth++;
            if (c == ']') depth--;
            // A separator counts only outside lists. For ["alice", "root"], the depth is 1 at the
            // inner comma, so the scan goes on; it falls to 0 at the closing bracket, and the next
            // comma or brace ends the value.
            if (depth == 0 && (c == ',' || c == '}')) break;
        }
        return json.substr(start, end - start);
    }
};

// The default set of a user certificate. A flag has no value, so it appears as a list of one,
// while force-command and source-address appear as pairs of name and value.
const char* ALL_FLAGS = "[[\"permit-X11-forwarding\"], [\"permit-agent-forwarding\"], "
                        "[\"permit-port-forwarding\"], [\"permit-pty\"], [\"permit-user-rc\"]]";

TEST_F(CaSign, UserCertificateVerifiesIndependently) {
    // The validity +52w is counted from the clock of the child process, which the test cannot
    // read. Taking the time before and after the run gives bounds for it.
    const time_t before = std::time(nullptr);
    // "clear" has to come first: it empties the default flags, and the permit-pty after it is then
    // the only flag left.
    RunResult r = keysmith({"-s", "ca", "-I", "alice@corp", "-n", "alice,root", "-V", "+52w",
                            "-O", "clear", "-O", "permit-pty", "-O", "force-command=/bin/ls -l",
                            "-O", "source-address=10.0.0.0/8", "id.pub"});
    const time_t after = std::time(nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    // The comparison stops at "valid from " because the times that follow depend on when the test
    // runs.
    EXPECT_TRUE(r.err.starts_with("Signed user key id-cert.pub: id \"alice@corp\" for alice,root "
                                  "valid from "))
        << r.err;
    const std::string json = checked(dir.file("id-cert.pub"));
    EXPECT_EQ(json_field(json, "type"), "\"ssh-rsa-cert-v00@brenvix.example\"");
    EXPECT_EQ(json_field(json, "cert_type"), "1");
    EXPECT_EQ(json_field(json, "key_id"), "\"alice@corp\"");
    EXPECT_EQ(json_field(json, "principals"), "[\"alice\", \"root\"]");
    EXPECT_EQ(json_field(json, "constraints"),
              "[[\"permit-pty\"], [\"force-command\", \"/bin/ls -l\"], "
              "[\"source-address\", \"10.0.0.0/8\"]]");
    EXPECT_EQ(json_field(json, "nonce_len"), "32");
    EXPECT_EQ(json_field(json, "reserved"), "\"\"");
    EXPECT_EQ(json_field(json, "ca_algorithm"), "\"ssh-dss\"");
    EXPECT_EQ(json_field(json, "comment"), "\"id.pub\"");
    const long from = std::stol(json_field(json, "valid_after"));
    const long to = std::stol(json_field(json, "valid_before"));
    EXPECT_EQ(from % 60, 0);
    // The start may lie a little in the past, on a whole minute. The bound is 59 to 118 seconds
    // before the first reading: for 125 it gives (125 - 59) / 60 * 60 = 60, and for 178 it gives
    // 60 as well.
    EXPECT_GE(from, (before - 59) / 60 * 60);
    EXPECT_LE(from, after);
    // The end is measured from the time of the run and not from the rounded start: 52 * 7 * 86400
    // = 31449600 seconds later, with only the duration of the run as slack.
    EXPECT_GE(to, before + 52 * 7 * 86400);
    EXPECT_LE(to, after + 52 * 7 * 86400);
}

TEST_F(CaSign, HostCertificatesAndPermissionOrder) {
    // Options act from left to right. -h empties the flags gathered so far, so permit-pty is lost
    // before it and kept after it, while no-pty followed by permit-pty restores the full set.
    const struct {
        std::vector<std::string> options;
        std::string constraints;
    } cases[] = {
        {{}, ALL_FLAGS},
        {{"-O", "clear"}, "[]"},
        {{"-O", "no-pty", "-O", "permit-pty"}, ALL_FLAGS},
        {{"-h"}, "[]"},
        {{"-O", "permit-pty", "-h"}, "[]"},
        {{"-h", "-O", "permit-pty"}, "[[\"permit-pty\"]]"},
        // The fixed order whatever the order of the options.
        {{"-O", "clear", "-O", "source-address=::1", "-O", "permit-user-rc", "-O",
          "force-command=x", "-O", "permit-X11-forwarding"},
         "[[\"permit-X11-forwarding\"], [\"permit-user-rc\"], [\"force-command\", \"x\"], "
         "[\"source-address\", \"::1\"]]"},
    };
    // All rows write the same host-cert.pub, so from the second row on this also shows that
    // signing replaces an existing certificate without input.
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-q", "-s", "rsa_ca", "-I", "web"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("host");
        RunResult r = keysmith(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");  // -q
        const std::string json = checked(dir.file("host-cert.pub"));
        EXPECT_EQ(json_field(json, "type"), "\"ssh-dss-cert-v00@brenvix.example\"");
        EXPECT_EQ(json_field(json, "ca_algorithm"), "\"ssh-rsa\"");
        // The number follows from the presence of -h: 2 for a host certificate, 1 for a user
        // certificate.
        EXPECT_EQ(json_field(json, "cert_type"),
                  std::find(c.options.begin(), c.options.end(), "-h") != c.options.end() ? "2"
                                                                                          : "1");
        EXPECT_EQ(json_field(json, "constraints"), c.constraints);
        EXPECT_EQ(json_field(json, "principals"), "[]");
        EXPECT_EQ(json_field(json, "valid_after"), "0");
        // Without -V the range runs from 0 to the largest unsigned 64-bit number. It is compared
        // as text because it does not fit the signed long that std::stol returns.
        EXPECT_EQ(json_field(json, "valid_before"), "18446744073709551615");
    }
}

TEST_F(CaSign, EveryFileGetsItsOwnCertificate) {
    RunResult r = keysmith({"-s", "ca", "-I", "k", "-n", "a,b", "-V", "20240101:20250101",
                            "id.pub", "host"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Signed user key id-cert.pub: id \"k\" for a,b valid from "
                     "2024-01-01T00:00:00 to 2025-01-01T00:00:00\n"
                     "Signed user key host-cert.pub: id \"k\" for a,b valid from "
                     "2024-01-01T00:00:00 to 2025-01-01T00:00:00\n");
    for (const char* file : {"id-cert.pub", "host-cert.pub"}) {
        const std::string json = checked(dir.file(file));
        EXPECT_EQ(json_field(json, "principals"), "[\"a\", \"b\"]");
        // Midnight UTC on the two given dates. They are 31622400 seconds apart, which is 366 days,
        // as 2024 is a leap year.
        EXPECT_EQ(json_field(json, "valid_after"), "1704067200");
        EXPECT_EQ(json_field(json, "valid_before"), "1735689600");
    }
    // The expected mode works out to 0644, since the bits in 0022 (write for group and others) are
    // not set in 0644.
    EXPECT_EQ(file_mode(dir.file("id-cert.pub")), 0644u & ~0022u);
}

// Every certificate issued can be read back by -L and -l, however long its
// key id or principal list; one too large for a key file line is refused.
TEST_F(CaSign, LargeCertificatesReadBack) {
    std::string principals;
    // The separator is left out for the first name, as a leading comma would make an empty
    // principal, which is refused. The list comes to 7889 characters for 200 names.
    for (int i = 0; i < 200; i++) principals += (i ? "," : "") + std::string("a-rather-long-principal-name-number-") + std::to_string(i);
    // The option -I comes first in every row, because the loop reads the key id from request[1].
    // Base64 turns 3 bytes into 4 characters, so 6000 bytes of key id alone take 8000, and the
    // rest of the certificate lifts the file over the size asserted below.
    const std::vector<std::vector<std::string>> requests = {
        {"-I", std::string(6000, 'k')},
        {"-I", "many", "-n", principals},
        {"-I", std::string(40000, 'k')},
    };
    for (const auto& request : requests) {
        std::vector<std::string> args = {"-q", "-s", "ca"};
        args.insert(args.end(), request.begin(), request.end());
        args.push_back("id.pub");
        RunResult r = keysmith(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Guards the premise of the test: if a request shrank below this size, the read-back would
        // no longer exercise long lines.
        ASSERT_GT(read_file(dir.file("id-cert.pub")).size(), 8192u);
        r = keysmith({"-L", "-f", "id-cert.pub"});
        EXPECT_EQ(r.status, 0) << r.err;
        // Up to 100 characters are enough to recognise the key id; for "many", substr simply
        // returns the whole word.
        EXPECT_NE(r.out.find("Key ID \"" + request[1].substr(0, 100)), std::string::npos);
        r = keysmith({"-l", "-f", "id-cert.pub"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("(RSA-CERT)"), std::string::npos) << r.out;
    }
    // The loop leaves its last certificate behind. Without this removal the final check could not
    // tell that file from one written by the refused request.
    std::filesystem::remove(dir.file("id-cert.pub"));
    RunResult r = keysmith({"-s", "ca", "-I", std::string(70000, 'k'), "id.pub"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Certificate for id.pub too large: "), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("id-cert.pub")));
}

TEST_F(CaSign, RefusedRequests) {
    // A key that can be read as a public key but has a type that cannot be certified, so the
    // refusal comes from the type and not from the parsing.
    write_file(dir.file("gost.pub"), *key_text(test_gost_key().get()) + "\n");
    write_file(dir.file("junk"), "no key\n");
    const struct {
        std::vector<std::string> args;
        std::string message;
        // Rows without a third value expect 255; only the unreadable CA key ends with 1.
        int status = 255;
    } cases[] = {
        {{"-s", "ca", "id.pub"}, "Must specify key id (-I) when certifying"},
        {{"-s", "junk", "-I", "x", "id.pub"}, "junk: unsupported key format", 1},
        {{"-s", "ca", "-I", "x", "nothere"}, "do_ca_sign: unable to open \"nothere\""},
        {{"-s", "ca", "-I", "x", "gost.pub"},
         "do_ca_sign: key \"gost.pub\" type GOST2001 cannot be certified"},
        {{"-s", "ca", "-I", "x", "-n", "a,", "id.pub"}, "Empty principal name"},
    };
    for (const auto& c : cases) {
        RunResult r = keysmith(c.args, "\n");  // an empty passphrase typed for the CA key
        EXPECT_EQ(r.status, c.status) << c.message;
        // Only the end of the error output is compared, so text printed ahead of the message does
        // not matter.
        EXPECT_TRUE(r.err.ends_with(c.message + "\n")) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("id-cert.pub")));
    }
    // Files before the failing one keep their certificates.
    RunResult r = keysmith({"-s", "ca", "-I", "x", "id.pub", "gost.pub"});
    EXPECT_EQ(r.status, 255);
    // The returned JSON is not needed; the expectation inside checked() is the test that the
    // earlier certificate is complete.
    checked(dir.file("id-cert.pub"));
}

TEST_F(CaSign, ShowingCertificates) {
    // The quotes inside the key id are deliberate: the display below prints them as they are,
    // without escapes.
    ASSERT_EQ(keysmith({"-q", "-s", "ca", "-I", "id \"7\"", "-n", "alice,bob", "-V",
                        "20240101:20250101", "-O", "clear", "-O", "permit-agent-forwarding",
                        "-O", "force-command=/bin/true", "id.pub"})
                  .status,
              0);
    ASSERT_EQ(keysmith({"-q", "-s", "ca", "-I", "h", "-h", "host"}).status, 0);
    // The expected fingerprints are computed from the PEM files by the oracle, so a mistake in
    // keysmith's own fingerprint code cannot hide in both sides of the comparison.
    const std::string rsa_fp =
        oracle_pem_fingerprint("md5", TEST_DATA_DIR "/rsa1024.pem", "RSA", 1024).hex;
    const std::string dsa_fp =
        oracle_pem_fingerprint("md5", TEST_DATA_DIR "/dsa1024.pem", "DSA", 1024).hex;

    RunResult r = keysmith({"-L", "-f", "id-cert.pub"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "id-cert.pub:\n"
                     "        RSA-CERT user certificate " + rsa_fp + "\n"
                     "        Signed by DSA CA " + dsa_fp + "\n"
                     "        Key ID \"id \"7\"\"\n"
                     "        Valid: from 2024-01-01T00:00:00 to 2025-01-01T00:00:00\n"
                     "        Principals: \n"
                     "                alice\n"
                     "                bob\n"
                     "        Constraints: \n"
                     "                permit-agent-forwarding\n"
                     "                force-command /bin/true\n");

    r = keysmith({"-L", "-f", "host-cert.pub"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The file "host" and the CA come from the same DSA test key, so one fingerprint appears on
    // both lines.
    EXPECT_EQ(r.out, "host-cert.pub:\n"
                     "        DSA-CERT host certificate " + dsa_fp + "\n"
                     "        Signed by DSA CA " + dsa_fp + "\n"
                     "        Key ID \"h\"\n"
                     "        Valid: forever\n"
                     "        Principals: (none)\n"
                     "        Constraints: (none)\n");

    // Three failures with different endings: a valid key that is no certificate and a file that is
    // no key both give 255, while a file that cannot be opened gives 1.
    r = keysmith({"-L", "-f", "id.pub"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "id.pub is not a certificate\n");
    write_file(dir.file("junk"), "not a key\n");
    r = keysmith({"-L", "-f", "junk"});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.err.ends_with("junk is not a public key\n")) << r.err;
    r = keysmith({"-L", "-f", "absent"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "absent: No such file or directory\n");
}

}  // namespace
