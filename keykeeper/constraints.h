// The constraints that follow the comment of an add request: a lifetime and
// the confirm-each-use flag, with the agent's default lifetime applied when
// the request sets none.
#pragma once

#include <cstdint>

#include "wirebuffer.h"

struct Constraints {
    uint32_t expiry = 0;         // seconds since the epoch; 0 = never
    uint32_t needs_confirm = 0;  // 1 = every use is confirmed by the user
};

// Every byte left in the request is a constraint. An unknown code logs
// "<handler>: Unknown constraint type %d" and gives false.
[[nodiscard]] bool read_constraints(WireBuffer& request, const char* handler, Constraints& out);
