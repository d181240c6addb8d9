/*
 * Defines the peer state; the flag set starts at 0 in every thread.
 */
#include "peerflags.h"

constinit thread_local uint32_t datafellows = 0;
int compat20 = 0;
