// Requests and replies on one client connection of the agent: whole
// requests are taken off the connection's input in order, each runs in a
// recoverable scope, and each gets exactly one framed reply at the end of
// the output. Handlers read their arguments from the entry's request buffer;
// a field shorter than announced is fatal, which the scope turns into a
// failure reply.
#pragma once

#include <climits>

#include "framing.h"
#include "sockettable.h"

// One framed reply, built in place at the end of the entry's output: the
// handler appends the body to body(), and the length in front of it is
// filled in when the reply goes out of scope.
class Reply : public OutgoingFrame {
public:
    explicit Reply(AgentSocket& entry);
};

// The one-byte success or failure reply.
void send_status(AgentSocket& entry, bool success);

// Executes the complete messages at the front of the entry's input, in
// order and at most `max_requests` of them, each getting its reply in order;
// closes the connection on an over-long length. Returns how many ran.
unsigned frame_requests(AgentSocket& entry, unsigned max_requests = UINT_MAX);

// Whether a whole message waits at the front of the entry's input.
bool request_waiting(const AgentSocket& entry);
