#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <cstring>

#include "bignumtext.h"
#include "logging.h"
#include "sslhandles.h"
#include "wirebuffer.h"

namespace {

std::string contents(const WireBuffer& b) { return std::string(buffer_view(b)); }

// A buffer holds no storage until its first byte; small buffers grow through
// powers of two from 256 bytes, larger ones in 32 KiB steps.
TEST(WireBuffer, GrowsInAllocationStepsAndResetsWhenEmpty) {
    WireBuffer b;
    EXPECT_EQ(buffer_layout(b).alloc, 0u);
    EXPECT_NE(buffer_ptr(b), nullptr);  // an empty buffer still gives a pointer to copy from
    std::string chunk(255, 'x');
    buffer_append(b, chunk.data(), 255);
    EXPECT_EQ(buffer_layout(b).alloc, 256u);  // 255 bytes fit in the first block
    buffer_put_char(b, 'y');
    EXPECT_EQ(buffer_layout(b).alloc, 512u);  // the 256th byte doubles it
    EXPECT_EQ(contents(b), chunk + "y");

    WireBuffer one;
    const std::string big(40000, 'a');
    buffer_append(one, big.data(), 5000);
    EXPECT_EQ(buffer_layout(one).alloc, 8192u);  // one append gets a block that fits it
    buffer_append(one, big.data(), 30000);
    EXPECT_EQ(buffer_layout(one).alloc, 65536u);  // past 32 KiB: the next 32 KiB step
    EXPECT_EQ(buffer_len(one), 35000u);

    buffer_consume(b, buffer_len(b));
    buffer_put_char(b, 'z');
    EXPECT_EQ(buffer_layout(b).offset, 0u);  // an emptied buffer starts again at index 0
    EXPECT_EQ(buffer_layout(b).end, 1u);
    buffer_free(b);
    buffer_put_char(b, 'w');  // a freed buffer takes bytes again
    EXPECT_EQ(contents(b), "w");
}

// A buffer filled in small steps (replies piling up for a peer that does not
// read) grows by doubling: a logarithmic number of copies up to 10 MiB, not
// one per step; the last step stops at the limit.
TEST(WireBuffer, GrowsGeometricallyUpToTheLimit) {
    WireBuffer b;
    std::vector<uint32_t> sizes {buffer_layout(b).alloc};
    const std::string chunk(1000, 'x');
    while (buffer_len(b) + chunk.size() < BUFFER_MAX_LEN) {
        buffer_append(b, chunk.data(), static_cast<uint32_t>(chunk.size()));
        if (buffer_layout(b).alloc != sizes.back()) sizes.push_back(buffer_layout(b).alloc);
    }
    EXPECT_EQ(sizes.back(), BUFFER_MAX_LEN);
    for (size_t i = 2; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 2 * sizes[i - 1]) << i;
    EXPECT_LE(sizes.size(), 16u);  // none, 1 KiB, doublings to 8 MiB, the limit
}

TEST(WireBuffer, CompactsOnlyAfterALargeConsumedPrefix) {
    WireBuffer b;
    std::string mib(BUFFER_MAX_CHUNK, 'a');
    buffer_append(b, mib.data(), BUFFER_MAX_CHUNK);  // exactly 1 MiB is accepted
    buffer_append(b, mib.data(), 1000);
    uint32_t alloc = buffer_layout(b).alloc;
    buffer_consume(b, BUFFER_MAX_CHUNK + 1);
    // Filling up to the allocation now moves the unread bytes instead of growing.
    uint32_t room = buffer_layout(b).alloc - buffer_layout(b).end;
    buffer_append(b, mib.data(), room);
    EXPECT_EQ(buffer_layout(b).alloc, alloc);
    EXPECT_EQ(buffer_layout(b).offset, 0u);
    EXPECT_EQ(buffer_len(b), 999u + room);
}

// Bytes already read leave no copy behind when their room is taken back:
// neither when an emptied buffer starts over at the front nor when the
// unread rest moves down over a consumed prefix.
TEST(WireBuffer, ConsumedBytesAreWipedWhenGivenUp) {
    WireBuffer emptied;
    buffer_append(emptied, "secret-pin", 10);
    buffer_consume(emptied, 10);
    buffer_put_char(emptied, 'x');
    const WireBufferLayout front = buffer_layout(emptied);
    EXPECT_EQ(std::count(front.storage + 1, front.storage + 10, 0), 9);

    WireBuffer moved;
    const std::string secret(BUFFER_MAX_CHUNK, 's');
    buffer_append(moved, secret.data(), BUFFER_MAX_CHUNK);
    buffer_append(moved, secret.data(), 1000);
    buffer_consume(moved, BUFFER_MAX_CHUNK + 1);
    const std::string fresh(buffer_layout(moved).alloc - buffer_layout(moved).end + 1, 'n');
    buffer_append(moved, fresh.data(), static_cast<uint32_t>(fresh.size()));
    const WireBufferLayout after = buffer_layout(moved);
    ASSERT_EQ(after.offset, 0u) << "the append compacts";
    EXPECT_EQ(std::count(after.storage, after.storage + after.alloc, 's'), 999);
}

TEST(WireBuffer, CheckAllocReportsTheTenMegabyteLimit) {
    WireBuffer b;
    std::string mib(BUFFER_MAX_CHUNK, 'a');
    for (int i = 0; i < 9; ++i) buffer_append(b, mib.data(), BUFFER_MAX_CHUNK);
    EXPECT_EQ(buffer_check_alloc(b, BUFFER_MAX_CHUNK - 40000), 1);
    EXPECT_EQ(buffer_check_alloc(b, BUFFER_MAX_CHUNK), 0);
    EXPECT_LE(buffer_layout(b).alloc, BUFFER_MAX_LEN);
}

TEST(WireBufferDeath, AppendLimitsAreFatal) {
    EXPECT_EXIT({
        WireBuffer b;
        std::string big(BUFFER_MAX_CHUNK + 1, 'a');
        buffer_append(b, big.data(), BUFFER_MAX_CHUNK + 1);
    }, testing::ExitedWithCode(255), "buffer_append_space: len 1048577 not supported");
    EXPECT_EXIT({
        WireBuffer b;
        std::string mib(BUFFER_MAX_CHUNK, 'a');
        for (int i = 0; i < 11; ++i) buffer_append(b, mib.data(), BUFFER_MAX_CHUNK);
    }, testing::ExitedWithCode(255), "buffer_append_space: alloc [0-9]+ not supported");
}

TEST(WireBuffer, IntegersAreBigEndian) {
    WireBuffer b;
    buffer_put_char(b, 0xfe);
    buffer_put_int(b, 0x01020304);
    buffer_put_int64(b, 0x1122334455667788ULL);
    EXPECT_EQ(contents(b), std::string("\xfe\x01\x02\x03\x04\x11\x22\x33\x44\x55\x66\x77\x88", 13));
    EXPECT_EQ(buffer_get_char(b), 0xfe);  // high bytes come back as 128..255
    EXPECT_EQ(buffer_get_int(b), 0x01020304u);
    uint64_t v = 0;
    EXPECT_EQ(buffer_get_int64_ret(b, &v), 0);
    EXPECT_EQ(v, 0x1122334455667788ULL);
    uint32_t x;
    EXPECT_EQ(buffer_get_int_ret(b, &x), -1);
}

TEST(WireBuffer, StringLimit) {
    for (uint32_t len : {BUFFER_MAX_STRING, BUFFER_MAX_STRING + 1}) {
        WireBuffer b;
        buffer_put_int(b, len);
        std::string data(len, 's');
        buffer_append(b, data.data(), len);
        auto value = buffer_get_string_ret(b);
        EXPECT_EQ(value.has_value(), len == BUFFER_MAX_STRING) << len;
    }
    WireBuffer b;
    buffer_put_int(b, 10);
    buffer_append(b, "short", 5);
    EXPECT_FALSE(buffer_get_string_ret(b).has_value());
}

TEST(WireBuffer, TextReaderStopsAtZeroByte) {
    WireBuffer b;
    buffer_put_string(b, std::string_view("ssh-rsa\0tail", 12));
    EXPECT_EQ(buffer_get_text(b), "ssh-rsa");
    EXPECT_EQ(buffer_len(b), 0u);
}

TEST(WireBuffer, StringPointerReaderPastEndIsFatal) {
    EXPECT_EXIT({
        WireBuffer b;
        buffer_put_int(b, 8);
        buffer_append(b, "abc", 3);
        uint32_t len;
        static_cast<void>(buffer_get_string_ptr_ret(b, &len));
    }, testing::ExitedWithCode(255), "buffer_consume: buffer error");
}

struct MpintCase {
    const char* hex;
    std::string wire;
};

TEST(WireBuffer, ProtocolTwoIntegers) {
    const MpintCase cases[] = {
        {"0", std::string("\0\0\0\0", 4)},
        {"80", std::string("\0\0\0\x02\0\x80", 6)},
        {"7f", std::string("\0\0\0\x01\x7f", 5)},
        {"123456", std::string("\0\0\0\x03\x12\x34\x56", 7)},
    };
    for (const auto& c : cases) {
        WireBuffer b;
        auto n = bignum_from_hex(c.hex);
        buffer_put_bignum2(b, n.get());
        EXPECT_EQ(contents(b), c.wire) << c.hex;
        auto back = bn_new();
        buffer_get_bignum2(b, back.get());
        EXPECT_EQ(BN_cmp(back.get(), n.get()), 0) << c.hex;
    }
}

TEST(WireBuffer, ProtocolTwoIntegerLimits) {
    auto read = [](std::string magnitude) {
        WireBuffer b;
        buffer_put_string(b, magnitude);
        auto n = bn_new();
        return buffer_get_bignum2_ret(b, n.get());
    };
    EXPECT_EQ(read("\x80"), -1);
    EXPECT_EQ(read(std::string(8193, '\x01')), -1);
    EXPECT_EQ(read(std::string(8192, '\x01')), 0);
    EXPECT_EQ(read(std::string("\0\0\x05", 3)), 0);  // leading zeros accepted
    auto negative = bignum_from_hex("-5");
    WireBuffer b;
    EXPECT_EQ(buffer_put_bignum2_ret(b, negative.get()), -1);
}

TEST(WireBuffer, ProtocolOneIntegers) {
    WireBuffer b;
    auto n = bignum_from_hex("10001");
    buffer_put_bignum(b, n.get());
    EXPECT_EQ(contents(b), std::string("\x00\x11\x01\x00\x01", 5));
    auto back = bn_new();
    buffer_get_bignum(b, back.get());
    EXPECT_EQ(BN_cmp(back.get(), n.get()), 0);

    WireBuffer shortbuf;
    buffer_append(shortbuf, "\x00\x20\x01", 3);
    EXPECT_EQ(buffer_get_bignum_ret(shortbuf, back.get()), -1);
    EXPECT_EQ(buffer_len(shortbuf), 1u);  // the count bytes stay consumed
}

TEST(WireBufferDeath, ProtocolOneZeroIsFatal) {
    EXPECT_EXIT({
        WireBuffer b;
        auto zero = bn_new();
        buffer_put_bignum(b, zero.get());
    }, testing::ExitedWithCode(255), "xmalloc: zero size");
}

TEST(WireBuffer, FreeWipesAndMoveTransfersStorage) {
    WireBuffer a;
    buffer_put_cstring(a, "secret");
    WireBuffer b(std::move(a));
    EXPECT_EQ(buffer_layout(a).storage, nullptr);
    EXPECT_EQ(buffer_get_text(b), "secret");
    buffer_free(b);
    EXPECT_EQ(buffer_layout(b).alloc, 0u);
}

TEST(WireBuffer, FatalReadsThrowInsideARecoverableScope) {
    WireBuffer b;
    bool completed = run_recoverable([&] { buffer_get_int(b); });
    EXPECT_FALSE(completed);
    EXPECT_TRUE(run_recoverable([&] { buffer_put_int(b, 1); }));
}

}  // namespace
