// Requests and replies on one client connection of the agent: whole
// requests are taken off the connection's input in order, each runs in a
// recoverable scope, and each gets exactly one framed reply at the end of
// the output. Handlers read their arguments from the entry's request buffer;
// a field shorter than announced is fatal, which the scope turns into a
// failure reply.
#pragma once

#include <climits>
#include <functional>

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

// Runs a handler that appends exactly one reply, in a recoverable scope: a
// request that fails on the way (short fields, bad encodings) is answered
// with failure instead, whatever the handler had added, and the agent goes
// on serving.
void run_handler(AgentSocket& entry, const std::function<void()>& handler);

// Executes the complete messages at the front of the entry's input, in
// order and at most `max_requests` of them, each getting its reply in order;
// closes the connection on an over-long length. Stops at a request whose
// reply is completed later (deferred.h). Returns how many ran.
unsigned frame_requests(AgentSocket& entry, unsigned max_requests = UINT_MAX);

// Whether a whole message waits at the front of the entry's input.
bool request_waiting(const AgentSocket& entry);
