#include "textlines.h"

#include <cstring>

bool read_text_line(FILE* in, char* area, size_t size, bool* too_long) {
    if (std::fgets(area, static_cast<int>(size), in) == nullptr) return false;
    *too_long = false;
    if (char* end = std::strchr(area, '\n')) {
        *end = '\0';
    } else if (std::strlen(area) == size - 1) {
        // The area is full: the line fits only if its end comes next.
        int c = std::getc(in);
        *too_long = c != EOF && c != '\n';
        while (c != EOF && c != '\n') c = std::getc(in);
    }
    return true;
}
