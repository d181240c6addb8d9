#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base64.h"

namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string encode(const std::string& data) {
    std::vector<char> out(data.size() * 2 + 8);
    int n = b64_ntop({bytes(data), data.size()}, out);
    return n < 0 ? "<error>" : std::string(out.data(), n);
}

// The decoded bytes, or "<error>".
std::string decode(const char* text) {
    uint8_t out[256];
    int n = b64_pton(text, out);
    return n < 0 ? "<error>" : std::string(reinterpret_cast<char*>(out), n);
}

// RFC 4648, section 10.
const std::pair<const char*, const char*> RFC_VECTORS[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, RfcVectorsBothWays) {
    for (const auto& [plain, text] : RFC_VECTORS) {
        EXPECT_EQ(encode(plain), text);
        EXPECT_EQ(decode(text), plain) << text;
        EXPECT_EQ(b64_pton(text, {}), static_cast<int>(std::string(plain).size())) << text;
    }
    const std::string all = std::string("\x00\xff\xfe\x80", 4);
    EXPECT_EQ(encode(all), "AP/+gA==");
}

TEST(Base64, EncoderNeedsRoomForTheTerminator) {
    char out[8];
    EXPECT_EQ(b64_ntop({bytes("foo"), 3}, {out, 5}), 4);
    EXPECT_STREQ(out, "Zm9v");
    EXPECT_EQ(b64_ntop({bytes("foo"), 3}, {out, 4}), -1);
    EXPECT_EQ(b64_ntop({bytes(""), 0}, {out, 0}), -1);
}

TEST(Base64, DecoderIsStrict) {
    const std::pair<const char*, const char*> cases[] = {
        // white space anywhere is skipped
        {" Zm9v\tYmFy\n", "foobar"},
        {"Zm\n9vYg =\n=", "foob"},
        {"Zm9vYmE= \r\n", "fooba"},
        // characters outside the alphabet
        {"Zm9v*mFy", "<error>"},
        {"Zm9v-_Fy", "<error>"},
        // a group cut short without padding
        {"Zm9vY", "<error>"},
        {"Zm9vYg", "<error>"},
        {"Zm9vYmE", "<error>"},
        // padding in the wrong place or of the wrong length
        {"=", "<error>"},
        {"Z===", "<error>"},
        {"Zm9vY===", "<error>"},
        {"Zg=", "<error>"},
        {"Zm8==", "<error>"},
        // only white space may follow the padding
        {"Zg==Zg==", "<error>"},
        {"Zm8=x", "<error>"},
        // the unused bits of the last character must be zero
        {"Zh==", "<error>"},
        {"Zm9=", "<error>"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(decode(text), expected) << '"' << text << '"';
}

TEST(Base64, DecoderRefusesOutputThatDoesNotFit) {
    uint8_t out[6];
    EXPECT_EQ(b64_pton("Zm9vYmFy", {out, 6}), 6);
    EXPECT_EQ(b64_pton("Zm9vYmFy", {out, 5}), -1);
    EXPECT_EQ(b64_pton("Zm9vYg==", {out, 4}), 4);
    EXPECT_EQ(b64_pton("Zm9vYg==", {out, 3}), -1);
    // The length pass applies the same strictness.
    EXPECT_EQ(b64_pton("Zh==", {}), -1);
}

TEST(Base64, UudecodeTakesTheFirstWordOnly) {
    uint8_t out[64];
    int n = uudecode(" \tZm9vYmFy user@host comment", out);
    ASSERT_EQ(n, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "foobar");
    EXPECT_EQ(uudecode("Zm9vYmFy\tZm9v", out), 6);
    EXPECT_EQ(uudecode("Zm9vYmF", out), -1);
}

// A word that word_at takes holds exactly the bytes uudecode makes of it,
// whatever span of them is asked for; a word it refuses is one with white
// space or bad characters in it, bad padding or unused bits set.
TEST(Base64, WordAtReadsWhatUudecodeDecodes) {
    const std::pair<std::string, bool> cases[] = {
        {"Zm9vYmFy", true},    {"Zm9vYg== comment", true}, {"Zm9vYmE=\tx", true}, {"", true},
        {"Zm9vYmFyZm9vYmFyZm9vYmFyZm9vYmFyZm9vYmFyZm9vYmFy", true},
        {std::string("Zm9v\0junk", 9), true},
        {"Zm9vY", false},      {"Zm9vYg=", false},          {"Zm9vYg===", false}, {"Zh==", false},
        {"Zm9v\rYmFy", false}, {"Zm9vYmFy\n", true},      {"Zm9v*mFy", false},  {"Zm9vYmFy=", false},
    };
    for (const auto& [text, taken] : cases) {
        const auto word = Base64Word::word_at(text);
        EXPECT_EQ(word.has_value(), taken) << text;
        if (!word) continue;
        uint8_t expected[64];
        const int n = uudecode(std::string(text).c_str(), expected);
        ASSERT_EQ(n, static_cast<int>(word->size())) << text;
        uint8_t got[64];
        for (size_t at = 0; at < word->size(); ++at)
            for (size_t count = 1; at + count <= word->size(); ++count) {
                word->get(at, {got, count});
                EXPECT_EQ(std::memcmp(got, expected + at, count), 0) << text << " from " << at << ", " << count;
            }
    }
}

// Every byte value, in a word short enough for the character table and in
// one long enough for the vector compares: an alphabet character continues
// the word, a blank, a line feed or a zero byte ends it, anything else
// spoils it.
TEST(Base64, WordAtKnowsEveryCharacter) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (const size_t at : {4, 36, 68}) {
        for (int value = 0; value < 256; ++value) {
            const char c = static_cast<char>(value);
            std::string text(at + 4, 'Q');
            text[at] = c;
            const auto word = Base64Word::word_at(text);
            const bool letter = alphabet.find(c) != std::string::npos;
            const bool end = c == ' ' || c == '\t' || c == '\n' || c == '\0';
            ASSERT_EQ(word.has_value(), letter || end) << "byte " << value << " at " << at;
            if (word) {
                EXPECT_EQ(word->size(), (letter ? at + 4 : at) / 4 * 3) << "byte " << value << " at " << at;
            }
        }
    }
}

std::string dump(size_t length) {
    std::vector<uint8_t> data(length, 0xa5);
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    dump_base64(stream, data);
    std::fclose(stream);
    std::string out(text, size);
    free(text);
    return out;
}

// Line lengths of a dump, checking that every line is ended.
std::vector<size_t> line_lengths(const std::string& text) {
    std::vector<size_t> lengths;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lengths.push_back(nl - start);
    EXPECT_EQ(start, text.size()) << "last line not ended";
    return lengths;
}

TEST(Base64, DumpWrapsAtSeventyCharacters) {
    using Lines = std::vector<size_t>;
    // 51 bytes are 68 characters, 52 bytes 72, 105 bytes exactly two full lines.
    EXPECT_EQ(line_lengths(dump(51)), (Lines{68}));
    EXPECT_EQ(line_lengths(dump(52)), (Lines{70, 2}));
    EXPECT_EQ(line_lengths(dump(105)), (Lines{70, 70}));
    EXPECT_EQ(line_lengths(dump(1)), (Lines{4}));
    EXPECT_EQ(line_lengths(dump(0)), (Lines{0}));
    EXPECT_EQ(dump(2).substr(0, 4), "paU=");
    EXPECT_EQ(line_lengths(dump(65536)).size(), 1249u);
    EXPECT_EQ(dump(65537), "dump_base64: len > 65536\n");
}

}  // namespace
