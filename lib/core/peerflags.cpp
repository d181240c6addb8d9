#include "peerflags.h"

uint32_t datafellows = 0;
int compat20 = 0;
