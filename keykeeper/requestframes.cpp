#include "requestframes.h"

#include "agentproto.h"
#include "dispatch.h"
#include "logging.h"

namespace {

// Runs one request body. Requests may carry private keys and passwords:
// their bytes never stay behind in the request buffer once the request is
// done. The buffer only ever receives one message, appended to it when
// empty and wiped after it ran, so the wipe of the bytes up to its end
// reaches all it can hold.
void execute_request(AgentSocket& entry) {
    run_handler(entry, [&] {
        int type = buffer_get_char(entry.request);
        dispatch_request(entry, type);
    });
    buffer_wipe(entry.request);
}

}  // namespace

void run_handler(AgentSocket& entry, const std::function<void()>& handler) {
    const uint32_t replies_before = buffer_len(entry.output);
    if (run_recoverable(handler)) return;
    // Exactly one reply per request: drop anything the failed handler added.
    buffer_consume_end(entry.output, buffer_len(entry.output) - replies_before);
    if (!run_recoverable([&] { send_status(entry, false); })) close_agent_socket(entry);
}

Reply::Reply(AgentSocket& entry) : OutgoingFrame(entry.output) {}

void send_status(AgentSocket& entry, bool success) {
    Reply reply(entry);
    buffer_put_char(reply.body(), success ? SSH_AGENT_SUCCESS : SSH_AGENT_FAILURE);
}

unsigned frame_requests(AgentSocket& entry, unsigned max_requests) {
    unsigned ran = 0;
    while (entry.type == AUTH_PEER && !entry.awaiting_reply && ran < max_requests) {
        const FramePeek peek = frame_peek(entry.input, AGENT_MAX_MESSAGE);
        if (peek.state == FrameState::incomplete) break;
        if (peek.state == FrameState::too_long) {
            close_agent_socket(entry);
            break;
        }
        frame_take(entry.input, peek, entry.request);
        execute_request(entry);
        ++ran;
    }
    return ran;
}

bool request_waiting(const AgentSocket& entry) {
    return entry.type == AUTH_PEER &&
           frame_peek(entry.input, AGENT_MAX_MESSAGE).state != FrameState::incomplete;
}
