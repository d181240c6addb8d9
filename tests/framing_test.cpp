// The framing of length-prefixed messages: what the blocking pair sends and
// reads back over a socket, how it reports each way a message can break, and
// where the incremental framer draws the line between waiting, taking a
// message and refusing one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "agenttest.h"
#include "framing.h"
#include "unique_fd.h"

namespace {

std::string contents(const WireBuffer& b) { return std::string(buffer_view(b)); }

std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class FramingSocket : public testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        near_.reset(fds[0]);
        far_.reset(fds[1]);
    }
    void send_raw(const std::string& bytes) {
        ASSERT_EQ(write(far_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string read_raw(size_t n) {
        std::string got(n, '\0');
        EXPECT_EQ(read(far_.get(), got.data(), n), static_cast<ssize_t>(n));
        return got;
    }

    UniqueFd near_, far_;
};

TEST_F(FramingSocket, SendPutsTheLengthOfHeadAndBodyInFront) {
    ASSERT_TRUE(frame_send(near_.get(), bytes_of("body")));
    EXPECT_EQ(read_raw(8), frame("body"));
    ASSERT_TRUE(frame_send(near_.get(), bytes_of("\x02"), bytes_of("payload")));
    EXPECT_EQ(read_raw(12), frame("\x02payload"));
    far_.reset();
    const auto old_handler = signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(frame_send(near_.get(), bytes_of("lost")));
    signal(SIGPIPE, old_handler);
}

TEST_F(FramingSocket, ReceiveReportsEachWayAMessageEnds) {
    const std::string long_body(3000, 'b');  // read in several pieces
    struct Case {
        const char* what;
        std::string sent;
        uint32_t limit;
        FrameReceive status;
        uint32_t length;
        std::optional<std::string> body;  // what the buffer holds afterwards, where that is said
    };
    const Case cases[] = {
        {"whole", frame("abc"), 10, FrameReceive::complete, 3, "abc"},
        {"empty body", frame(""), 10, FrameReceive::complete, 0, ""},
        {"long body", frame(long_body), 4000, FrameReceive::complete, 3000, long_body},
        {"at the limit", frame("0123456789"), 10, FrameReceive::complete, 10, "0123456789"},
        {"above the limit", frame("0123456789a"), 10, FrameReceive::too_long, 11, "old"},
        {"short length", std::string("\0\0", 2), 10, FrameReceive::no_length, 0, "old"},
        {"short body", frame("abcdef").substr(0, 7), 10, FrameReceive::short_body, 6, std::nullopt},
    };
    for (const Case& c : cases) {
        SetUp();
        send_raw(c.sent);
        shutdown(far_.get(), SHUT_WR);
        WireBuffer body;
        buffer_append(body, "old", 3);
        const ReceivedFrame got = frame_receive(near_.get(), body, c.limit);
        EXPECT_EQ(got.status, c.status) << c.what;
        EXPECT_EQ(got.length, c.length) << c.what;
        if (c.body) {
            EXPECT_EQ(contents(body), *c.body) << c.what;
        }
    }
}

TEST(Framer, TakesAMessageOnlyOnceItsLengthAndBodyAreThere) {
    struct Case {
        const char* what;
        std::string input;
        FrameState state;
        std::optional<uint32_t> length;  // none where no length is there to read
    };
    const Case cases[] = {
        {"three bytes", std::string("\0\0\0", 3), FrameState::incomplete, std::nullopt},
        // The first body byte is the message number: a length alone waits.
        {"length alone", frame(""), FrameState::incomplete, std::nullopt},
        {"part of the body", frame("abc").substr(0, 6), FrameState::incomplete, 3},
        {"whole", frame("abc"), FrameState::complete, 3},
        {"whole at the limit", frame(std::string(8, 'x')), FrameState::complete, 8},
        {"above the limit, body not there", frame(std::string(9, 'x')).substr(0, 5),
         FrameState::too_long, 9},
    };
    for (const Case& c : cases) {
        WireBuffer input;
        buffer_append(input, c.input.data(), static_cast<uint32_t>(c.input.size()));
        const FramePeek peek = frame_peek(input, 8);
        EXPECT_EQ(peek.state, c.state) << c.what;
        if (c.length) {
            EXPECT_EQ(peek.length, *c.length) << c.what;
        }
        EXPECT_EQ(contents(input), c.input) << c.what;  // peeking consumes nothing
    }
}

TEST(Framer, TakeMovesOneMessageAndLeavesTheNext) {
    WireBuffer input, body;
    const std::string stream = frame("first") + frame("second");
    buffer_append(input, stream.data(), static_cast<uint32_t>(stream.size()));
    buffer_append(body, "kept:", 5);
    frame_take(input, frame_peek(input, 100), body);
    EXPECT_EQ(contents(body), "kept:first");
    EXPECT_EQ(contents(input), frame("second"));
}

TEST(Framer, OutgoingFramesGetTheirLengthWhenClosed) {
    WireBuffer output;
    buffer_append(output, "pending", 7);
    {
        OutgoingFrame reply(output);
        buffer_put_char(reply.body(), 6);
    }
    buffer_consume(output, 3);  // part of the output already went out
    {
        OutgoingFrame reply(output);
        buffer_put_string(reply.body(), std::string_view("sig"));
    }
    EXPECT_EQ(contents(output), "ding" + frame("\x06") + frame(wire_string("sig")));
}

}  // namespace
