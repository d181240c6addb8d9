/*
 * Feeds key texts from memory to the block reader and checks the body it collects, the private
 * flag and its limits. The body is the joined base64 lines, without armour, headers or line ends.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "exitstatus.h"
#include "rfc4716.h"

namespace {

// The stream reads straight from the string's memory, so `text` must outlive it.
Rfc4716Block read_text(const std::string& text) {
    FILE* in = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    Rfc4716Block block = read_rfc4716_block(in);
    std::fclose(in);
    return block;
}

TEST(Rfc4716Reader, HeadersAndContinuationsAreSkipped) {
    const Rfc4716Block block = read_text(
        "---- BEGIN SSH2 PUBLIC KEY ----\n"
        "Subject: someone\n"
        "Comment: \"a comment that goes \\\n"
        "on and on\"\n"
        "x-other: tag\\\n"
        "continued\\\n"
        "still continued\n"
        "AAAA\r\n"
        "BBBB\r"
        "CCCC\n"
        "---- END SSH2 PUBLIC KEY ----\n"
        "DDDD\n");
    // LF, CR LF and a lone CR each end a line, and reading stops at the END line, so DDDD is left
    // out.
    EXPECT_EQ(block.body.view(), "AAAABBBBCCCC");
    EXPECT_FALSE(block.private_key);
}

TEST(Rfc4716Reader, PrivateBlockAndTrailingPadding) {
    const Rfc4716Block block = read_text(
        "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\n"
        "AAAAAAAA===\n"
        "---- END SSH2 ENCRYPTED PRIVATE KEY ----\n");
    EXPECT_TRUE(block.private_key);
    // Trailing "=" characters are stripped from the body.
    EXPECT_EQ(block.body.view(), "AAAAAAAA");
}

TEST(Rfc4716Reader, LastLineWithoutLineEndIsDropped) {
    EXPECT_EQ(read_text("AAAA\nBBBB").body.view(), "AAAA");
}

TEST(Rfc4716Reader, LongLines) {
    // 1022 characters is the longest line accepted; one more ends the run with status 1.
    EXPECT_EQ(read_text(std::string(1022, 'A') + "\n").body.size(), 1022u);
    testing::internal::CaptureStderr();
    try {
        read_text(std::string(1023, 'A') + "\n");
        ADD_FAILURE() << "a line of 1023 characters was accepted";
    } catch (const KeysmithExit& end) {
        EXPECT_EQ(end.status, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "input line too long.\n");
}

TEST(Rfc4716Reader, BodyIsBounded) {
    std::string text;
    for (int i = 0; i < 10; i++) text += std::string(1000, 'A') + "\n";
    // Ten lines bring 10000 characters; the body is cut at 8095 without an error.
    EXPECT_EQ(read_text(text).body.size(), 8095u);
}

}  // namespace
