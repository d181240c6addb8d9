// Keys of the newer types (Ed25519, and the ECDSA curves where present)
// through every program, one row per type: keysmith makes, shows, converts,
// re-encrypts and publishes them, with files and fingerprints that the
// independent tools (openssl, Python's cryptography, puttygen) agree with;
// keyfeed hands them to keykeeper, which lists them, signs with them, and
// removes them; keys made by dropbearkey and puttygen read in keysmith.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "agentclient.h"
#include "agenttest.h"
#include "dropbearservers.h"
#include "feedhome.h"
#include "keyfiles.h"
#include "keyoracle.h"
#include "keys.h"
#include "keysmithrun.h"
#include "keytext.h"
#include "oracle.h"
#include "signatures.h"
#include "startup.h"
#include "testutil.h"

namespace {

struct NewType {
    std::string name;   // -t
    std::string bits;   // -b, empty for the default
    std::string label;  // as -l shows it
    unsigned size;
    int sshfp;          // the SSHFP algorithm number
    std::string dropbear;  // dropbearkey -t
};

const NewType NEW_TYPES[] = {
    {"ed25519", "", "ED25519", 256, 4, "ed25519"},
    {"ecdsa", "", "ECDSA", 256, 3, "ecdsa"},
    {"ecdsa", "384", "ECDSA", 384, 3, "ecdsa"},
    {"ecdsa", "521", "ECDSA", 521, 3, "ecdsa"},
};

std::vector<std::string> generate_args(const NewType& t, const std::string& path,
                                       const std::string& passphrase) {
    std::vector<std::string> args = {"-q", "-t", t.name, "-N", passphrase, "-f", path};
    if (!t.bits.empty()) args.insert(args.end(), {"-b", t.bits});
    return args;
}

// The key text ("type base64") of a one-line public key file.
std::string key_part(const std::string& pub_line) {
    const std::vector<std::string> words = words_of(pub_line);
    return words.size() >= 2 ? words[0] + " " + words[1] : "";
}

std::string puttygen_sha256(const std::string& path) {
    const RunResult r = run_program({"puttygen", "-l", "-E", "sha256", path});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> words = words_of(r.out);
    return words.size() >= 3 ? words[2] : "";
}

std::string digest_hex(const std::string& kind, const std::string& blob) {
    std::string hex;
    for (char c : oracle_fingerprint(kind, blob, "", 0).hex)
        if (c != ':') hex.push_back(c);
    return hex;
}

TEST(NewKeyTypes, KeysmithRoundTrips) {
    for (const NewType& t : NEW_TYPES) {
        SCOPED_TRACE(t.name + t.bits);
        TempDir dir;
        const std::string key = dir.file("id"), pub = key + ".pub";
        ASSERT_EQ(run_keysmith(generate_args(t, key, "first secret")).status, 0);
        const std::string line = key_part(read_file(pub));
        const std::string blob = oracle_line_blob(line);

        // The private key file opens in openssl and Python with the passphrase
        // only, and holds the key of the .pub file.
        EXPECT_EQ(oracle_public_line(key, "first secret"), line);
        EXPECT_FALSE(oracle_public_line(key, ""));
        EXPECT_EQ(run_program({"openssl", "pkey", "-noout", "-in", key, "-passin",
                               "pass:first secret"}).status, 0);
        RunResult r = run_keysmith({"-y", "-P", "first secret", "-f", key});
        EXPECT_EQ(r.out, line + "\n");

        // Fingerprints: MD5 and SHA-256 (as puttygen gives it), bubble babble,
        // and random art whose frame names the type and size.
        const std::string head = std::to_string(t.size) + " ";
        const std::string tail = " " + pub + " (" + t.label + ")\n";
        r = run_keysmith({"-l", "-f", pub});
        EXPECT_EQ(r.out, head + oracle_fingerprint("md5", blob, "", 0).hex + tail);
        r = run_keysmith({"-l", "-E", "sha256", "-f", pub});
        EXPECT_EQ(r.out, head + puttygen_sha256(pub) + tail);
        r = run_keysmith({"-B", "-f", pub});
        EXPECT_EQ(r.out, head + oracle_fingerprint("sha1", blob, "", 0).bubblebabble + tail);
        r = run_keysmith({"-l", "-v", "-E", "sha256", "-f", pub});
        EXPECT_EQ(r.out, head + puttygen_sha256(pub) + tail +
                             oracle_fingerprint("sha256", blob, t.label, t.size).randomart + "\n");

        // RFC 4716 out and back in.
        r = run_keysmith({"-e", "-f", pub});
        ASSERT_EQ(r.status, 0) << r.err;
        write_file(dir.file("rfc"), r.out);
        r = run_keysmith({"-i", "-f", dir.file("rfc")});
        EXPECT_EQ(r.out, line + "\n");

        // A new passphrase, then none.
        r = run_keysmith({"-p", "-P", "first secret", "-N", "second secret", "-f", key});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(oracle_public_line(key, "second secret"), line);
        ASSERT_EQ(run_keysmith({"-p", "-P", "second secret", "-N", "", "-f", key}).status, 0);
        EXPECT_EQ(oracle_public_line(key, ""), line);

        // SSHFP: the SHA-1 record, then the SHA-256 one.
        r = run_keysmith({"-r", "h.example", "-f", pub});
        const std::string record = "h.example IN SSHFP " + std::to_string(t.sshfp);
        EXPECT_EQ(r.out, record + " 1 " + digest_hex("sha1", blob) + "\n" + record + " 2 " +
                             digest_hex("sha256", blob) + "\n");

        // Known-hosts lines of the type are found, hashed and removed.
        const std::string hosts = dir.file("known_hosts");
        write_file(hosts, "h.example " + line + "\nother " + line + "\n");
        r = run_keysmith({"-F", "h.example", "-f", hosts});
        EXPECT_NE(r.out.find("h.example " + line), std::string::npos) << r.out;
        ASSERT_EQ(run_keysmith({"-H", "-f", hosts}).status, 0);
        r = run_keysmith({"-F", "other", "-f", hosts});
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        ASSERT_EQ(run_keysmith({"-R", "other", "-f", hosts}).status, 0);
        EXPECT_EQ(lines_of(read_file(hosts)).size(), 1u);
    }
}

TEST(NewKeyTypes, KeysOfOtherToolsReadInKeysmith) {
    for (const NewType& t : NEW_TYPES) {
        SCOPED_TRACE(t.name + t.bits);
        TempDir dir;
        // dropbearkey's own private file, whose public line it prints.
        std::vector<std::string> make = {"dropbearkey", "-t", t.dropbear, "-f", dir.file("db")};
        if (!t.bits.empty()) make.insert(make.end(), {"-s", t.bits});
        ASSERT_EQ(run_program(make).status, 0);
        RunResult r = run_program({"dropbearkey", "-y", "-f", dir.file("db")});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string line;
        for (const std::string& l : lines_of(r.out))
            if (l.rfind("ssh-", 0) == 0 || l.rfind("ecdsa-", 0) == 0) line = key_part(l);
        write_file(dir.file("db.pub"), line + " dropbear\n");
        r = run_keysmith({"-l", "-E", "sha256", "-f", dir.file("db.pub")});
        EXPECT_EQ(r.out, std::to_string(t.size) + " " + puttygen_sha256(dir.file("db.pub")) + " " +
                             dir.file("db.pub") + " (" + t.label + ")\n");

        // puttygen's key, through its RFC 4716 public form.
        write_file(dir.file("empty"), "");
        r = run_program({"puttygen", "-q", "-t", t.name, "-b", std::to_string(t.size), "-o",
                         dir.file("putty.ppk"), "--new-passphrase", dir.file("empty")});
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_program({"puttygen", dir.file("putty.ppk"), "-O", "public", "-o", dir.file("putty.rfc")});
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_keysmith({"-i", "-f", dir.file("putty.rfc")});
        ASSERT_EQ(r.status, 0) << r.err;
        write_file(dir.file("putty.pub"), r.out);
        EXPECT_EQ(words_of(r.out)[0], words_of(line)[0]);
        const RunResult listed = run_keysmith({"-l", "-E", "sha256", "-f", dir.file("putty.pub")});
        EXPECT_EQ(words_of(listed.out)[1], puttygen_sha256(dir.file("putty.rfc")));
    }
}

class NewKeyTypesInTheAgent : public testing::Test {
protected:
    static void SetUpTestSuite() { crypto_init(); }
    void SetUp() override {
        home_.set_askpass_answers({});  // the agent asks through it, too
        agent_.emplace(start_agent({}, home_.options("")));
        ASSERT_FALSE(agent_->socket().empty());
    }
    RunResult keyfeed(const std::vector<std::string>& args) {
        return run_keyfeed(args, home_.options(agent_->socket()));
    }
    std::optional<Bytes> agent_signature(const Key& key, const std::string& data) {
        setenv("SSH_AUTH_SOCK", agent_->socket().c_str(), 1);
        AgentConnectionPtr connection = agent_open();
        unsetenv("SSH_AUTH_SOCK");
        if (!connection) return std::nullopt;
        Bytes sig;
        if (agent_sign(*connection, &key, &sig,
                       {reinterpret_cast<const uint8_t*>(data.data()), data.size()}) != 0)
            return std::nullopt;
        return sig;
    }
    FeedHome home_;
    std::optional<AgentProcess> agent_;
};

TEST_F(NewKeyTypesInTheAgent, AddedListedSignedRemoved) {
    for (const NewType& t : NEW_TYPES) {
        SCOPED_TRACE(t.name + t.bits);
        // The default file of the type, encrypted, found without naming it.
        ASSERT_EQ(::mkdir(home_.wyrk("").c_str(), 0700) == 0 || errno == EEXIST, true);
        const std::string path = home_.wyrk("id_" + t.name);
        ASSERT_EQ(run_keysmith(generate_args(t, path, "agent secret")).status, 0);
        const std::string line = key_part(read_file(path + ".pub"));
        home_.set_askpass_answers({"agent secret"});
        RunResult r = keyfeed({"-t", "600", "-c"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "Identity added: " + path + " (" + path + ")\n"
                         "Lifetime set to 600 seconds\n"
                         "The user has to confirm each use of the key\n");

        r = keyfeed({"-L"});
        EXPECT_EQ(r.out, line + " " + path + "\n");
        r = keyfeed({"-l", "-E", "sha256"});
        EXPECT_EQ(r.out, std::to_string(t.size) + " " + puttygen_sha256(path + ".pub") + " " +
                             path + " (" + t.label + ")\n");

        // Each use is confirmed; the signature verifies with the public key.
        KeyPtr pub = key_load_public((path + ".pub").c_str(), nullptr);
        ASSERT_TRUE(pub);
        home_.set_askpass_answers({"yes", "no"});
        const std::optional<Bytes> sig = agent_signature(*pub, "signed data");
        ASSERT_TRUE(sig);
        EXPECT_EQ(key_verify(pub.get(), *sig, {reinterpret_cast<const uint8_t*>("signed data"), 11}), 1);
        EXPECT_FALSE(agent_signature(*pub, "refused"));

        r = keyfeed({"-d", path});
        EXPECT_EQ(r.err, "Identity removed: " + path + " (" + path + ".pub)\n");
        EXPECT_EQ(keyfeed({"-l"}).out, "The agent has no identities.\n");
        ::unlink(path.c_str());
        ::unlink((path + ".pub").c_str());
    }
}

// paramiko logs in to a Dropbear server on loopback with each key held by
// the agent, the user's authorized_keys made of keysmith -y lines; a key
// that is not authorized is refused. Dropbear finds the user (and with it
// ~/.ssh/authorized_keys) in a password file of the test's own, through
// nss_wrapper.
TEST_F(NewKeyTypesInTheAgent, PeerClientLogsInToDropbearWithHeldKeys) {
    TempDir server_dir, login;
    const std::string ssh_dir = login.file(".ssh");
    ASSERT_EQ(::mkdir(ssh_dir.c_str(), 0700), 0);
    write_file(server_dir.file("passwd"), "loginuser:x:0:0::" + login.path() + ":/bin/sh\n", 0644);
    write_file(server_dir.file("group"), "root:x:0:\n", 0644);

    std::string authorized;
    std::vector<std::string> names;
    for (const NewType& t : NEW_TYPES) {
        const std::string path = home_.file("login_" + t.name + t.bits);
        ASSERT_EQ(run_keysmith(generate_args(t, path, "")).status, 0);
        const RunResult y = run_keysmith({"-y", "-f", path});
        ASSERT_EQ(y.status, 0) << y.err;
        authorized += y.out;
        names.push_back(words_of(y.out)[0]);
        ASSERT_EQ(keyfeed({path}).status, 0);
    }
    // One more held key, of the first type, that the server does not know.
    const std::string stranger = home_.file("stranger");
    ASSERT_EQ(run_keysmith(generate_args(NEW_TYPES[0], stranger, "")).status, 0);
    ASSERT_EQ(keyfeed({stranger}).status, 0);
    write_file(ssh_dir + "/authorized_keys", authorized, 0600);

    setenv("LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so", 1);
    setenv("NSS_WRAPPER_PASSWD", server_dir.file("passwd").c_str(), 1);
    setenv("NSS_WRAPPER_GROUP", server_dir.file("group").c_str(), 1);
    std::optional<DropbearServers> server;
    try {
        server.emplace(std::vector<std::string>{"127.0.0.87"}, "rsa", server_dir.path());
    } catch (...) {
    }
    unsetenv("LD_PRELOAD");
    unsetenv("NSS_WRAPPER_PASSWD");
    unsetenv("NSS_WRAPPER_GROUP");
    ASSERT_TRUE(server) << "no Dropbear server";

    // Each held key on a connection of its own: "<key type> yes|no".
    RunOptions options;
    options.env["SSH_AUTH_SOCK"] = agent_->socket();
    const RunResult r = run_python(R"(
import sys, paramiko
for key in paramiko.Agent().get_keys():
    t = paramiko.Transport(("127.0.0.87", int(sys.argv[1])))
    t.connect()
    try:
        t.auth_publickey("loginuser", key)
    except paramiko.AuthenticationException:
        pass
    print(key.get_name(), "yes" if t.is_authenticated() else "no")
    t.close()
)", {std::to_string(server->port())}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected;
    for (const std::string& name : names) expected.push_back(name + " yes");
    expected.push_back(names[0] + " no");
    EXPECT_EQ(lines_of(r.out), expected) << read_file(server_dir.file("dropbear.log"));
}

}  // namespace
