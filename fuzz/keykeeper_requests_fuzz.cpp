// keykeeper's framing and dispatch of requests on a hostile byte stream
// from one client, fed in the event loop's read sizes. The agent must
// survive every request and answer each with exactly one reply. Afterwards
// the agent is unlocked with the passwords the stream locked it with and
// its tables are emptied, so that every input starts from a fresh agent.
#include <algorithm>
#include <vector>

#include "agentproto.h"
#include "framing.h"
#include "fuzzsetup.h"
#include "identities.h"
#include "providerpolicy.h"
#include "requestframes.h"

namespace {

constexpr size_t READ_SIZE = 1024;

struct StreamFrames {
    size_t requests = 0;    // complete requests the agent executes
    bool too_long = false;  // a length over the limit closes the connection
    std::vector<std::vector<uint8_t>> lock_passwords;
};

// Walks the stream as the agent frames it.
StreamFrames frames_of(const uint8_t* data, size_t size) {
    StreamFrames frames;
    size_t at = 0;
    for (;;) {
        const FramePeek peek = frame_peek({data + at, size - at}, AGENT_MAX_MESSAGE);
        if (peek.state == FrameState::too_long) frames.too_long = true;
        if (peek.state != FrameState::complete) break;
        const uint32_t len = peek.length;
        const uint8_t* body = data + at + FRAME_LENGTH_SIZE;
        if (len >= 5 && body[0] == SSH_AGENTC_LOCK && get_be32(body + 1) <= len - 5)
            frames.lock_passwords.emplace_back(body + 5, body + 5 + get_be32(body + 1));
        frames.requests++;
        at += FRAME_LENGTH_SIZE + len;
    }
    return frames;
}

size_t replies_in(const WireBuffer& output) {
    size_t replies = 0;
    for (uint32_t at = 0; buffer_len(output) - at >= 4; replies++)
        at += 4 + get_be32(buffer_ptr(output) + at);
    return replies;
}

AgentSocket client() {
    AgentSocket entry;
    entry.type = AUTH_PEER;
    return entry;
}

void feed(AgentSocket& entry, const uint8_t* data, size_t size) {
    for (size_t at = 0; at < size && entry.type == AUTH_PEER; at += READ_SIZE) {
        buffer_append(entry.input, data + at, static_cast<uint32_t>(std::min(READ_SIZE, size - at)));
        frame_requests(entry);
    }
}

void reset_agent(const StreamFrames& frames) {
    AgentSocket entry = client();
    for (const auto& password : frames.lock_passwords) {
        WireBuffer request;
        buffer_put_int(request, static_cast<uint32_t>(1 + 4 + password.size()));
        buffer_put_char(request, SSH_AGENTC_UNLOCK);
        buffer_put_string(request, password.data(), static_cast<uint32_t>(password.size()));
        feed(entry, buffer_ptr(request), buffer_len(request));
    }
    idtable_init();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    provider_patterns.clear();  // no provider is allowed: no helper is started
    if (size > 4 * AGENT_MAX_MESSAGE) return 0;
    const StreamFrames frames = frames_of(data, size);
    AgentSocket entry = client();
    feed(entry, data, size);
    if (!frames.too_long) {
        fuzz_expect(entry.type == AUTH_PEER, "the connection stays open");
        fuzz_expect(replies_in(entry.output) == frames.requests, "one reply per request");
    }
    reset_agent(frames);
    return 0;
}
