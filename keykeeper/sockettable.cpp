/*
 * Hands out and takes back slots of the socket table: a new descriptor gets the lowest free slot,
 * and closing one empties its slot for reuse without shrinking the table.
 */
#include "sockettable.h"

#include "startup.h"

std::vector<AgentSocket> socket_table;
int highest_fd = 0;

namespace {

constexpr size_t TABLE_GROWTH = 10;
uint64_t last_serial = 0;

}  // namespace

void add_socket(AgentSocketType type, int fd) {
    set_nonblock(fd);
    if (fd > highest_fd) highest_fd = fd;
    size_t slot = 0;
    while (slot < socket_table.size() && socket_table[slot].type != AUTH_FREE) ++slot;
    // Growing may move the table, so a reference to an entry held across add_socket can become
    // invalid.
    if (slot == socket_table.size()) socket_table.resize(socket_table.size() + TABLE_GROWTH);
    AgentSocket& entry = socket_table[slot];
    entry.fd.reset(fd);
    buffer_create(entry.input);
    buffer_create(entry.output);
    buffer_create(entry.request);
    entry.serial = ++last_serial;
    entry.awaiting_reply = false;
    entry.type = type;
}

void close_agent_socket(AgentSocket& entry) {
    entry.fd.reset();
    entry.type = AUTH_FREE;
    entry.awaiting_reply = false;
    buffer_free(entry.input);
    buffer_free(entry.output);
    buffer_free(entry.request);
}
