// tokenbridge's framing and request parser on a hostile byte stream from
// the agent, fed in the helper's read sizes. Every whole message before an
// over-long or empty one is parsed exactly once and in order; the stream
// ends the helper with the documented status only for those two; a sign
// request read as well formed holds exactly the fields at the front of its
// body, and a provider path never holds a zero byte.
// The requests are not executed (that would load the libraries the stream
// names): a stand-in answers each known request with failure.
#include <algorithm>
#include <string>
#include <vector>

#include "agentproto.h"
#include "framing.h"
#include "fuzzsetup.h"
#include "messages.h"
#include "wirebuffer.h"

namespace {

struct Stream {
    std::vector<std::string> bodies;  // whole messages the helper takes
    int status = 0;                   // the exit status the stream ends in
};

// Walks the stream as the helper frames it.
Stream frames_of(const uint8_t* data, size_t size) {
    Stream s;
    size_t at = 0;
    for (;;) {
        const FramePeek peek = frame_peek({data + at, size - at}, HELPER_MAX_REQUEST);
        if (peek.state == FrameState::too_long) s.status = HELPER_EXIT_TOO_LONG;
        if (peek.state != FrameState::complete) break;
        if (peek.length == 0) {
            s.status = HELPER_EXIT_INTERNAL;
            break;
        }
        s.bodies.emplace_back(reinterpret_cast<const char*>(data + at + FRAME_LENGTH_SIZE), peek.length);
        at += FRAME_LENGTH_SIZE + peek.length;
    }
    return s;
}

std::vector<std::string> seen;  // the bodies the parsed requests re-encode to
size_t known = 0;               // requests of a known number
size_t answers = 0;

bool known_number(int n) {
    return n == SSH_AGENTC_ADD_SMARTCARD_KEY || n == SSH_AGENTC_REMOVE_SMARTCARD_KEY ||
           n == SSH_AGENTC_SIGN_REQUEST;
}

// The front of the body that the request was read from, as far as it shows.
std::string encode(const HelperRequest& r) {
    WireBuffer b;
    buffer_put_char(b, r.number);
    if (r.well_formed && r.number == SSH_AGENTC_SIGN_REQUEST) {
        buffer_put_string(b, r.blob.data(), static_cast<uint32_t>(r.blob.size()));
        buffer_put_string(b, r.data.data(), static_cast<uint32_t>(r.data.size()));
        buffer_put_int(b, r.flags);
    }
    return std::string(buffer_view(b));
}

void stand_in(const HelperRequest& r, WireBuffer& output) {
    fuzz_expect(!r.well_formed || known_number(r.number), "only known requests are well formed");
    fuzz_expect(r.provider.find('\0') == std::string::npos, "a path without zero bytes");
    seen.push_back(encode(r));
    if (!known_number(r.number)) return;
    known++;
    helper_put_failure(output);
}

size_t answers_in(const WireBuffer& output) {
    size_t n = 0;
    for (uint32_t at = 0; buffer_len(output) - at >= 4; n++) at += 4 + get_be32(buffer_ptr(output) + at);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    if (size > 8 * HELPER_READ_SIZE) return 0;
    const Stream stream = frames_of(data, size);
    seen.clear();
    known = answers = 0;
    WireBuffer input, output;
    int status = 0;
    for (size_t at = 0; at < size && status == 0; at += HELPER_READ_SIZE) {
        buffer_append(input, data + at, static_cast<uint32_t>(std::min<size_t>(HELPER_READ_SIZE, size - at)));
        status = helper_process_input(input, output, stand_in);
        // The agent reads every answer before its next request comes.
        answers += answers_in(output);
        buffer_clear(output);
    }
    fuzz_expect(status == stream.status, "the documented exit status");
    fuzz_expect(seen.size() == stream.bodies.size(), "each whole message is handled once");
    for (size_t i = 0; i < seen.size() && i < stream.bodies.size(); ++i)
        fuzz_expect(stream.bodies[i].compare(0, seen[i].size(), seen[i]) == 0,
                    "a request holds the fields at the front of its body");
    fuzz_expect(answers == known, "one answer per known request");
    return 0;
}
