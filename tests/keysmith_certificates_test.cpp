// Issuing pieces and the -L layout of certificates.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "certificates.h"
#include "certshow.h"
#include "certsign.h"
#include "fatalcheck.h"
#include "keyfixtures.h"
#include "keys.h"
#include "logging.h"
#include "oracle.h"
#include "settings.h"
#include "testutil.h"
#include "unique_fd.h"
#include "wirebuffer.h"

namespace {

// An empty name is fatal wherever it stands: in the middle, at the end, at the start, or as the
// whole text. So "" does not mean an empty list.
TEST(CertificateIssuing, PrincipalLists) {
    EXPECT_EQ(split_principals("alice"), std::vector<std::string>{"alice"});
    EXPECT_EQ(split_principals("alice,bob"), (std::vector<std::string>{"alice", "bob"}));
    for (const char* bad : {"alice,,bob", "alice,", ",bob", ""})
        EXPECT_EQ(fatal_message([&] { split_principals(bad); }), "Empty principal name") << bad;
}

// Only a .pub at the very end is replaced. "host.pub" and "host" therefore share one certificate
// path, while ".pubx" and a directory called "dir.pub" are left alone.
TEST(CertificateIssuing, CertificatePaths) {
    EXPECT_EQ(certificate_path("host.pub"), "host-cert.pub");
    EXPECT_EQ(certificate_path("host"), "host-cert.pub");
    EXPECT_EQ(certificate_path("host.pubx"), "host.pubx-cert.pub");
    EXPECT_EQ(certificate_path("dir.pub/id"), "dir.pub/id-cert.pub");
}

TEST(CertificateIssuing, PermissionListHasAFixedOrder) {
    KeysmithSettings s;
    // One buffer serves all three fills. The later comparisons hold only because fill_permissions
    // discards what the buffer held before; appending would leave the old entries in front.
    WireBuffer list;
    fill_permissions(list, s);
    std::string all;
    // Fresh settings grant all five flags. An entry is a name field followed by a data field, and
    // for a flag the data field is present but empty.
    for (const char* name : {"permit-X11-forwarding", "permit-agent-forwarding",
                             "permit-port-forwarding", "permit-pty", "permit-user-rc"})
        all += string_field(name) + string_field("");
    EXPECT_EQ(std::string(buffer_view(list)), all);

    // Both the flags and the two values are set here in the reverse of the expected order, to show
    // that the list does not follow the order of assignment.
    s.permission_flags = PERMIT_USER_RC | PERMIT_X11;
    s.source_address = "10.0.0.0/8";
    s.forced_command = "/bin/date";
    fill_permissions(list, s);
    // A value is wrapped twice: the inner field holds the text and the outer one is the data of
    // the entry. With 4-byte lengths, the 9 characters of /bin/date make an inner field of 13
    // bytes and an outer one of 17.
    EXPECT_EQ(std::string(buffer_view(list)),
              string_field("permit-X11-forwarding") + string_field("") +
                  string_field("permit-user-rc") + string_field("") +
                  string_field("force-command") + string_field(string_field("/bin/date")) +
                  string_field("source-address") + string_field(string_field("10.0.0.0/8")));

    s.permission_flags = 0;
    s.forced_command.reset();
    s.source_address.reset();
    fill_permissions(list, s);
    EXPECT_EQ(buffer_len(list), 0u);
}

// Builds certificates in memory with issue() and compares the text that shown() captures, so
// neither the keysmith program nor a certificate file is involved.
class CertificateDisplay : public testing::Test {
protected:
    // The display runs inside this process, so its own zone has to be set; tzset makes the C
    // library take up the new value before times are formatted.
    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }

