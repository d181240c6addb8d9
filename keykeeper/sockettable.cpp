#include "sockettable.h"

#include "agentproto.h"
#include "logging.h"
#include "requests.h"
#include "startup.h"

std::vector<AgentSocket> socket_table;
int highest_fd = 0;

namespace {

constexpr size_t TABLE_GROWTH = 10;

// Requests may carry private keys and passwords: their bytes never stay
// behind in the request buffer once the request is done. The buffer only
// ever receives one message, appended to it when empty and wiped after it
// ran, so the bytes up to its end are all it can hold.
void wipe_request(WireBuffer& request) {
    secure_wipe(request.storage, request.end);
    buffer_clear(request);
}

// Runs one request body. A request that fails on the way (short fields,
// bad encodings) is answered with failure, and the agent goes on serving.
void execute_request(AgentSocket& entry) {
    const uint32_t replies_before = buffer_len(entry.output);
    const bool done = run_recoverable([&] {
        int type = buffer_get_char(entry.request);
        dispatch_request(entry, type);
    });
    wipe_request(entry.request);
    if (done) return;
    // Exactly one reply per request: drop anything the failed handler added.
    buffer_consume_end(entry.output, buffer_len(entry.output) - replies_before);
    if (!run_recoverable([&] { send_status(entry, false); })) close_agent_socket(entry);
}

}  // namespace

void add_socket(int type, int fd) {
    set_nonblock(fd);
    if (fd > highest_fd) highest_fd = fd;
    size_t slot = 0;
    while (slot < socket_table.size() && socket_table[slot].type != AUTH_FREE) ++slot;
    if (slot == socket_table.size()) socket_table.resize(socket_table.size() + TABLE_GROWTH);
    AgentSocket& entry = socket_table[slot];
    entry.fd.reset(fd);
    buffer_create(entry.input);
    buffer_create(entry.output);
    buffer_create(entry.request);
    entry.type = type;
}

void close_agent_socket(AgentSocket& entry) {
    entry.fd.reset();
    entry.type = AUTH_FREE;
    buffer_free(entry.input);
    buffer_free(entry.output);
    buffer_free(entry.request);
}

Reply::Reply(AgentSocket& entry) : OutgoingFrame(entry.output) {}

void send_status(AgentSocket& entry, bool success) {
    Reply reply(entry);
    buffer_put_char(reply.body(), success ? SSH_AGENT_SUCCESS : SSH_AGENT_FAILURE);
}

void frame_requests(AgentSocket& entry) {
    while (entry.type == AUTH_PEER) {
        const FramePeek peek = frame_peek(entry.input, AGENT_MAX_MESSAGE);
        if (peek.state == FrameState::incomplete) return;
        if (peek.state == FrameState::too_long) {
            close_agent_socket(entry);
            return;
        }
        frame_take(entry.input, peek, entry.request);
        execute_request(entry);
    }
}
