// How keysmith ends. An operation that has to stop somewhere deep inside
// throws its exit status up to main instead of calling exit(), so that every
// passphrase and key on the way is wiped by its owner's destructor and
// standard output is flushed. main runs the operations inside a
// RecoverableScope, so fatal() unwinds the same way and ends with 255.
#pragma once

struct KeysmithExit {
    int status;
};

[[noreturn]] inline void keysmith_exit(int status) { throw KeysmithExit{status}; }
