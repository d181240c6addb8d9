#include "hostfile.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "buildconfig.h"
#include "keylist.h"
#include "keytext.h"
#include "knownhosts.h"
#include "logging.h"
#include "patterns.h"
#include "rewrite.h"
#include "showfingerprint.h"
#include "textlines.h"
#include "utilities.h"
#include "unique_fd.h"

namespace {

constexpr size_t LINE_SIZE = 16384;
constexpr char CA_MARKER[] = "@cert-authority";

bool has_metacharacters(const std::string& name) {
    return name.find_first_of("*?!") != std::string::npos;
}

// How the host name argument compares with a host field, found before the
// key is read: for a hashed field also its hash under the field's salt
// (none when the field is no well-formed hashed name).
struct Comparison {
    bool match = false;
    std::optional<std::string> hashed;
};

struct HostFileRun {
    KeysmithSettings& settings;
    const char* name;  // the host name argument
    FILE* out;
    bool invalid = false;
    bool unhashed_left = false;
    bool removed = false;  // -R left out an entry

    bool find_or_delete() const { return settings.find_host || settings.delete_host; }
    Comparison compare(const char* hosts) const;
    // Whether the entry is written out, so that its key must be built; the
    // key of any other entry is only checked.
    bool prints(const Comparison& c) const {
        return !find_or_delete() || (settings.find_host && c.match) || (settings.delete_host && !c.match);
    }
    void entry(const char* hosts, const Key* key, bool ca, int lineno, const Comparison& c);
    void hash_plain_entry(const char* hosts, const Key* key, bool ca);
    void report_found(int lineno, const Key* key, bool ca) const {
        std::printf("# Host %s found: line %d type %s%s\n", name, lineno, key_type_label(key),
                    ca ? " (CA key)" : "");
    }
};

// Compared without a message: the messages of a bad hashed name come after
// those of the key, as the entry is taken in that order.
Comparison HostFileRun::compare(const char* hosts) const {
    Comparison c;
    if (!find_or_delete()) return c;
    if (hosts[0] == '|') {
        c.hashed = host_hash_quiet(name, hosts, std::strlen(hosts));
        c.match = c.hashed && *c.hashed == hosts;
    } else {
        c.match = host_pattern_match(name, hosts, std::strlen(hosts)) == 1;
    }
    return c;
}

void HostFileRun::entry(const char* hosts, const Key* key, bool ca, int lineno, const Comparison& c) {
    const KeysmithSettings& s = settings;
    if (!find_or_delete()) {
        if (hosts[0] == '|')
            print_known_host_entry(out, s, hosts, key, ca, false);
        else
            hash_plain_entry(hosts, key, ca);
        return;
    }
    if (hosts[0] == '|') {
        if (!c.hashed) {
            // Hashing once more gives the reason the name is not well formed.
            host_hash(name, hosts, std::strlen(hosts));
            error("line %d: invalid hashed name: %.64s...", lineno, hosts);
            invalid = true;
            return;
        }
        if (s.find_host && c.match) {
            report_found(lineno, key, ca);
            print_known_host_entry(out, s, hosts, key, ca, false);
        }
    } else if (s.find_host && c.match) {
        report_found(lineno, key, ca);
        print_known_host_entry(out, s, name, key, ca, s.hash_hosts && !ca);
    }
    if (s.delete_host && !c.match) print_known_host_entry(out, s, hosts, key, ca, false);
    if (s.delete_host && c.match) removed = true;
}

// -H on a plain entry: one line per name, hashed unless it is a CA entry's
// or a pattern's; the clear names remain in the backup. Empty list elements
// are skipped, never taken for the end of the list; a field with no name at
// all is kept as it is, so that no entry is lost.
void HostFileRun::hash_plain_entry(const char* hosts, const Key* key, bool ca) {
    const std::string_view list(hosts);
    bool written = false;
    for (size_t start = 0; start <= list.size();) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        const std::string host(list.substr(start, comma - start));
        start = comma + 1;
        if (host.empty()) continue;
        bool hash = true;
        if (ca) {
            std::fprintf(stderr, "Warning: ignoring CA key for host: %.64s\n", host.c_str());
            hash = false;
        } else if (has_metacharacters(host)) {
            std::fprintf(stderr, "Warning: ignoring host name with metacharacters: %.64s\n",
                         host.c_str());
            hash = false;
        }
        print_known_host_entry(out, settings, host.c_str(), key, ca, hash);
        written = true;
    }
    if (!written) print_known_host_entry(out, settings, hosts, key, ca, false);
    unhashed_left = true;
}

}  // namespace

