#include "keysmithrun.h"

RunResult run_keysmith(const std::vector<std::string>& args, RunOptions options) {
    std::vector<std::string> argv = {program_path("keysmith")};
    argv.insert(argv.end(), args.begin(), args.end());
    options.no_terminal = true;
    options.unset_env.push_back("DISPLAY");
    return run_program(argv, options);
}
