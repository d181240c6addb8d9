/*
 * Checks the packet MACs against published vectors, the openssl command and direct library calls,
 * and then the lookup of MACs by name. A MacState is filled by mac_setup, given a key, prepared by
 * mac_init, used for any number of mac_compute calls and handed to mac_release; KeyedMac wraps
 * that order for the tests. The GOST digest comes from an engine loaded by crypto_init, so the
 * suite calls that once before its tests. A separate test runs in a new process to show what
 * happens without the engine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "buildconfig.h"
#include "fatalcheck.h"
#include "logcapture.h"
#include "logging.h"
#include "macs.h"
#include "startup.h"
#include "testutil.h"
#include "umac64.h"
#include "wirebuffer.h"

namespace {

using Data = std::string;

// The pointer refers to the string's own bytes and holds only as long as that string lives
// unchanged.
const uint8_t* u8(const Data& d) { return reinterpret_cast<const uint8_t*>(d.data()); }

// A keyed MAC of the named kind; the key is zero-padded to the MAC's key
// length, which leaves an HMAC of a shorter key unchanged.
struct KeyedMac {
    // mac.key points into this string, so it must stay untouched after the constructor has run.
    Data key;
    MacState mac;
    KeyedMac(const char* name, const Data& k) {
        mac.name = name;
        // Setup has to come first, since it fills in the key_length that the padding below depends
        // on.
        EXPECT_EQ(mac_setup(&mac, name), 0) << name;
        key = k;
        // Taking the larger of the two sizes means a key is only ever lengthened, never cut. The
        // pointer is taken after the resize, which may move the bytes.
        key.resize(std::max<size_t>(k.size(), mac.key_length), '\0');
        mac.key = u8(key);
        EXPECT_EQ(mac_init(&mac), 0) << name;
    }
    ~KeyedMac() { mac_release(&mac); }
    Data tag(uint32_t seqno, const Data& data) {
        // The tag bytes are not owned here, so they are copied into a hex string at once. Only
        // tag_length of them count, which is how the 96-bit variants come out shorter.
        const uint8_t* t = mac_compute(&mac, seqno, {u8(data), data.size()});
        return hex(Data(reinterpret_cast<const char*>(t), mac.tag_length));
    }
};

// mac_compute puts the sequence number in front of the data; a message
// whose first four bytes are read as the sequence number gives the plain
// HMAC of the whole message.
Data message_mac(const char* name, const Data& key, const Data& message) {
    KeyedMac m(name, key);
    // For "Hi There" the sequence number is 0x48692054, the letters "Hi T", and the data is
    // "here"; joined again by mac_compute they are the vector's message. The message must
    // therefore have at least four bytes.
    return m.tag(get_be32(message.data()), message.substr(4));
}

class Macs : public testing::Test {
protected:
    // Loads the GOST engine once for the whole suite; without it hmac-gosthash has no digest to
    // work with.
    static void SetUpTestSuite() { crypto_init(); }
    void SetUp() override { log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_AUTH, 1); }
};

TEST_F(Macs, HmacKnownAnswers) {
    struct Case {
        const char* name;
        Data key;
        Data message;
        const char* tag;
    };
    const Case cases[] = {
        // RFC 2202
        {"hmac-sha1", Data(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"hmac-sha1", "Jefe", "what do ya want for nothing?",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"hmac-sha1-96", "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5"},
        {"hmac-md5", Data(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"hmac-md5-96", Data(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8"},
        {"hmac-ripemd160", Data(20, '\x0b'), "Hi There", "24cb4bd67d20fc1a5d2ed7732dcc39377f0a5668"},
        {"hmac-ripemd160@" EXT_DOMAIN, Data(20, '\x0b'), "Hi There",
         "24cb4bd67d20fc1a5d2ed7732dcc39377f0a5668"},
        // The openssl command with the engine's GOST R 34.11-94.
        {"hmac-gosthash", "key", "The quick brown fox jumps over the lazy dog",
         "e06ac9388fa2107fa7bb49d6b29c28a09a2c0cde316cd349a12bb4b0d3497370"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_mac(c.name, c.key, c.message), c.tag) << c.name;
}

TEST_F(Macs, SequenceNumberLeadsTheHmacInput) {
    const Data key(20, '\x42');
    const Data data = "packet contents";
    KeyedMac m("hmac-sha1", key);
    // The count of 4 keeps the three leading zero bytes, at which a plain literal would end. This
    // is sequence number 5 in big-endian order.
    const Data input = Data("\0\0\0\x05", 4) + data;
    uint8_t expected[20];
    HMAC(EVP_sha1(), key.data(), 20, u8(input), input.size(), expected, nullptr);
    // The same state serves packet after packet.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(m.tag(5, data), hex(Data(reinterpret_cast<char*>(expected), 20)));
    KeyedMac truncated("hmac-sha1-96", key);
    // 96 bits are 12 bytes or 24 hex digits, so the short tag is simply the start of the full one.
    EXPECT_EQ(truncated.tag(5, data), m.tag(5, data).substr(0, 24));
}

TEST_F(Macs, GostHmacMatchesTheOpenSslCommand) {
    const Data key(32, '\x17');
    const Data data = "\x01\x02 binary \xff\x00 data";
    KeyedMac m("hmac-gosthash", key);
    RunOptions options;
    // The command knows nothing of sequence numbers, so the four big-endian bytes of 0x12345678
    // are put in front of its input by hand.
    options.input = Data("\x12\x34\x56\x78", 4) + data;
    RunResult r = run_program({"openssl", "dgst", "-engine", "gost", "-md_gost94", "-mac", "HMAC",
                               "-macopt", "hexkey:" + hex(key), "-r"},
                              options);
    ASSERT_EQ(r.status, 0) << r.err;
    // With -r the output line begins with the digest; 64 hex digits are the 32 bytes of the tag.
    EXPECT_EQ(m.tag(0x12345678, data), r.out.substr(0, 64));
}

TEST_F(Macs, UmacRfc4418Vectors) {
    struct Case {
        Data message;
        const char* tag;
    };
    auto repeat = [](const Data& unit, size_t times) {
        Data out;
        for (size_t i = 0; i < times; ++i) out += unit;
        return out;
    };
    const Case cases[] = {
        {"", "6e155fad26900be1"},
        {repeat("a", 3), "44b5cb542f220104"},
        {repeat("a", 1 << 10), "26bf2f5d60118bd9"},
        {repeat("a", 1 << 15), "27f8ef643b0d118d"},
        {repeat("a", 1 << 20), "a4477e87e9f55853"},
        {"abc", "d4d7b9f6bd4fbfcf"},
        {repeat("abc", 500), "d4cf26ddefd5c01a"},
    };
    // One state for all messages: each final starts the next message.
    Umac64Ptr ctx = umac64_new(reinterpret_cast<const uint8_t*>("abcdefghijklmnop"));
    // The nonce is the same for each vector, so the tags differ through the messages alone.
    const auto* nonce = reinterpret_cast<const uint8_t*>("bcdefghi");
    // Pieces of 1000 bytes do not line up with power-of-two sizes: the 1024-byte message arrives
    // as 1000 and 24, so the state has to carry a remainder between updates. The empty message
    // gets no update at all and goes straight to the final step.
    for (const auto& c : cases) {
        // Fed in uneven pieces.
        for (size_t at = 0; at < c.message.size(); at += 1000)
            umac64_update(ctx.get(), {u8(c.message) + at, std::min<size_t>(1000, c.message.size() - at)});
        uint8_t tag[UMAC64_TAGLEN];
        umac64_final(ctx.get(), tag, nonce);
        EXPECT_EQ(hex(Data(reinterpret_cast<char*>(tag), sizeof tag)), c.tag) << c.message.size();
    }
}

TEST_F(Macs, UmacNonceIsTheSequenceNumber) {
    KeyedMac m("umac-64@" EXT_DOMAIN, "abcdefghijklmnop");
    EXPECT_EQ(m.mac.tag_length, 8u);
    EXPECT_EQ(m.mac.key_length, 16u);
    // Sequence numbers 2 and 3 take the two halves of one AES output.
    EXPECT_EQ(m.tag(2, "abc"), "2cb549a57adbf539");
    EXPECT_EQ(m.tag(3, "abc"), "328244518279f489");
    // Going back from 3 to 2 must give the first tag again: the result depends on the number and
    // the data, not on the calls made before.
    EXPECT_EQ(m.tag(2, "abc"), "2cb549a57adbf539");
}

TEST_F(Macs, SetupFillsLengthsByName) {
    struct Case {
        const char* name;
        int result;
        unsigned tag_length;
        unsigned key_length;
        int kind;
    };
    // A shortened MAC keeps the key length of its full form: hmac-sha1-96 has a 12-byte tag and
    // still a 20-byte key. Names are case-sensitive, and an unknown one leaves the lengths and the
    // kind at zero.
    const Case cases[] = {
        {"hmac-sha1", 0, 20, 20, MAC_KIND_HMAC},
        {"hmac-sha1-96", 0, 12, 20, MAC_KIND_HMAC},
        {"hmac-md5", 0, 16, 16, MAC_KIND_HMAC},
        {"hmac-md5-96", 0, 12, 16, MAC_KIND_HMAC},
        {"hmac-ripemd160", 0, 20, 20, MAC_KIND_HMAC},
        {"umac-64@" EXT_DOMAIN, 0, 8, 16, MAC_KIND_UMAC},
        {"hmac-gosthash", 0, 32, 32, MAC_KIND_HMAC},
        {"HMAC-SHA1", -1, 0, 0, 0},
        {"hmac-sha2-256", -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        MacState mac;
        mac.name = c.name;
        EXPECT_EQ(mac_setup(&mac, c.name), c.result) << c.name;
        // A null state asks only whether the name is known, and must get the same answer as a real
        // one.
        EXPECT_EQ(mac_setup(nullptr, c.name), c.result) << c.name;
        EXPECT_EQ(mac.tag_length, c.tag_length) << c.name;
        EXPECT_EQ(mac.key_length, c.key_length) << c.name;
        EXPECT_EQ(mac.mac_kind, c.kind) << c.name;
    }
}

TEST_F(Macs, ListValidation) {
    struct Case {
        const char* list;
        int valid;
    };
    // An empty or null list is invalid, but an empty name inside a list ends the check with
    // success, so the "nonsense" after it is not looked up. Without such a gap one unknown name is
    // enough to refuse the list.
    const Case cases[] = {
        {"hmac-sha1,hmac-gosthash,umac-64@" EXT_DOMAIN, 1},
        {"hmac-sha1,HMAC-MD5", 0},
        {"", 0},
        {nullptr, 0},
        {",nonsense", 1},
        {"hmac-md5,,nonsense", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mac_list_valid(c.list), c.valid) << (c.list ? c.list : "(null)");

    log_init("test", LOG_LEVEL_DEBUG3, LOG_FACILITY_AUTH, 1);
    // The capture begins after the table above has run, so it holds the lines of the next call
    // alone. They show that names are looked up from left to right, with the whole list repeated
    // in brackets.
    StderrCapture capture;
    EXPECT_EQ(mac_list_valid("hmac-md5,x"), 0);
    EXPECT_EQ(capture.take(),
              "debug2: mac_setup: found hmac-md5\n"
              "debug3: mac ok: hmac-md5 [hmac-md5,x]\n"
              "debug2: mac_setup: unknown x\n"
              "debug1: bad mac x [hmac-md5,x]\n");
}

TEST_F(Macs, InitWithoutKeyIsFatalAndHmacWithoutDigestFails) {
    MacState mac;
    mac.name = "hmac-sha1";
    ASSERT_EQ(mac_setup(&mac, mac.name), 0);
    // A missing key is fatal, while a missing digest, tried next with the key in place, is
    // returned as -1.
    EXPECT_EQ(fatal_message([&] { mac_init(&mac); }), std::optional<std::string>("mac_init: no key"));
    const uint8_t key[20] = {};
    mac.key = key;
    mac.md = nullptr;
    EXPECT_EQ(mac_init(&mac), -1);
    mac_release(&mac);
}

TEST_F(Macs, OpenSslErrorTextListsTheQueue) {
    // Errors left in the queue by earlier tests would otherwise show up in the text, which must
    // start out empty.
    ERR_clear_error();
    EXPECT_STREQ(openssl_error_text(), "");
    // This entry carries extra text and the next does not, so both forms of an entry are covered.
    ERR_raise_data(ERR_LIB_EVP, EVP_R_BAD_DECRYPT, "detail %d", 7);
    ERR_raise(ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
    const std::string text = openssl_error_text();
    EXPECT_NE(text.find("bad decrypt:"), std::string::npos) << text;
    EXPECT_NE(text.find(":detail 7 "), std::string::npos) << text;
    EXPECT_NE(text.find("invalid key length:"), std::string::npos) << text;
    EXPECT_EQ(text.back(), ' ');
    // Building the text also empties the queue, so the same errors are not reported a second time.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

// Without the GOST engine the name still validates, but setting the MAC up
// cannot get a digest. Run in a fresh process whose engine directory is empty.
TEST(MacsWithoutEngine, GostHashNameValidButSetupFatal) {
    // The threadsafe style runs the test program anew for the child. A plain fork would inherit an
    // engine that earlier tests had already loaded, and the changed engine directory would have no
    // effect.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit codes 3 and 0 mark the two wrong outcomes, a name that does not validate and a setup
    // that returns; only the fatal exit gives 255.
    EXPECT_EXIT(
        {
            setenv("OPENSSL_ENGINES", "/nonexistent", 1);
            log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_AUTH, 1);
            if (mac_list_valid("hmac-gosthash") != 1) _exit(3);
            MacState mac;
            mac.name = "hmac-gosthash";
            mac_setup(&mac, mac.name);
            _exit(0);
        },
        testing::ExitedWithCode(255), "mac hmac-gosthash len -1");
}

}  // namespace
