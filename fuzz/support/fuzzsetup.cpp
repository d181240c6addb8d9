#include "fuzzsetup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "logging.h"
#include "startup.h"

void fuzz_setup() {
    static const bool done = [] {
        crypto_init();
        log_init("fuzz", LOG_LEVEL_DEBUG3, LOG_FACILITY_AUTH, 1);
        // A fatal error outside a recoverable scope would end the process
        // quietly; here it is a crash with the input kept.
        set_exit_hook([](int status) {
            std::fprintf(stderr, "fuzz: the program ended with status %d\n", status);
            std::abort();
        });
        // Confirmations and passphrases are never asked for while fuzzing.
        ::unsetenv("DISPLAY");
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
        return true;
    }();
    (void)done;
}

void fuzz_expect(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz: broken: %s\n", what);
    std::abort();
}
