// The agent's tokenbridge child and the exchanges with it. The helper is
// started on demand, answers one framed request at a time, and is stopped
// (killed and reaped) as soon as an exchange with it breaks, runs past its
// time or brings an over-long answer, so that a hung or crashed provider
// library costs one request, never the agent. A later start gives a fresh
// helper.
//
// Status convention: bool for success; an exchange answers with the
// reply's message number, 0 when there is no usable reply.
#pragma once

#include <string>

#include "buildconfig.h"
#include "wirebuffer.h"

struct HelperSettings {
    std::string path = std::string(helper_dir()) + "/tokenbridge";
    int timeout_seconds = 30;  // the longest wait for one exchange
};
// The installed helper and the documented time limit; tests point them elsewhere.
extern HelperSettings helper_settings;

enum class HelperState {
    never_started,
    running,
    lost,  // it was started and is gone (died, or stopped after a broken exchange)
};

// A running helper whose end of the connection has closed (or that sent
// something unasked) is stopped here and reported lost.
HelperState helper_state();

// Starts the helper: a socket pair, a fork, the child's end on the helper's
// standard input and output. false after an error line.
[[nodiscard]] bool helper_start();
void helper_stop();

// Sends `request` as one message, then reads the answer into `reply`
// (replacing its contents) with its message number consumed. Any failure
// on the way stops the helper.
[[nodiscard]] int helper_exchange(const WireBuffer& request, WireBuffer& reply);
