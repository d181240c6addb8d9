#include "xmalloc.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void* xmalloc(size_t size) {
    if (size == 0) fatal("xmalloc: zero size");
    void* p = std::malloc(size);
    if (p == nullptr) fatal("xmalloc: out of memory (allocating %lu bytes)", static_cast<unsigned long>(size));
    return p;
}

void* xcalloc(size_t count, size_t size) {
    if (count == 0 || size == 0) fatal("xcalloc: zero size");
    if (SIZE_MAX / count < size) fatal("xcalloc: nmemb * size > SIZE_T_MAX");
    void* p = std::calloc(count, size);
    if (p == nullptr)
        fatal("xcalloc: out of memory (allocating %lu bytes)", static_cast<unsigned long>(count * size));
    return p;
}

void* xrealloc(void* ptr, size_t count, size_t size) {
    const size_t new_size = count * size;
    if (new_size == 0) fatal("xrealloc: zero size");
    if (SIZE_MAX / count < size) fatal("xrealloc: nmemb * size > SIZE_T_MAX");
    void* p = ptr ? std::realloc(ptr, new_size) : std::malloc(new_size);
    if (p == nullptr) fatal("xrealloc: out of memory (new_size %lu bytes)", static_cast<unsigned long>(new_size));
    return p;
}

void xfree(void* ptr) {
    if (ptr == nullptr) fatal("xfree: NULL pointer given as argument");
    std::free(ptr);
}

char* xstrdup(const char* text) {
    size_t len = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(xmalloc(len));
    std::memcpy(copy, text, len);
    return copy;
}

int xasprintf(char** out, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = vasprintf(out, fmt, args);
#pragma GCC diagnostic pop
    va_end(args);
    if (n < 0 || *out == nullptr) fatal("xasprintf: could not allocate memory");
    return n;
}
