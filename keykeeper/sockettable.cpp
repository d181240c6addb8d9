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
// behind in a buffer once the request is done.
void wipe_buffer(WireBuffer& b) {
    if (b.storage) secure_wipe(b.storage, b.alloc);
    buffer_clear(b);
}

// Runs one request body. A request that fails on the way (short fields,
// bad encodings) is answered with failure, and the agent goes on serving.
void execute_request(AgentSocket& entry) {
    const uint32_t replies_before = buffer_len(entry.output);
    const bool done = run_recoverable([&] {
        int type = buffer_get_char(entry.request);
        dispatch_request(entry, type);
    });
    wipe_buffer(entry.request);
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

void send_message(AgentSocket& entry, const WireBuffer& body) {
    buffer_put_int(entry.output, buffer_len(body));
    buffer_append(entry.output, buffer_ptr(body), buffer_len(body));
}

void send_status(AgentSocket& entry, bool success) {
    WireBuffer body;
    buffer_put_char(body, success ? SSH_AGENT_SUCCESS : SSH_AGENT_FAILURE);
    send_message(entry, body);
}

void frame_requests(AgentSocket& entry) {
    while (entry.type == AUTH_PEER) {
        WireBuffer& input = entry.input;
        if (buffer_len(input) < 5) return;
        const uint32_t length = get_be32(buffer_ptr(input));
        if (length > AGENT_MAX_MESSAGE) {
            close_agent_socket(entry);
            return;
        }
        if (buffer_len(input) < length + 4) return;
        wipe_buffer(entry.request);
        buffer_append(entry.request, buffer_ptr(input) + 4, length);
        secure_wipe(buffer_mutable_ptr(input), length + 4);
        buffer_consume(input, length + 4);
        execute_request(entry);
    }
}
