// The agent's socket table: the listening socket and every client
// connection, each with its input, output and request buffers; the framing
// of requests and replies on those connections.
#pragma once

#include <vector>

#include "framing.h"
#include "unique_fd.h"
#include "wirebuffer.h"

enum AgentSocketType : int {
    AUTH_FREE = 0,    // a free slot
    AUTH_SOCKET = 1,  // the listening socket
    AUTH_PEER = 2,    // an accepted client connection
};

struct AgentSocket {
    UniqueFd fd;
    int type = AUTH_FREE;
    WireBuffer input;    // bytes that do not yet form a whole message
    WireBuffer output;   // framed replies waiting to be written
    WireBuffer request;  // the body of the message being executed
};

// Entries keep their index for life; the table only grows, 10 at a time.
extern std::vector<AgentSocket> socket_table;
// The largest descriptor handed to add_socket or seen by the loop.
extern int highest_fd;

void add_socket(int type, int fd);
void close_agent_socket(AgentSocket& entry);

// One framed reply, built in place at the end of the entry's output: the
// handler appends the body to body(), and the length in front of it is
// filled in when the reply goes out of scope.
class Reply : public OutgoingFrame {
public:
    explicit Reply(AgentSocket& entry);
};

// The one-byte success or failure reply.
void send_status(AgentSocket& entry, bool success);

// Executes every complete message in the entry's input, in order, each
// getting its reply in order; closes the connection on an over-long length.
void frame_requests(AgentSocket& entry);
