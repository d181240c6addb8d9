/*
 * Folds the clock's two fields into milliseconds: 2 s and 5999999 ns give 2005.
 */
#include "agentclock.h"

#include <ctime>

long monotonic_ms() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
