#include "fdlimit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <climits>

#include "logging.h"

long fdlim_get(bool hard) {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) < 0) return -1;
    const rlim_t value = hard ? rl.rlim_max : rl.rlim_cur;
    if (value == RLIM_INFINITY) return ::sysconf(_SC_OPEN_MAX);
    return static_cast<long>(value);
}

bool fdlim_set(long limit) {
    rlimit rl{};
    if (limit <= 0 || ::getrlimit(RLIMIT_NOFILE, &rl) < 0) return false;
    rl.rlim_cur = static_cast<rlim_t>(limit);
    return ::setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

int scan_table_size(const char* program) {
    long maxfd = fdlim_get(true);
    if (maxfd < 0) fatal("%s: fdlim_get: bad value", program);
    if (maxfd > INT_MAX) maxfd = INT_MAX;
    if (maxfd - RESERVED_DESCRIPTORS <= 0) fatal("%s: not enough file descriptors", program);
    if (fdlim_get(false) < maxfd) (void)fdlim_set(maxfd);
    return static_cast<int>(maxfd);
}
