#include "hostfile.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "buildconfig.h"
#include "exitstatus.h"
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
// key is read; a hashed field may be no well-formed hashed name.
struct Comparison {
    bool match = false;
    bool malformed_hash = false;
};

// The key of one entry. Text in the canonical form (key_text_scan) is
// checked without building a key and written back as it stands, which is
// what writing the built key gives; a key is built only where one is
// needed (a found entry's type, fingerprints) or for any other text.
class EntryKey {
public:
    // `text`: the rest of the line, `length` characters.
    EntryKey(const char* text, size_t length) : text_(text), scan_(key_text_scan({text, length})) {}
    EntryKey(const char* text, const KeyTextScan& scan) : text_(text), scan_(scan) {}

    // Whether the text holds a key, with the usual messages when it does
    // not; `build`: the entry is written, so a key that is not scanned is
    // built right away.
    bool valid(bool build) {
        if (scan_) return true;
        const char* cursor = text_;
        if (!build) return check_key_text(&cursor);
        key_ = read_key_text(&cursor);
        return key_ != nullptr;
    }
    // The key (of a valid text).
    const Key* key() {
        if (!key_) {
            const char* cursor = text_;
            key_ = read_key_text(&cursor);
            if (!key_) fatal("key_read failed");
        }
        return key_.get();
    }
    // Whether writing the key gives back its text as it stands up to `end`.
    bool written_as_is(const char* end) const { return scan_ && scan_->as_written && scan_->end == end; }
    void write(FILE* out) {
        if (scan_)
            key_write_scanned(*scan_, out);
        else if (!key_write(key(), out))
            fatal("key_write failed");
    }

private:
    const char* text_;
    std::optional<KeyTextScan> scan_;
    KeyPtr key_;
};

// Writes one entry: "@cert-authority " for a CA entry, the host text
// (hashed with a fresh salt when `hash`), a blank, the key text and a line
// end. With -l the key's fingerprint line is printed instead.
void print_known_host_entry(FILE* out, const KeysmithSettings& s, const char* host, EntryKey& key, bool ca,
                            bool hash) {
    if (s.print_fingerprint) {
        print_fingerprint(*key.key(), s, host);
        return;
    }
    std::optional<std::string> hashed;
    if (hash) {
        hashed = host_hash(host, nullptr, 0);
        if (!hashed) fatal("hash_host failed");
        host = hashed->c_str();
    }
    if (ca) {
        std::fputs(CA_MARKER, out);
        std::fputc(' ', out);
    }
    std::fputs(host, out);
    std::fputc(' ', out);
    key.write(out);
    std::fputc('\n', out);
}

// An entry's line as the loop takes it apart.
struct EntryLine {
    char* hosts;  // zero-terminated where the blank after it was
    size_t hosts_length;
    bool ca;
    // Writing the entry back gives the line as it stands: no blanks before
    // it, the marker as written, one blank after the names, the key text
    // as written and nothing after it.
    bool as_written;
};

// Most lines of a file are entries as keysmith writes them. Such a line is
// taken apart without looking for its end first, the key text's scan
// finding it: the names up to one blank, no blanks before them and no
// marker, the key text in the scanned form as written and the line feed
// right after it, within `most` characters. `ahead`: the input from the
// line on, a zero byte after it.
struct UsualEntry {
    size_t hosts_length;
    KeyTextScan key;
    size_t length;  // of the line, without its line feed
};
std::optional<UsualEntry> usual_entry(std::string_view ahead, size_t most) {
    const size_t n = std::strcspn(ahead.data(), " \t\n");
    if (n == 0 || ahead.data()[n] != ' ' || ahead[0] == '#' || ahead[0] == '@') return std::nullopt;
    const std::optional<KeyTextScan> key = key_text_scan(ahead.substr(n + 1));
    if (!key || !key->as_written || key->end == ahead.data() + ahead.size() || *key->end != '\n')
        return std::nullopt;
    const size_t length = key->end - ahead.data();
    if (length > most) return std::nullopt;
    return UsualEntry{n, *key, length};
}

