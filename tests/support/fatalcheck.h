// Runs code that is expected to end in a fatal error, inside a recoverable
// scope, and hands back the error's message.
#pragma once

#include <optional>
#include <string>

#include "logging.h"

// The message of the fatal error that `work` ends in; nullopt when it completes.
template <typename Work>
std::optional<std::string> fatal_message(Work&& work) {
    try {
        RecoverableScope scope;
        work();
        return std::nullopt;
    } catch (const FatalError& e) {
        return std::string(e.what());
    }
}
