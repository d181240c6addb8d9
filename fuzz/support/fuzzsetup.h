// What every fuzzing entry point shares: the one-time set-up of the crypto
// library and of logging, and the checks that turn a broken promise of a
// parser into a crash the fuzzer reports.
#pragma once

#include <cstddef>
#include <cstdint>

// Binds the crypto library and the gost engine, logs every level (so that
// every message is formatted), makes an end of the program (a fatal error
// outside a recoverable scope) abort, and sends standard output to
// /dev/null. Runs once, however often it is called.
void fuzz_setup();

// Ends the run with a report on standard error when `holds` is false.
void fuzz_expect(bool holds, const char* what);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