struct HostFileRun {
    KeysmithSettings& settings;
    const char* name;  // the host name argument
    TextLineReader& lines;
    FILE* out;
    bool rewrites;  // the file is written anew (-R, -H)
    bool invalid = false;
    bool unhashed_left = false;
    bool removed = false;  // -R left out an entry

    bool find_or_delete() const { return settings.find_host || settings.delete_host; }
    Comparison compare(const char* hosts, size_t length) const;
    // Whether the entry is written out, so that its key must be built; the
    // key of any other entry is only checked.
    bool prints(const Comparison& c) const {
        return !find_or_delete() || (settings.find_host && c.match) || (settings.delete_host && !c.match);
    }
    // Where entries are written: the lines kept as they stood go first.
    FILE* stream() {
        lines.flush_kept();
        return out;
    }
    // Takes a line apart in the general way; false for a line that holds
    // no entry (a comment, a blank or a bad line).
    bool split(char* area, size_t length, bool too_long, int lineno, EntryLine* line);
    void entry(EntryLine& line, EntryKey& key, int lineno, const Comparison& c);
    // Writes an entry back unchanged.
    void keep(EntryLine& line, EntryKey& key);
    void hash_plain_entry(const char* hosts, EntryKey& key, bool ca);
    void report_found(int lineno, EntryKey& key, bool ca) const {
        std::printf("# Host %s found: line %d type %s%s\n", name, lineno, key_type_label(key.key()),
                    ca ? " (CA key)" : "");
    }
};

// Compared without a message: the messages of a bad hashed name come after
// those of the key, as the entry is taken in that order.
Comparison HostFileRun::compare(const char* hosts, size_t length) const {
    Comparison c;
    if (!find_or_delete()) return c;
    if (hosts[0] == '|') {
        const std::optional<bool> matches = host_hash_matches(name, hosts, length);
        c.malformed_hash = !matches;
        c.match = matches.value_or(false);
    } else {
        c.match = host_pattern_match(name, hosts, length) == 1;
    }
    return c;
}

bool HostFileRun::split(char* area, size_t length, bool too_long, int lineno, EntryLine* entry) {
    if (too_long) {
        error("line %d too long: %.40s...", lineno, area);
        invalid = true;
        return false;
    }
    char* cp = area + std::strspn(area, " \t");
    if (*cp == '\0' || *cp == '#') {
        if (!rewrites) return false;
        if (cp == area && std::strlen(area) == length)
            lines.keep();
        else
            std::fprintf(stream(), "%s\n", cp);
        return false;
    }
    const char* line = cp;
    *entry = {};
    entry->as_written = cp == area;
    const size_t marker_len = sizeof CA_MARKER - 1;
    if (cp[0] == CA_MARKER[0] && strncasecmp(cp, CA_MARKER, marker_len) == 0 &&
        (cp[marker_len] == ' ' || cp[marker_len] == '\t')) {
        entry->ca = true;
        entry->as_written = entry->as_written && std::memcmp(cp, CA_MARKER, marker_len) == 0 && cp[marker_len] == ' ';
        cp += marker_len + 1;
    }
    const size_t hosts_len = std::strcspn(cp, " \t");
    if (cp[hosts_len] == '\0' || cp[hosts_len + 1] == '\0') {
        error("line %d missing key: %.40s...", lineno, line);
        invalid = true;
        return false;
    }
    entry->as_written = entry->as_written && cp[hosts_len] == ' ';
    entry->hosts = cp;
    entry->hosts_length = hosts_len;
    return true;
}

void HostFileRun::entry(EntryLine& line, EntryKey& key, int lineno, const Comparison& c) {
    const KeysmithSettings& s = settings;
    const char* hosts = line.hosts;
    const bool ca = line.ca;
    if (!find_or_delete()) {
        if (hosts[0] == '|')
            keep(line, key);
        else
            hash_plain_entry(hosts, key, ca);
        return;
    }
    if (hosts[0] == '|') {
        if (c.malformed_hash) {
            // Hashing once more gives the reason the name is not well formed.
            host_hash(name, hosts, std::strlen(hosts));
            error("line %d: invalid hashed name: %.64s...", lineno, hosts);
            invalid = true;
            return;
        }
        if (s.find_host && c.match) {
            report_found(lineno, key, ca);
            print_known_host_entry(stream(), s, hosts, key, ca, false);
        }
    } else if (s.find_host && c.match) {
        report_found(lineno, key, ca);
        print_known_host_entry(stream(), s, name, key, ca, s.hash_hosts && !ca);
    }
    if (s.delete_host && !c.match) keep(line, key);
    if (s.delete_host && c.match) removed = true;
}

