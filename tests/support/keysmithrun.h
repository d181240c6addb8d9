// Running keysmith as a user would from a script: no controlling terminal
// and no DISPLAY, so passphrases are read from standard input.
#pragma once

#include <string>
#include <vector>

#include "testutil.h"

RunResult run_keysmith(const std::vector<std::string>& args, RunOptions options = {});
