// keysmith: creates and manages key files. Start-up, options, checks, then
// exactly one operation.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>

#include "dispatch.h"
#include "exitstatus.h"
#include "logging.h"
#include "options.h"
#include "programinfo.h"
#include "settings.h"
#include "startup.h"

namespace {

// Fills the settings with the user, home directory and host name before the options are parsed,
// then checks the arguments before the operation runs.
int run(int argc, char** argv, KeysmithSettings& settings) {
    check_crypto_version();
    check_random_seeded();

    const passwd* pw = ::getpwuid(::getuid());
    if (!pw) {
        std::printf("You don't exist, go away!\n");
        return 1;
    }
    settings.user_name = pw->pw_name;
    settings.home_dir = pw->pw_dir;

    char hostname[HOSTNAME_SIZE];
    if (::gethostname(hostname, sizeof hostname) < 0) {
        std::perror("gethostname");
        return 1;
    }
    // gethostname may leave a truncated name without a terminator, so the last byte is set by
    // hand.
    hostname[sizeof hostname - 1] = '\0';
    settings.hostname = hostname;

    parse_options(argc, argv, settings);
    // Repeats the set-up done in main, because the options may have changed the log level.
    log_init(argv[0], settings.log_level, LOG_FACILITY_USER, 1);
    check_arguments(settings);
    return run_operation(settings);
}

}  // namespace

int main(int argc, char** argv) {
    ensure_std_descriptors();
    answer_help_or_version(argc, argv, write_usage);
    KeysmithSettings settings;
    settings.program = program_name(argv[0]);
    crypto_init();
    log_init(argv[0], LOG_LEVEL_INFO, LOG_FACILITY_USER, 1);

    // Both exceptions end here as exit statuses: KeysmithExit carries its own, and FatalError
    // becomes 255.
    try {
        RecoverableScope fatal_unwinds;
        return run(argc, argv, settings);
    } catch (const KeysmithExit& end) {
        return end.status;
    } catch (const FatalError&) {
        return 255;
    }
}
