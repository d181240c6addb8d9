// The line reader of the known-hosts and moduli runs: lines handed out
// whole, a line longer than the line size consumed to its end and reported,
// a line that fills the size exactly still whole, a zero byte ending a
// line as a string without taking what follows it, and kept lines passed
// on as they stood.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "textlines.h"

namespace {

struct Line {
    std::string text;
    bool too_long;
    bool operator==(const Line&) const = default;
};

std::vector<Line> read_all(const std::string& input, size_t line_size) {
    FILE* in = ::fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    EXPECT_NE(in, nullptr);
    TextLineReader reader(in, line_size);
    std::vector<Line> lines;
    char* line;
    size_t length;
    bool too_long;
    while (reader.next(&line, &length, &too_long)) {
        EXPECT_EQ(length <= line_size - 1, true);
        lines.push_back({line, too_long});
    }
    std::fclose(in);
    return lines;
}

TEST(TextLines, LinesAsTheyStandOrReportedTooLong) {
    // Lines of up to 7 characters.
    const struct {
        std::string input;
        std::vector<Line> lines;
    } cases[] = {
        {"", {}},
        {"a\nbc\n\nd", {{"a", false}, {"bc", false}, {"", false}, {"d", false}}},
        {"1234567\n1234567", {{"1234567", false}, {"1234567", false}}},
        {"12345678\nnext\n", {{"1234567", true}, {"next", false}}},
        {"1234567890123456789\nnext", {{"1234567", true}, {"next", false}}},
        {"12345678", {{"1234567", true}}},
        {std::string("ab\0cd\nef\n", 9), {{"ab", false}, {"ef", false}}},
        // A zero byte in a full line: the rest is read as a line of its own.
        {std::string("12\0" "4567890\nx\n", 13), {{"12", false}, {"890", false}, {"x", false}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_all(c.input, 8), c.lines) << c.input;
}

TEST(TextLines, LongInputAcrossManyBlocks) {
    std::string input;
    std::vector<Line> expected;
    for (int i = 0; i < 40000; ++i) {
        const std::string line = std::to_string(i) + std::string(static_cast<size_t>(i % 20), 'x');
        input += line + "\n";
        expected.push_back({line.size() > 15 ? line.substr(0, 15) : line, line.size() > 15});
    }
    // One line far longer than a block is passed over whole.
    input += std::string(300000, 'y') + "\nlast\n";
    expected.push_back({std::string(15, 'y'), true});
    expected.push_back({"last", false});
    EXPECT_EQ(read_all(input, 16), expected);
}

// Kept lines come out as they stood, with a line end each, in one piece
// per run of consecutive lines in a block.
TEST(TextLines, KeptLinesComeOutAsTheyStood) {
    std::string input, expected;
    for (int i = 0; i < 40000; ++i) {
        const std::string line = "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 50), 'x');
        input += line + "\n";
        if (i % 1000 != 7) expected += line + "\n";
    }
    input += "last";  // no line end
    expected += "last\n";
    FILE* in = ::fmemopen(input.data(), input.size(), "r");
    ASSERT_NE(in, nullptr);
    std::string out;
    size_t pieces = 0;
    TextLineReader reader(in, 64, [&](const char* data, size_t size) {
        out.append(data, size);
        ++pieces;
    });
    char* line;
    size_t length;
    bool too_long;
    for (int i = 0; reader.next(&line, &length, &too_long); ++i)
        if (i % 1000 != 7) reader.keep();
    reader.flush_kept();
    std::fclose(in);
    EXPECT_EQ(out, expected);
    // 41 runs around the 40 lines left out, one more where a block ends
    // (the input is 1.4 MB), and the last line's end: not one a line.
    EXPECT_LE(pieces, 54u);
}

}  // namespace
