// Looks through the writable memory of a live process (heap, stack and
// every other writable mapping) for a byte string: a secret that is found
// there was left unwiped. The process must be a child of the test (or the
// test root) and should be waiting, for example in select.
#pragma once

#include <sys/types.h>

#include <string>

// Whether `needle` occurs in the writable mappings of process `pid`; throws
// when the memory cannot be read.
bool process_memory_contains(pid_t pid, const std::string& needle);
