/*
 * Turns -O words and -V arguments into fields of the settings, one call per argument, and ends the
 * program on a bad one. Permission words edit one bit set in the order given: "clear" and then a
 * "permit-" word leaves just that flag set, while the reverse order leaves none.
 */
#include "certoptions.h"

#include <strings.h>

#include <cstring>
#include <ctime>

#include "certtime.h"
#include "logging.h"
#include "patterns.h"
#include "permissions.h"

namespace {

// The text after a case-insensitive prefix, or null.
const char* after_prefix(const char* word, const char* prefix) {
    const size_t len = std::strlen(prefix);
    return strncasecmp(word, prefix, len) == 0 ? word + len : nullptr;
}

// A constraint can be given once: a second value is fatal instead of replacing the first, and
// "clear" does not reset it.
void set_constraint_text(std::optional<std::string>& slot, const char* value, const char* name) {
    if (*value == '\0') fatal("Empty %s constraint", name);
    if (slot) fatal("%s already specified", name);
    slot = value;
}

}  // namespace

void apply_permission_option(KeysmithSettings& s, const char* word) {
    if (std::strcmp(word, "clear") == 0) {
        s.permission_flags = 0;
        return;
    }
    for (const auto& p : PERMISSION_FLAGS) {
        const char* rest;
        // What follows the prefix must equal the option name in full. Prefix and name ignore case,
        // unlike "clear".
        if ((rest = after_prefix(word, "no-")) && strcasecmp(rest, p.option) == 0) {
            s.permission_flags &= ~p.flag;
            return;
        }
        if ((rest = after_prefix(word, "permit-")) && strcasecmp(rest, p.option) == 0) {
            s.permission_flags |= p.flag;
            return;
        }
    }
    if (const char* command = after_prefix(word, "force-command=")) {
        set_constraint_text(s.forced_command, command, "force-command");
        return;
    }
    if (const char* list = after_prefix(word, "source-address=")) {
        set_constraint_text(s.source_address, list, "source-address");
        // With no address to match, the call serves to check the list itself.
        if (addr_match_cidr_list(nullptr, list) != 0) fatal("Invalid source-address list");
        return;
    }
    fatal("Unsupported certificate constraint \"%s\"", word);
}

void parse_validity_option(KeysmithSettings& s, const char* arg) {
    parse_validity_interval(arg, static_cast<uint64_t>(std::time(nullptr)), &s.cert_valid_from,
                            &s.cert_valid_to);
}
