// The agent's clock for short waits (back-offs and delays that no select
// time-out of whole seconds can express): milliseconds of the monotonic
// clock, which wall-clock changes do not move.
#pragma once

long monotonic_ms();
