// Length-prefixed messages on a stream: a 4-byte big-endian length, then
// that many bytes of body. Clients send and receive whole messages with the
// blocking pair; servers that read a non-blocking socket into a buffer take
// whole messages off its front with the incremental framer, and build their
// replies in place in their output buffer. Every caller names its own limit
// and keeps its own message texts: this module logs nothing.
//
// Status convention: the blocking calls and the framer answer with the enum
// types below; nothing here is fatal.
#pragma once

#include <cstdint>
#include <span>

#include "wirebuffer.h"

constexpr uint32_t FRAME_LENGTH_SIZE = 4;

// Writes the length of `head` and `body` together, then both, each with the
// complete-write routine: the frame's body is `head` followed by `body`.
// false when a write came out short (errno says why).
[[nodiscard]] bool frame_send(int fd, std::span<const uint8_t> head, std::span<const uint8_t> body);
[[nodiscard]] inline bool frame_send(int fd, std::span<const uint8_t> body) {
    return frame_send(fd, {}, body);
}

enum class FrameReceive {
    complete,     // the whole body is in the buffer
    no_length,    // the length could not be read whole (errno says why)
    too_long,     // the announced length is above the limit; nothing was read after it
    short_body,   // the body ended (or failed) before its announced length
};

struct ReceivedFrame {
    FrameReceive status;
    uint32_t length;  // the announced length, once it was read
};

// Reads one message into `body`, replacing its contents: they are kept when
// the length is missing or over `limit`, and hold no whole message after a
// short body. The body is read in pieces, so that no more room is taken than
// the bytes that arrived.
[[nodiscard]] ReceivedFrame frame_receive(int fd, WireBuffer& body, uint32_t limit);

enum class FrameState {
    incomplete,  // fewer than the length and one body byte, or fewer than the whole body
    complete,    // a whole message is at the front
    too_long,    // the announced length is above the limit
};

struct FramePeek {
    FrameState state;
    uint32_t length;  // the announced length, once four bytes are there
};

// What the front of `input` holds. A message counts only once its length and
// at least one body byte are there (the first body byte is its number).
[[nodiscard]] FramePeek frame_peek(std::span<const uint8_t> input, uint32_t limit);
[[nodiscard]] inline FramePeek frame_peek(const WireBuffer& input, uint32_t limit) {
    return frame_peek(buffer_span(input), limit);
}

// Moves the complete message at the front of `input`, whose length `peek`
// reported, into the end of `body`; its bytes in `input` are wiped before
// they are consumed.
void frame_take(WireBuffer& input, const FramePeek& peek, WireBuffer& body);

// One message built in place at the end of `output`: the length goes in
// front of the body when the frame goes out of scope. Nothing else may write
// `output` or consume from it while the frame is open.
class OutgoingFrame {
public:
    explicit OutgoingFrame(WireBuffer& output);
    ~OutgoingFrame();
    OutgoingFrame(const OutgoingFrame&) = delete;
    OutgoingFrame& operator=(const OutgoingFrame&) = delete;
    WireBuffer& body() { return output_; }

private:
    WireBuffer& output_;
    uint32_t start_;  // offset of the length field within the unread output
};
