// One target of the scan (a host line, or one address of a range) across
// its connections, one per key type and address: how many keys it gave, and
// the last failure, so that a target that gave no key can say why once its
// last connection ended. Failures carry one of the kinds "refused",
// "timeout", "unresolvable" and "protocol", and the text that was logged
// for them, taken from the log as the step that failed wrote it.
#pragma once

#include <cstddef>
#include <string>

struct ScanTable;

struct ScanTarget {
    std::string host;           // the address list as given
    std::string output_name;    // the name list, or the address list
    int open = 0;               // its connections, plus one while they are being opened
    size_t keys = 0;            // keys printed
    std::string error;          // kind of the last failure; empty before any
    std::string message;
    std::string address;        // where the last failure happened, if it was reached
    std::string version;        // the server's version line there, if one came
};

// Starts keeping the text of each error, fatal and info message, so that a
// failure can name it.
void step_messages_start();
// Forgets the text kept so far: a new step of some connection begins.
void step_message_clear();
// The last such message since the step began; empty when there was none.
const std::string& step_message();

// Records a failure of the target (the message: the step's own message when
// `message` is empty).
void target_failed(ScanTarget& target, const char* kind, const std::string& message,
                   const std::string& address, const std::string& version);
// One connection of the target ended, or its opening is over: the last one
// out gives the target's error record when it gave no key (with -j).
void target_release(ScanTable& table, ScanTarget& target);
