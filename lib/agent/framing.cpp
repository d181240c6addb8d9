#include "framing.h"

#include <vector>

#include "utilities.h"

namespace {

// Bodies are read one piece at a time, so that a message is only used once
// every announced byte arrived and a false length takes no memory.
constexpr uint32_t RECEIVE_PIECE = 1024;

}  // namespace

bool frame_send(int fd, std::span<const uint8_t> head, std::span<const uint8_t> body) {
    std::vector<uint8_t> prefix(FRAME_LENGTH_SIZE);
    put_be32(prefix.data(), static_cast<uint32_t>(head.size() + body.size()));
    prefix.insert(prefix.end(), head.begin(), head.end());
    return full_write(fd, prefix.data(), prefix.size()) == prefix.size() &&
           full_write(fd, body.data(), body.size()) == body.size();
}

ReceivedFrame frame_receive(int fd, WireBuffer& body, uint32_t limit) {
    uint8_t prefix[FRAME_LENGTH_SIZE];
    if (full_read(fd, prefix, sizeof prefix) != sizeof prefix) return {FrameReceive::no_length, 0};
    const uint32_t length = get_be32(prefix);
    if (length > limit) return {FrameReceive::too_long, length};
    buffer_clear(body);
    for (uint32_t left = length; left > 0;) {
        const uint32_t piece = left < RECEIVE_PIECE ? left : RECEIVE_PIECE;
        if (full_read(fd, buffer_append_space(body, piece), piece) != piece)
            return {FrameReceive::short_body, length};
        left -= piece;
    }
    return {FrameReceive::complete, length};
}

FramePeek frame_peek(std::span<const uint8_t> input, uint32_t limit) {
    const size_t held = input.size();
    if (held < FRAME_LENGTH_SIZE + 1) return {FrameState::incomplete, 0};
    const uint32_t length = get_be32(input.data());
    if (length > limit) return {FrameState::too_long, length};
    if (held - FRAME_LENGTH_SIZE < length) return {FrameState::incomplete, length};
    return {FrameState::complete, length};
}

void frame_take(WireBuffer& input, const FramePeek& peek, WireBuffer& body) {
    const uint32_t whole = FRAME_LENGTH_SIZE + peek.length;
    buffer_append(body, buffer_ptr(input) + FRAME_LENGTH_SIZE, peek.length);
    secure_wipe(buffer_mutable_ptr(input), whole);
    buffer_consume(input, whole);
}

// Nothing writes the output while the frame is open, so the length field
// stays at the same distance from the start of the unread bytes.
OutgoingFrame::OutgoingFrame(WireBuffer& output) : output_(output), start_(buffer_len(output)) {
    buffer_append_space(output_, FRAME_LENGTH_SIZE);
}

OutgoingFrame::~OutgoingFrame() {
    put_be32(buffer_mutable_ptr(output_) + start_, buffer_len(output_) - start_ - FRAME_LENGTH_SIZE);
}
