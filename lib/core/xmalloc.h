// Allocation that never returns null: running out of memory, or asking for
// zero bytes, is fatal. Used where the suite manages raw blocks; most code
// holds its memory in containers instead.
#pragma once

#include <cstddef>

#include "logging.h"

void* xmalloc(size_t size);
void* xcalloc(size_t count, size_t size);
void* xrealloc(void* ptr, size_t count, size_t size);
void xfree(void* ptr);
char* xstrdup(const char* text);
int xasprintf(char** out, const char* fmt, ...) LOG_PRINTF(2, 3);