    // An RSA certificate signed by the DSA test key, with the record given.
    static KeyPtr issue(uint32_t type, std::vector<std::string> principals, uint64_t from,
                        uint64_t to, const std::string& constraints) {
        // The order of steps matters. key_to_certified comes first because the record filled in
        // next hangs off cert->cert, and key_certify comes last because the signature covers those
        // fields; a later change would not be signed.
        KeyPtr cert = key_from_private(test_rsa_key().get());
        EXPECT_EQ(key_to_certified(cert.get()), 0);
        CertInfo& info = *cert->cert;
        info.cert_type = type;
        info.key_identity = "id-17";
        info.principal_list = std::move(principals);
        info.valid_from = from;
        info.valid_to = to;
        // The constraints go in as raw bytes, so a test can also supply entries that
        // fill_permissions would not write.
        buffer_append(info.constraint_data, constraints.data(),
                      static_cast<uint32_t>(constraints.size()));
        KeyPtr ca = test_dsa_key();
        // The certificate carries the public half of the CA key, while the private key stays with
        // the local variable and is used only for signing.
        info.ca_key = key_from_private(ca.get());
        EXPECT_EQ(key_certify(cert.get(), ca.get()), 0);
        return cert;
    }
    // What print_certificate writes; the stream and its text are released
    // also when the display ends in a fatal error.
    static std::string shown(const Key& cert) {
        // Declared before the stream so that it is destroyed after it: the stream still writes to
        // text and size when it is closed, and the memory may be freed only then.
        struct MemoryText {
            char* text = nullptr;
            size_t size = 0;
            ~MemoryText() { std::free(text); }
        } memory;
        FilePtr out(::open_memstream(&memory.text, &memory.size));
        print_certificate(out.get(), "id_rsa-cert.pub", cert);
        // Closing the stream brings the text pointer and the size up to date; reading them earlier
        // could miss buffered output.
        out.reset();
        return std::string(memory.text, memory.size);
    }
    const std::string key_fp =
        oracle_pem_fingerprint("md5", TEST_DATA_DIR "/rsa1024.pem", "RSA", 1024).hex;
    const std::string ca_fp =
        oracle_pem_fingerprint("md5", TEST_DATA_DIR "/dsa1024.pem", "DSA", 1024).hex;
};

TEST_F(CertificateDisplay, UserCertificateWithPrincipalsAndConstraints) {
    KeysmithSettings s;
    // Replaces the default of all flags, so a single flag line is expected.
    s.permission_flags = PERMIT_PTY;
    s.forced_command = "/usr/bin/backup --now";
    s.source_address = "192.168.0.0/16";
    WireBuffer list;
    fill_permissions(list, s);
    // 1704153600 is one day (86400 seconds) after the start of 2024, hence 2024-01-02 in the
    // output.
    KeyPtr cert = issue(CERT_TYPE_USER, {"alice", "bob"}, 1704153600, 1735689600,
                        std::string(buffer_view(list)));
    EXPECT_EQ(shown(*cert), "id_rsa-cert.pub:\n"
                            "        RSA-CERT user certificate " + key_fp + "\n"
                            "        Signed by DSA CA " + ca_fp + "\n"
                            "        Key ID \"id-17\"\n"
                            "        Valid: from 2024-01-02T00:00:00 to 2025-01-01T00:00:00\n"
                            "        Principals: \n"
                            "                alice\n"
                            "                bob\n"
                            "        Constraints: \n"
                            "                permit-pty\n"
                            "                force-command /usr/bin/backup --now\n"
                            "                source-address 192.168.0.0/16\n");
}

TEST_F(CertificateDisplay, HostCertificateWithoutPrincipalsOrConstraints) {
    // Start 0 together with UINT64_MAX means no limit on either side, shown as "forever"; the next
    // test has start 0 with a real end, shown as "before".
    KeyPtr cert = issue(CERT_TYPE_HOST, {}, 0, UINT64_MAX, "");
    EXPECT_EQ(shown(*cert), "id_rsa-cert.pub:\n"
                            "        RSA-CERT host certificate " + key_fp + "\n"
                            "        Signed by DSA CA " + ca_fp + "\n"
                            "        Key ID \"id-17\"\n"
                            "        Valid: forever\n"
                            "        Principals: (none)\n"
                            "        Constraints: (none)\n");
}

TEST_F(CertificateDisplay, UnknownAndCorruptConstraints) {
    // An unknown name does not stop the display. It is reported with the size of its data, here 3
    // for "abc".
    KeyPtr cert = issue(CERT_TYPE_USER, {"x"}, 0, 1704153600,
                        string_field("no-touch-required") + string_field("abc"));
    const std::string text = shown(*cert);
    EXPECT_TRUE(text.ends_with("        Valid: before 2024-01-02T00:00:00\n"
                               "        Principals: \n"
                               "                x\n"
                               "        Constraints: \n"
                               "                no-touch-required UNKNOWN CONSTRAINT (len 3)\n"))
        << text;

    // A flag that carries a value ends the display.
    KeyPtr corrupt = issue(CERT_TYPE_USER, {}, 1704153600, UINT64_MAX,
                           string_field("permit-pty") + string_field("x"));
    // Signing took the bytes as they were, so the error first appears when the constraints are
    // printed.
    EXPECT_EQ(fatal_message([&] { shown(*corrupt); }), "Constraint corrupt: extra data at end");
}

}  // namespace
