#include "hostoutput.h"

#include "keycheck.h"
#include "keytext.h"
#include "knownhosts.h"
#include "logging.h"

void print_host_key(FILE* out, const std::string& output_name, const Key* key, bool hash_names) {
    if (key == nullptr) return;
    std::string name = output_name;
    if (hash_names) {
        auto hashed = host_hash(name.c_str(), nullptr, 0);
        if (!hashed) fatal("host_hash failed");
        name = std::move(*hashed);
    }
    const auto text = key_text(key);
    if (!text) return;
    std::fprintf(out, "%s %s\n", name.c_str(), text->c_str());
    std::fflush(out);
}

void report_host_key(ScanTable& table, const ScanConn& c, const Key* key) {
    if (key == nullptr) return;
    std::string reason;
    if (!key_public_sound(*key, &reason) || !key_size_supported(*key, &reason)) {
        error("%s: host key refused: %s", c.address.c_str(), reason.c_str());
        return;
    }
    print_host_key(stdout, c.output_name, key, table.settings.scan_hash_names);
    ++table.keys_printed;
}
