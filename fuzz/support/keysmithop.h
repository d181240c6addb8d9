// Runs one keysmith operation the way keysmith's main does: fatal() unwinds
// through a recoverable scope (status 255) and keysmith_exit() ends the
// operation with its status.
#pragma once

#include "exitstatus.h"
#include "logging.h"

template <typename Operation>
int run_keysmith_operation(Operation&& operation) {
    try {
        RecoverableScope fatal_unwinds;
        return operation();
    } catch (const KeysmithExit& end) {
        return end.status;
    } catch (const FatalError&) {
        return 255;
    }
}
