// keyfeed adding and removing key files, against a scripted agent that
// records every request: key types, the passphrase dialogue and its cache,
// constraints, certificates beside key files, refusals, bad files, and the
// default identity files of the user's home.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "agentproto.h"
#include "agenttest.h"
#include "buildconfig.h"
#include "fakeagent.h"
#include "feedhome.h"
#include "keyfixtures.h"

namespace {

// The key type name at the start of a protocol-2 add request.
std::string added_type(const std::string& request) {
    // Byte 0 is the request number and bytes 1 to 4 the length of the name, high byte first. Only
    // the low two bytes are read, which is enough for names under 65536 bytes: 00 00 00 07 gives
    // 7, and "ssh-rsa" is taken from offset 5. The casts keep bytes above 127 from turning
    // negative, and at() throws on a request too short to hold a length.
    const uint32_t len = (static_cast<uint8_t>(request.at(3)) << 8) | static_cast<uint8_t>(request.at(4));
    return request.substr(5, len);
}

bool ends_with(const std::string& text, const std::string& tail) {
    // The size test has to come first, as the unsigned subtraction would wrap for a text shorter
    // than the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class KeyfeedFiles : public testing::Test {
protected:
    // With user_known false, keyfeed runs as a user whose uid cannot be looked up;
    // DefaultIdentityFiles needs this.
    RunResult run(const std::vector<std::string>& args, bool user_known = true) {
        return run_keyfeed(args, home_.options(home_.socket(), user_known));
    }
    FeedHome home_;
};

TEST_F(KeyfeedFiles, AddsKeysOfEveryType) {
    const std::string rsa = home_.file("rsa"), dsa = home_.file("dsa"), gost = home_.file("gost"),
                      rsa1 = home_.file("rsa1");
    write_private_key(rsa, *test_rsa_key(), "");
    write_private_key(dsa, *test_dsa_key(), "dsa passphrase");
    write_private_key(gost, *test_gost_key(), "");
    write_private_key(rsa1, *test_rsa1_key(), "", "rsa1 comment");
    // One answer for four files: only the DSA key is encrypted, and the prompt check below holds
    // keyfeed to a single question.
    home_.set_askpass_answers({"dsa passphrase"});
    FakeAgent agent(home_.socket(), REPLY_SUCCESS);
    RunResult r = run({rsa, dsa, gost, rsa1});
    EXPECT_EQ(r.status, 0) << r.err;
    // A PEM file keeps no comment, so the comment is the path.
    EXPECT_EQ(r.err, "Identity added: " + rsa + " (" + rsa + ")\n" +
                         "Identity added: " + dsa + " (" + dsa + ")\n" +
                         "Identity added: " + gost + " (" + gost + ")\n" +
                         "Identity added: " + rsa1 + " (rsa1 comment)\n");
    EXPECT_EQ(home_.askpass_prompts(), std::vector<std::string>{"Enter passphrase for " + dsa + ": "});
    const std::vector<std::string> requests = agent.requests();
    // ASSERT rather than EXPECT, because the checks below index into the list. Number 17 adds a
    // protocol-2 key and 7 a protocol-1 key.
    ASSERT_EQ(request_numbers(requests), (std::vector<int>{17, 17, 17, 7}));
    EXPECT_EQ(added_type(requests[0]), "ssh-rsa");
    EXPECT_EQ(added_type(requests[1]), "ssh-dss");
    EXPECT_EQ(added_type(requests[2]), "ssh-gost2001");
    // A protocol-1 add carries no type name, so added_type cannot be used on it. Its comment, read
    // from the key file, comes last when there are no constraints.
    EXPECT_TRUE(ends_with(requests[3], wire_string("rsa1 comment")));
}

// The passphrase typed for one file is tried on the next before asking.
TEST_F(KeyfeedFiles, PassphraseCache) {
    const std::string a = home_.file("a"), b = home_.file("b"), c = home_.file("c");
    write_private_key(a, *test_rsa_key(), "first secret");
    write_private_key(b, *test_dsa_key(), "first secret");
    write_private_key(c, *test_gost_key(), "other secret");
    // The first answer opens a and, from the cache, b without a prompt. For c the cached
    // passphrase fails silently, so its first prompt is the ordinary one; "wrong secret" then
    // brings the "Bad passphrase" prompt, and the third answer opens the file. That makes three
    // prompts for three files.
    home_.set_askpass_answers({"first secret", "wrong secret", "other secret"});
    FakeAgent agent(home_.socket(), REPLY_SUCCESS);
    RunResult r = run({a, b, c});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(home_.askpass_prompts(),
              (std::vector<std::string>{"Enter passphrase for " + a + ": ", "Enter passphrase for " + c + ": ",
                                        "Bad passphrase, try again for " + c + ": "}));
    EXPECT_EQ(agent.requests().size(), 3u);
}

// An empty answer gives up on that file only.
TEST_F(KeyfeedFiles, GivingUpOnAPassphrase) {
    const std::string locked = home_.file("locked"), open = home_.file("open");
    write_private_key(locked, *test_rsa_key(), "secret phrase");
    write_private_key(open, *test_dsa_key(), "");
    // The second answer is there to be left over: a repeated question would take it and show up
    // among the prompts.
    home_.set_askpass_answers({"", "never asked"});
    FakeAgent agent(home_.socket(), REPLY_SUCCESS);
    RunResult r = run({locked, open});
    EXPECT_EQ(r.status, 1);
    // The file given up on gets no message of its own; only the status of 1 tells that it was not
    // added.
    EXPECT_EQ(r.err, "Identity added: " + open + " (" + open + ")\n");
    EXPECT_EQ(home_.askpass_prompts(), std::vector<std::string>{"Enter passphrase for " + locked + ": "});
    EXPECT_EQ(request_numbers(agent.requests()), std::vector<int>{17});
}

// Ending the input at a passphrase prompt (end of standard input, or an
// askpass program that is cancelled) ends the whole run: nothing more is
// asked or sent. A typed empty line still gives up on that file only.
TEST_F(KeyfeedFiles, EndOfInputAtAPassphraseAbortsTheRun) {
    const std::string locked = home_.file("locked"), open = home_.file("open");
    write_private_key(locked, *test_rsa_key(), "secret phrase");
    write_private_key(open, *test_dsa_key(), "");
    // Without askpass the prompt is written to the error stream, so the expected text begins with
    // it; with askpass it does not. The last two rows differ by one byte of input: nothing at all
    // is the end of input and aborts the run, while a lone newline is an empty passphrase, and the
    // second file is still added.
    const struct {
        bool askpass;
        std::string answer;  // the askpass answer, or what standard input holds
        int status;
        std::string err;
        std::vector<int> requests;
    } cases[] = {
        {true, "<refuse>", 1, "passphrase entry aborted\n", {}},
        {false, "", 1, "Enter passphrase for " + locked + ": passphrase entry aborted\n", {}},
        {false, "\n", 1, "Enter passphrase for " + locked + ": Identity added: " + open + " (" + open + ")\n", {17}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // A new home for each row keeps the askpass answers of the first row away from the rows
        // that read standard input. The key files stay in the fixture's home and are used by all
        // rows.
        FeedHome home;
        if (c.askpass) home.set_askpass_answers({c.answer, "never asked"});
        RunOptions options = home.options(home.socket());
        if (!c.askpass) options.input = c.answer;
        FakeAgent agent(home.socket(), REPLY_SUCCESS);
        RunResult r = run_keyfeed({locked, open}, options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(request_numbers(agent.requests()), c.requests);
        if (c.askpass) {
            EXPECT_EQ(home.askpass_prompts(), std::vector<std::string>{"Enter passphrase for " + locked + ": "});
        }
    }
}

// Damaged protocol-1 files fail like any other bad file; the run goes on.
TEST_F(KeyfeedFiles, DamagedProtocolOneFilesFail) {
    const std::string blowfish = home_.file("blowfish"), cut = home_.file("cut"), good = home_.file("good");
    write_private_key(blowfish, *test_rsa1_key(), "", "c");
    std::string image = read_file(blowfish);
    // The shortened copy is written before the byte below is changed, so each of the two files has
    // just one kind of damage.
    write_file(cut, image.substr(0, 339));
    image[33] = 6;
    write_file(blowfish, image);
    write_private_key(good, *test_dsa_key(), "");
    // One empty answer for each damaged file, in case it leads to a prompt; neither may keep the
    // last file from being added.
    home_.set_askpass_answers({"", ""});
    FakeAgent agent(home_.socket(), REPLY_SUCCESS);
    RunResult r = run({blowfish, cut, good});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(ends_with(r.err, "Identity added: " + good + " (" + good + ")\n")) << r.err;
    EXPECT_EQ(request_numbers(agent.requests()), std::vector<int>{17});
}

TEST_F(KeyfeedFiles, ConstraintsAreSentAndReported) {
    const std::string k = home_.file("k");
    write_private_key(k, *test_rsa_key(), "");
    FakeAgent agent(home_.socket(), REPLY_SUCCESS);
    // "10m" is 10 times 60, or 600 seconds. A constrained add has its own number, 25, and the
    // constraints come after the comment: byte 1, 600 as 00 00 02 58, then byte 2 for the
    // confirmation.
    RunResult r = run({"-t", "10m", "-c", k});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Identity added: " + k + " (" + k + ")\n"
                     "Lifetime set to 600 seconds\n"
                     "The user has to confirm each use of the key\n");
    ASSERT_EQ(request_numbers(agent.requests()), std::vector<int>{25});
    EXPECT_TRUE(ends_with(agent.requests()[0], wire_string(k) + "\x01" + wire_u32(600) + "\x02"));
}

TEST_F(KeyfeedFiles, RefusedAndBadFilesFailAndTheRunGoesOn) {
    const std::string refused = home_.file("refused"), open_mode = home_.file("open-mode"),
                      missing = home_.file("missing"), good = home_.file("good");
    write_private_key(refused, *test_rsa_key(), "");
    write_private_key(open_mode, *test_rsa_key(), "");
    // Mode 0644 lets group and others read the file, which keyfeed refuses for a private key.
    chmod(open_mode.c_str(), 0644);
    write_private_key(good, *test_dsa_key(), "");
    // The agent refuses by key type, so the RSA key fails and the DSA key passes. The file with
    // the open mode also holds an RSA key, but it must never get this far: two requests are
    // expected, not three.
    FakeAgent agent(home_.socket(), [](const std::string& request) {
        return FakeReply{frame(added_type(request) == "ssh-rsa" ? REPLY_FAILURE : REPLY_SUCCESS)};
    });
    // A directory is said to be one, before any passphrase question.
    const std::string folder = home_.file("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // No key here is encrypted, so any prompt at all is a mistake, such as taking the directory
    // for a file that needs a passphrase.
    home_.set_askpass_answers({});
    RunResult r = run({refused, open_mode, missing, folder, good});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(folder + ": Is a directory\n"), std::string::npos) << r.err;
    EXPECT_EQ(home_.askpass_prompts(), std::vector<std::string>{});
    EXPECT_NE(r.err.find(REFUSED_LOG + "Could not add identity: " + refused + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Permissions 0644 for '" + open_mode + "' are too open."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(missing + ": No such file or directory\n"), std::string::npos) << r.err;
    EXPECT_TRUE(ends_with(r.err, "Identity added: " + good + " (" + good + ")\n")) << r.err;
    EXPECT_EQ(request_numbers(agent.requests()), (std::vector<int>{17, 17}));
}

TEST_F(KeyfeedFiles, CertificateBesideTheKey) {
    const KeyPtr rsa = test_rsa_key(), dsa = test_dsa_key();
    const std::string k = home_.file("k"), cert_path = k + "-cert.pub";
    write_private_key(k, *rsa, "");
    const KeyPtr cert = test_certificate(*rsa, *dsa);
    write_public_key(cert_path, *cert, "the certificate");
    // cert_reply is given to the certificate only; the plain key is always accepted. With a
    // lifetime, the line about it appears twice, once for each of the two adds. The name in
    // parentheses is alice@example and not "the certificate", the comment written to the file.
    struct Case {
        std::vector<std::string> options;
        std::string cert_reply;
        std::string err_tail;
    } cases[] = {
        {{}, REPLY_SUCCESS, "Certificate added: " + cert_path + " (alice@example)\n"},
        {{"-t", "60"}, REPLY_SUCCESS,
         "Lifetime set to 60 seconds\nCertificate added: " + cert_path +
             " (alice@example)\nLifetime set to 60 seconds\n"},
        {{}, REPLY_FAILURE, REFUSED_LOG + "Certificate " + cert_path + " (alice@example) add failed\n"},
    };
    for (const Case& c : cases) {
        FakeAgent agent(home_.socket(), [&](const std::string& request) {
            return FakeReply{frame(added_type(request) == "ssh-rsa" ? REPLY_SUCCESS : c.cert_reply)};
        });
        std::vector<std::string> args = c.options;
        args.push_back(k);
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << "the certificate does not change the file's result";
        EXPECT_EQ(r.err, "Identity added: " + k + " (" + k + ")\n" + c.err_tail);
        const std::vector<std::string> requests = agent.requests();
        // The key goes first and its certificate second, and the checks below index by that order.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(added_type(requests[1]), "ssh-rsa-cert-v00@" EXT_DOMAIN);
        // The certificate travels as the blob that was read from the file.
        EXPECT_NE(requests[1].find(wire_string(test_key_blob(*cert))), std::string::npos);
    }
}

// A certificate file that holds a plain key, or a certificate of another
// key, is not joined to the private key.
TEST_F(KeyfeedFiles, CertificateOfAnotherKeyIsNotSent) {
    const KeyPtr rsa = test_rsa_key(), dsa = test_dsa_key();
    const std::string k = home_.file("k"), cert_path = k + "-cert.pub";
    write_private_key(k, *rsa, "");
    // The roles are swapped: this certifies the DSA key, while the file k holds the RSA key.
    const KeyPtr not_ours = test_certificate(*dsa, *rsa);
    // The loop borrows plain pointers; not_ours and dsa own the keys and outlive it. Both files
    // are sound in themselves, so the mismatch with k is the only ground for leaving them out.
    for (const Key* wrong : {not_ours.get(), dsa.get()}) {
        write_public_key(cert_path, *wrong, "wrong");
        FakeAgent agent(home_.socket(), REPLY_SUCCESS);
        RunResult r = run({k});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "Identity added: " + k + " (" + k + ")\n" + "Certificate " + cert_path +
                             " is not a certificate of " + k + ", not added\n");
        EXPECT_EQ(agent.requests().size(), 1u);
    }
}

TEST_F(KeyfeedFiles, DeletingKeys) {
    const KeyPtr rsa = test_rsa_key(), rsa1 = test_rsa1_key();
    const std::string pub = home_.file("k.pub"), proto1 = home_.file("proto1"),
                      bad = home_.file("bad");
    write_public_key(pub, *rsa, "comment in file");
    // The file is encrypted, yet no answer is prepared and the removal request is still sent: a
    // protocol-1 file keeps its public half readable without the passphrase.
    write_private_key(proto1, *rsa1, "locked", "rsa1 comment");
    write_file(bad, "not a key\n");
    FakeAgent agent(home_.socket(), [](const std::string& request) {
        return FakeReply{frame(request[0] == SSH_AGENTC_RSA1_REMOVE ? REPLY_FAILURE : REPLY_SUCCESS)};
    });
    RunResult r = run({"-d", pub, bad, proto1});
    EXPECT_EQ(r.status, 1);
    // A file that cannot be read as a key is reported on standard output and sends no request,
    // while the agent's refusal goes to the error stream. Neither stops the files after it.
    EXPECT_EQ(r.out, "Bad key file " + bad + "\n");
    EXPECT_EQ(r.err, "Identity removed: " + pub + " (" + pub + ")\n" + REFUSED_LOG +
                         "Could not remove identity: " + proto1 + "\n");
    const std::vector<std::string> requests = agent.requests();
    ASSERT_EQ(request_numbers(requests), (std::vector<int>{18, 8}));
    EXPECT_EQ(requests[0], message_byte(18) + wire_string(test_key_blob(*rsa)));
}

TEST_F(KeyfeedFiles, DefaultIdentityFiles) {
    FakeAgent agent(home_.socket(), REPLY_SUCCESS);
    RunResult r = run({});
    EXPECT_EQ(r.status, 1) << "no default file present";
    // Absent default files are passed over in silence, unlike files named on the command line;
    // only the status tells that nothing was added.
    EXPECT_EQ(r.out + r.err, "");

    r = run({}, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No user found with uid " + std::to_string(getuid()) + "\n");

    // Written in the opposite order to the one expected below, which is keyfeed's own order of
    // default names and not that of creation.
    write_private_key(home_.wyrk("id_gost2001"), *test_gost_key(), "");
    write_private_key(home_.wyrk("id_rsa"), *test_rsa_key(), "");
    r = run({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Identity added: " + home_.wyrk("id_rsa") + " (" + home_.wyrk("id_rsa") + ")\n" +
                         "Identity added: " + home_.wyrk("id_gost2001") + " (" +
                         home_.wyrk("id_gost2001") + ")\n");
    // Counts the requests of all runs so far, so it also shows that the first two sent nothing.
    EXPECT_EQ(agent.requests().size(), 2u);

    // Removal needs the public key: beside id_rsa, but not beside the others.
    write_public_key(home_.wyrk("id_rsa.pub"), *test_rsa_key(), "");
    // This default file exists but holds no key, so it is reported, unlike absent ones.
    // id_gost2001 is reported as well, since its private key file alone does not serve for
    // removal. The output order puts identity before id_gost2001.
    write_file(home_.wyrk("identity"), "not a key\n");
    r = run({"-d"});
    EXPECT_EQ(r.status, 1) << "a default file failed";
    EXPECT_EQ(r.out, "Bad key file " + home_.wyrk("identity") + "\nBad key file " +
                         home_.wyrk("id_gost2001") + "\n");
    // rfind with position 0 can match only at the very start, so this tests a prefix and leaves
    // the comment in parentheses open.
    EXPECT_EQ(r.err.rfind("Identity removed: " + home_.wyrk("id_rsa") + " (", 0), 0u) << r.err;
}

}  // namespace
