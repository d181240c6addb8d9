// The agent's socket table: the listening socket and every client
// connection, each with its input, output and request buffers.
#pragma once

#include <cstdint>
#include <vector>

#include "unique_fd.h"
#include "wirebuffer.h"

enum AgentSocketType : int {
    AUTH_FREE = 0,    // a free slot
    AUTH_SOCKET = 1,  // the listening socket
    AUTH_PEER = 2,    // an accepted client connection
};

struct AgentSocket {
    UniqueFd fd;
    AgentSocketType type = AUTH_FREE;
    WireBuffer input;    // bytes that do not yet form a whole message
    WireBuffer output;   // framed replies waiting to be written
    WireBuffer request;  // the body of the message being executed
    uint64_t serial = 0;          // tells this connection from later ones in the same entry
    bool awaiting_reply = false;  // a request's reply is completed later (deferred.h)
};

// Entries keep their index for life; the table only grows, 10 at a time.
extern std::vector<AgentSocket> socket_table;
// The largest descriptor handed to add_socket or seen by the loop.
extern int highest_fd;

void add_socket(AgentSocketType type, int fd);
void close_agent_socket(AgentSocket& entry);
