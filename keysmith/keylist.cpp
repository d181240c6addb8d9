#include "keylist.h"

#include <cstdlib>
#include <cstring>

#include "keytext.h"
#include "logging.h"

namespace {

enum class LineRead { ok, too_long, end };

// One line into `line` (NUL-terminated, newline removed); the rest of a line
// that does not fit is consumed.
LineRead read_line(FILE* in, char* line, size_t size) {
    size_t used = 0;
    int c = EOF;
    while ((c = std::getc(in)) != EOF && c != '\n') {
        if (used == size - 2) {
            line[used] = '\0';
            while ((c = std::getc(in)) != EOF && c != '\n') {}
            return LineRead::too_long;
        }
        line[used++] = static_cast<char>(c);
    }
    if (c == EOF && used == 0) return LineRead::end;
    line[used] = '\0';
    return LineRead::ok;
}

// Without a leading number (the bit count of a protocol-1 key) the first
// field is an options field: it runs to the first blank or tab outside
// double quotes, and a backslash keeps the quote after it from counting.
// Returns the start of the key text, or nullptr when the line ends inside
// the options field.
char* skip_options(char* cp, std::string& options) {
    char* end = nullptr;
    long bits = std::strtol(cp, &end, 10);
    if (bits != 0 && (*end == ' ' || *end == '\t')) return cp;
    char* field = cp;
    bool quoted = false;
    for (; *cp && (quoted || (*cp != ' ' && *cp != '\t')); ++cp) {
        if (*cp == '\\' && cp[1] == '"')
            ++cp;
        else if (*cp == '"')
            quoted = !quoted;
    }
    if (!*cp) return nullptr;
    *cp++ = '\0';
    options = field;
    return cp;
}

}  // namespace

void for_each_key_line(FILE* in, const std::function<void(const KeyLine&)>& visit) {
    char line[KEY_LINE_BUFFER];
    int number = 0;
    for (;;) {
        LineRead got = read_line(in, line, sizeof line);
        if (got == LineRead::end) return;
        ++number;
        if (got == LineRead::too_long) {
            error("line %d too long: %.40s...", number, line);
            continue;
        }
        char* cp = line + std::strspn(line, " \t");
        if (!*cp || *cp == '#') continue;
        KeyLine entry{number, nullptr, {}};
        entry.key_text = skip_options(cp, entry.options);
        if (entry.key_text) visit(entry);
    }
}

bool check_key_text(const char** cursor) {
    const char* start = *cursor;
    if (key_read_check(KEY_RSA1, cursor) == 1) return true;
    *cursor = start;
    return key_read_check(KEY_UNSPEC, cursor) == 1;
}

KeyPtr read_key_text(const char** cursor) {
    const char* start = *cursor;
    KeyPtr key = key_new(KEY_RSA1);
    if (key_read(key.get(), cursor) == 1) return key;
    *cursor = start;
    key = key_new(KEY_UNSPEC);
    if (key_read(key.get(), cursor) == 1) return key;
    return nullptr;
}
