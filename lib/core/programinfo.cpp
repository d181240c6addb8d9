/*
 * Answers the two common options from the first argument alone, then ends the process.
 */
#include "programinfo.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "buildconfig.h"
#include "startup.h"

void answer_help_or_version(int argc, char** argv, UsageWriter write_usage) {
    if (argc < 2) return;
    const std::string program = program_name(argv[0]);
    if (std::strcmp(argv[1], "--help") == 0) {
        write_usage(stdout, program.c_str());
    } else if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s (%s) %s\n", program.c_str(), SUITE_NAME, SUITE_VERSION);
    } else {
        return;
    }
    // Output that cannot be flushed, as on a full disk, makes the status 1.
    std::exit(std::fflush(stdout) == 0 ? 0 : 1);
}
