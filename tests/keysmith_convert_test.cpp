// keysmith -e and -i: RFC 4716 public key blocks both ways, and private key
// blocks of the other implementation's layout turned into PEM keys.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base64.h"
#include "gost.h"
#include "keyfiles.h"
#include "keyfixtures.h"
#include "keys.h"
#include "keytext.h"
#include "testutil.h"
#include "wirebuffer.h"

namespace {

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string base64_lines(const std::string& bytes) {
    RunResult r = run_python("import base64, sys, textwrap\n"
                             "print('\\n'.join(textwrap.wrap(base64.b64encode("
                             "bytes.fromhex(sys.argv[1])).decode(), 70)))",
                             {hex(bytes)});
    return r.out;
}

class Convert : public testing::Test {
protected:
    TempDir dir;
    RunResult keysmith(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), program_path("keysmith"));
        RunOptions options;
        options.cwd = dir.path();
        options.input = input;
        return run_program(args, options);
    }
    std::string hostname() const {
        char name[64] = {};
        ::gethostname(name, sizeof name - 1);
        return name;
    }
};

TEST_F(Convert, ExportedBlocksImportBackToTheSameKey) {
    std::vector<std::string> lines = {first_line(read_data("rsa1024.pub")),
                                      first_line(read_data("dsa1024.pub")),
                                      *key_text(test_gost_key().get())};
    const char* labels[] = {"1024-bit RSA", "1024-bit DSA", "512-bit GOST2001"};
    for (size_t i = 0; i < lines.size(); i++) {
        write_file(dir.file("key.pub"), lines[i] + " my comment\n");
        RunResult r = keysmith({"-e", "-f", "key.pub"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string comment = std::string(labels[i]) + ", converted by root@" + hostname() +
                              " from Brenvix";
        if (comment.size() > 60) comment.resize(60);
        const std::string b64 = lines[i].substr(lines[i].find(' ') + 1);
        std::string blob(b64.size(), '\0');
        blob.resize(b64_pton(b64.c_str(), {reinterpret_cast<uint8_t*>(blob.data()), blob.size()}));
        EXPECT_EQ(r.out, "---- BEGIN SSH2 PUBLIC KEY ----\n"
                         "Comment: \"" + comment + "\"\n" +
                             base64_lines(blob) + "---- END SSH2 PUBLIC KEY ----\n");

        write_file(dir.file("block"), r.out);
        RunResult back = keysmith({"-i", "-f", "block"});
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(back.out, lines[i] + "\n");
    }
}

TEST_F(Convert, ExportOfAPrivateKeyFileAndOfProtocolOneKeys) {
    write_file(dir.file("id_rsa"), read_data("rsa1024.pem"), 0600);
    RunResult r = keysmith({"-e", "-f", "id_rsa"});
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(dir.file("block"), r.out);
    EXPECT_EQ(keysmith({"-i", "-f", "block"}).out, first_line(read_data("rsa1024.pub")) + "\n");

    write_file(dir.file("rsa1.pub"), read_data("rsa1024.rsa1.pub"));
    r = keysmith({"-e", "-f", "rsa1.pub"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "version 1 keys are not supported\n");
    EXPECT_EQ(r.out, "");

    write_file(dir.file("junk"), "junk\n", 0600);
    r = keysmith({"-e", "-f", "junk"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "junk: unsupported key format\n");
}

TEST_F(Convert, ImportSkipsHeadersAndContinuations) {
    const std::string line = first_line(read_data("dsa1024.pub"));
    const std::string body = line.substr(line.find(' ') + 1);
    std::string block = "---- BEGIN SSH2 PUBLIC KEY ----\r\n"
                        "Subject: nobody\r\n"
                        "Comment: \"a comment split \\\r\n"
                        "over two lines\"\r\n";
    for (size_t at = 0; at < body.size(); at += 64) block += body.substr(at, 64) + "\r\n";
    block += "---- END SSH2 PUBLIC KEY ----\r\n";
    write_file(dir.file("block"), block);
    RunResult r = keysmith({"-i", "-f", "block"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, line + "\n");
}

TEST_F(Convert, ImportFailures) {
    const struct {
        std::string block, message;
    } cases[] = {
        {"---- BEGIN SSH2 PUBLIC KEY ----\nAAA*\n---- END SSH2 PUBLIC KEY ----\n",
         "uudecode failed.\n"},
        {"---- BEGIN SSH2 PUBLIC KEY ----\nAAAA\n---- END SSH2 PUBLIC KEY ----\n",
         "decode blob failed.\n"},
        {"---- BEGIN SSH2 PUBLIC KEY ----\n" + std::string(1100, 'A') + "\n", "input line too long.\n"},
        // An algorithm the suite does not know decodes, but cannot be written.
        {"---- BEGIN SSH2 PUBLIC KEY ----\nAAAAB3NzaC1mb28=\n---- END SSH2 PUBLIC KEY ----\n",
         "key write failed\n"},
    };
    for (const auto& c : cases) {
        write_file(dir.file("block"), c.block);
        RunResult r = keysmith({"-i", "-f", "block"});
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_TRUE(r.err.ends_with(c.message)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    RunResult r = keysmith({"-i", "-f", "absent"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "absent: No such file or directory\n");
}

// Private blocks written from the layout of the other implementation.
class PrivateImport : public Convert {
protected:
    static void put_bits(WireBuffer& b, const BIGNUM* n) {
        buffer_put_int(b, static_cast<uint32_t>(BN_num_bits(n)));
        std::string bytes(BN_num_bytes(n), '\0');
        BN_bn2bin(n, reinterpret_cast<unsigned char*>(bytes.data()));
        buffer_append(b, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    static std::string blob(const std::string& type, const std::string& cipher,
                            const std::string& key_data) {
        WireBuffer b;
        buffer_put_int(b, 0x3f6ff9eb);
        buffer_put_int(b, 0);
        buffer_put_string(b, type);
        buffer_put_string(b, cipher);
        buffer_put_int(b, 7);
        buffer_put_int(b, 8);
        buffer_put_int(b, 9);
        buffer_append(b, key_data.data(), static_cast<uint32_t>(key_data.size()));
        return std::string(buffer_view(b));
    }
    static std::string rsa_data(const RSA* rsa, const std::string& exponent) {
        WireBuffer b;
        buffer_append(b, exponent.data(), static_cast<uint32_t>(exponent.size()));
        for (const BIGNUM* n : {RSA_get0_d(rsa), RSA_get0_n(rsa), RSA_get0_iqmp(rsa),
                                RSA_get0_q(rsa), RSA_get0_p(rsa)})
            put_bits(b, n);
        return std::string(buffer_view(b));
    }
    std::string block_file(const std::string& blob_bytes) {
        std::string block = "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\n"
                            "Comment: \"imported\"\n" +
                            base64_lines(blob_bytes) + "---- END SSH2 ENCRYPTED PRIVATE KEY ----\n";
        write_file(dir.file("private"), block, 0600);
        return "private";
    }
    // What `openssl pkey` makes of a PEM private key: its public key.
    static std::string openssl_public(const std::string& pem, bool gost = false) {
        TempDir tmp;
        write_file(tmp.file("k.pem"), pem);
        std::vector<std::string> argv = {"openssl", "pkey", "-in", tmp.file("k.pem"), "-pubout"};
        if (gost) argv.insert(argv.begin() + 2, {"-engine", "gost"});
        RunResult r = run_program(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

TEST_F(PrivateImport, RsaAndDsaBecomePemKeysWithTheSamePublicPart) {
    KeyPtr rsa = test_rsa_key();
    KeyPtr dsa = test_dsa_key();
    WireBuffer dsa_data;
    const DSA* d = dsa->dsa.get();
    for (const BIGNUM* n : {DSA_get0_p(d), DSA_get0_g(d), DSA_get0_q(d), DSA_get0_pub_key(d),
                            DSA_get0_priv_key(d)})
        put_bits(dsa_data, n);
    const struct {
        std::string blob, header, original_pem;
    } cases[] = {
        {blob("if-modn{sign{rsa-pkcs1-md5}}", "none",
              rsa_data(rsa->rsa.get(), std::string("\x01\x00\x01", 3))),
         "-----BEGIN RSA PRIVATE KEY-----\n", read_data("rsa1024.pem")},
        {blob("dl-modp{sign{dsa-nist-sha1},dh{plain}}", "none",
              std::string(buffer_view(dsa_data))),
         "-----BEGIN DSA PRIVATE KEY-----\n", read_data("dsa1024.pem")},
    };
    for (const auto& c : cases) {
        RunResult r = keysmith({"-i", "-f", block_file(c.blob)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with(c.header)) << r.out;
        EXPECT_EQ(openssl_public(r.out), openssl_public(c.original_pem));
    }
}

TEST_F(PrivateImport, ShortAndLongExponents) {
    KeyPtr rsa = test_rsa_key();
    RunResult r = keysmith({"-i", "-f",
                            block_file(blob("rsa", "none", rsa_data(rsa->rsa.get(), "\x23")))});
    ASSERT_EQ(r.status, 0) << r.err;
    TempDir tmp;
    write_file(tmp.file("k.pem"), r.out);
    RunResult text = run_program({"openssl", "rsa", "-in", tmp.file("k.pem"), "-noout", "-text"});
    EXPECT_NE(text.out.find("publicExponent: 35 (0x23)"), std::string::npos) << text.out;
}

TEST_F(PrivateImport, GostKeyLoadsBack) {
    KeyPtr gost = test_gost_key();
    const Bytes point = gost2001_public_octets(gost->pkey.get());
    const SecureBytes der = gost2001_private_der(gost->pkey.get());
    WireBuffer data;
    buffer_put_string(data, point.data(), static_cast<uint32_t>(point.size()));
    buffer_put_string(data, der.data(), static_cast<uint32_t>(der.size()));
    RunResult r = keysmith({"-i", "-f", block_file(blob("gost2001", "none",
                                                        std::string(buffer_view(data))))});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("-----BEGIN PRIVATE KEY-----\n")) << r.out;
    EXPECT_EQ(openssl_public(r.out, true), openssl_public(read_data("gost2001.pem"), true));

    write_file(dir.file("imported"), r.out, 0600);
    KeyPtr loaded = key_load_private(dir.file("imported").c_str(), "", nullptr);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->type, KEY_GOST2001);
    EXPECT_EQ(key_equal(loaded.get(), gost.get()), 1);

    // Parts that do not make a key are not written.
    WireBuffer broken;
    buffer_put_string(broken, point.data(), static_cast<uint32_t>(point.size()));
    buffer_put_string(broken, "not DER");
    r = keysmith({"-i", "-f", block_file(blob("gost2001", "none", std::string(buffer_view(broken))))});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("key write failed\n")) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(PrivateImport, RefusedBlobs) {
    KeyPtr rsa = test_rsa_key();
    const std::string rsa_key = rsa_data(rsa->rsa.get(), "\x23");
    std::string bad_magic = blob("rsa", "none", rsa_key);
    bad_magic[0] = 0x12;
    const struct {
        std::string blob, log;
        int status;
    } cases[] = {
        {blob("rsa", "3des-cbc", rsa_key), "unsupported cipher 3des-cbc\ndecode blob failed.\n", 1},
        {bad_magic, "bad magic 0x126ff9eb != 0x3f6ff9eb\ndecode blob failed.\n", 1},
        {blob("ed25519", "none", rsa_key), "decode blob failed.\n", 1},
        {blob("rsa", "none", rsa_key.substr(0, 40)),
         "buffer_get_bignum_bits: input buffer too small: need 128 have 35\n", 255},
    };
    for (const auto& c : cases) {
        RunResult r = keysmith({"-i", "-f", block_file(c.blob)});
        EXPECT_EQ(r.status, c.status) << c.log;
        EXPECT_EQ(r.err, c.log);
        EXPECT_EQ(r.out, "");
    }
    // Left-over bytes are reported, and the key is still written.
    RunResult r = keysmith({"-i", "-f", block_file(blob("rsa", "none", rsa_key + "xy"))});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "do_convert_private_ssh2_from_blob: remaining bytes in key blob 2\n");
}

}  // namespace