// A line as it stood goes out straight from the reader, its blank put back.
void HostFileRun::keep(EntryLine& line, EntryKey& key) {
    if (line.as_written) {
        line.hosts[line.hosts_length] = ' ';
        lines.keep();
    } else {
        print_known_host_entry(stream(), settings, line.hosts, key, line.ca, false);
    }
}

// -H on a plain entry: one line per name, hashed unless it is a CA entry's
// or a pattern's; the clear names remain in the backup. Empty list elements
// are skipped, never taken for the end of the list; a field with no name at
// all is kept as it is, so that no entry is lost.
void HostFileRun::hash_plain_entry(const char* hosts, EntryKey& key, bool ca) {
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
        print_known_host_entry(stream(), settings, host.c_str(), key, ca, hash);
        written = true;
    }
    if (!written) print_known_host_entry(stream(), settings, hosts, key, ca, false);
    unhashed_left = true;
}

}  // namespace

int known_hosts_operation(KeysmithSettings& s, const char* name) {
    if (!s.have_identity) {
        const std::string path = tilde_expand_filename("~/" USER_DIR "/known_hosts", ::getuid());
        if (path.size() >= IDENTITY_FILE_SIZE) fatal("Specified known hosts path too long");
        s.identity_file = path;
        s.have_identity = true;
    }
    FilePtr in(std::fopen(s.identity_file.c_str(), "r"));
    if (!in) {
        std::perror(s.identity_file.c_str());
        keysmith_exit(1);
    }
    // The line reader's blocks are the only buffer: each is one read.
    std::setvbuf(in.get(), nullptr, _IONBF, 0);

    const bool inplace = (s.hash_hosts || s.delete_host) && !s.find_host;
    std::optional<FileRewrite> rewrite;
    if (inplace) rewrite.emplace(s.identity_file);
    // Lines kept as they stand go to the new file straight from the reader,
    // a run of them at a time, through the stream: it writes whole 128 KiB
    // pieces of the file, which the kernel takes faster than writes that
    // start or end inside one, by more than the copy into the stream costs.
    TextLineReader::Sink kept;
    if (inplace)
        kept = [out = rewrite->stream()](const char* data, size_t size) { std::fwrite(data, 1, size, out); };
    TextLineReader lines(in.get(), LINE_SIZE, kept);
    HostFileRun run{s, name, lines, inplace ? rewrite->stream() : stdout, inplace};

    // A usual line is taken apart while its key text is scanned; any other
    // is found by the reader's own search for its end and split in the
    // general way, with the messages of a bad line.
    for (int lineno = 1;; ++lineno) {
        char* area;
        size_t length;
        EntryLine entry;
        std::optional<EntryKey> key;
        if (const std::optional<UsualEntry> usual = usual_entry(lines.ahead(), LINE_SIZE - 1)) {
            length = usual->length;
            area = lines.take(length);
            entry = {area, usual->hosts_length, false, true};
            key.emplace(area + usual->hosts_length + 1, usual->key);
        } else {
            bool too_long;
            if (!lines.next(&area, &length, &too_long)) break;
            if (!run.split(area, length, too_long, lineno, &entry)) continue;
            const char* key_text = entry.hosts + entry.hosts_length + 1;
            key.emplace(key_text, area + length - key_text);
            entry.as_written = entry.as_written && key->written_as_is(area + length);
        }
        entry.hosts[entry.hosts_length] = '\0';
        const Comparison comparison = run.compare(entry.hosts, entry.hosts_length);
        if (!key->valid(run.prints(comparison))) {
            error("line %d invalid key: %.40s...", lineno, entry.hosts + entry.hosts_length + 1);
            run.invalid = true;
            continue;
        }
        run.entry(entry, *key, lineno, comparison);
    }
    lines.flush_kept();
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