void print_known_host_entry(FILE* out, const KeysmithSettings& s, const char* host, const Key* key,
                            bool ca, bool hash) {
    if (s.print_fingerprint) {
        print_fingerprint(*key, s, host);
        return;
    }
    std::optional<std::string> hashed;
    if (hash) {
        hashed = host_hash(host, nullptr, 0);
        if (!hashed) fatal("hash_host failed");
        host = hashed->c_str();
    }
    std::fprintf(out, "%s%s%s ", ca ? CA_MARKER : "", ca ? " " : "", host);
    if (!key_write(key, out)) fatal("key_write failed");
    std::fputc('\n', out);
}

int known_hosts_operation(KeysmithSettings& s, const char* name) {
    if (!s.have_identity) {
        const std::string path = tilde_expand_filename("~/" USER_DIR "/known_hosts", ::getuid());
        if (path.size() >= IDENTITY_FILE_SIZE) fatal("Specified known hosts path too long");
        s.identity_file = path;
        s.have_identity = true;
    }
    FilePtr in(std::fopen(s.identity_file.c_str(), "r"));
    if (!in) fatal("fopen: %s", std::strerror(errno));

    const bool inplace = (s.hash_hosts || s.delete_host) && !s.find_host;
    std::optional<FileRewrite> rewrite;
    if (inplace) rewrite.emplace(s.identity_file);
    HostFileRun run{s, name, inplace ? rewrite->stream() : stdout};

    auto area = std::make_unique<char[]>(LINE_SIZE);
    int lineno = 0;
    bool too_long;
    while (read_text_line(in.get(), area.get(), LINE_SIZE, &too_long)) {
        ++lineno;
        if (too_long) {
            error("line %d too long: %.40s...", lineno, area.get());
            run.invalid = true;
            continue;
        }
        char* cp = area.get() + std::strspn(area.get(), " \t");
        if (*cp == '\0' || *cp == '#') {
            if (inplace) std::fprintf(run.out, "%s\n", cp);
            continue;
        }
        const char* line = cp;
        bool ca = false;
        const size_t marker_len = sizeof CA_MARKER - 1;
        if (strncasecmp(cp, CA_MARKER, marker_len) == 0 &&
            (cp[marker_len] == ' ' || cp[marker_len] == '\t')) {
            ca = true;
            cp += marker_len + 1;
        }
        const size_t hosts_len = std::strcspn(cp, " \t");
        if (cp[hosts_len] == '\0' || cp[hosts_len + 1] == '\0') {
            error("line %d missing key: %.40s...", lineno, line);
            run.invalid = true;
            continue;
        }
        cp[hosts_len] = '\0';
        const char* key_text = cp + hosts_len + 1;
        const char* cursor = key_text;
        const Comparison comparison = run.compare(cp);
        KeyPtr key;
        const bool valid = run.prints(comparison) ? (key = read_key_text(&cursor)) != nullptr : check_key_text(&cursor);
        if (!valid) {
            error("line %d invalid key: %.40s...", lineno, key_text);
            run.invalid = true;
            continue;
        }
        run.entry(cp, key.get(), ca, lineno, comparison);
    }
    in.reset();

    if (run.invalid) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s is not a valid known_hosts file.\n", s.identity_file.c_str());
        if (inplace) {
            std::fputs("Not replacing existing known_hosts file because of errors\n", stderr);
            rewrite->discard();
        }
        return 1;
    }
    if (inplace && s.delete_host && !run.removed) {
        // Nothing to remove: the file and its previous backup stay as they are.
        rewrite->discard();
        std::fprintf(stderr, "Host %s not found in %s\n", name, s.identity_file.c_str());
        return 0;
    }
    if (inplace) {
        if (rewrite->commit() != 0) return 1;
        std::fprintf(stderr, "%s updated.\n", s.identity_file.c_str());
        std::fprintf(stderr, "Original contents retained as %s\n", rewrite->backup_path().c_str());
        if (run.unhashed_left) {
            std::fprintf(stderr, "WARNING: %s contains unhashed entries\n",
                         rewrite->backup_path().c_str());
            std::fputs("Delete this file to ensure privacy of hostnames\n", stderr);
        }
    }
    return 0;
}
