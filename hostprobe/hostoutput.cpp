#include "hostoutput.h"

#include "hostlist.h"
#include "jsonlines.h"
#include "keycheck.h"
#include "keytext.h"
#include "knownhosts.h"
#include "logging.h"
#include "scantarget.h"

namespace {

std::string with_port(const std::string& name, int port) {
    if (port == SCAN_DEFAULT_PORT) return name;
    return "[" + name + "]:" + std::to_string(port);
}

}  // namespace

void print_host_key(FILE* out, const std::string& output_name, int port, const Key* key,
                    bool hash_names) {
    if (key == nullptr) return;
    const auto text = key_text(key);
    if (!text) return;
    std::vector<std::string> names = host_line_names(output_name);
    if (names.empty() || (port == SCAN_DEFAULT_PORT && !hash_names)) names = {output_name};
    std::string joined;
    for (const std::string& name : names) {
        std::string shown = with_port(name, port);
        if (hash_names) {
            auto hashed = host_hash(shown.c_str(), nullptr, 0);
            if (!hashed) fatal("host_hash failed");
            std::fprintf(out, "%s %s\n", hashed->c_str(), text->c_str());
        } else {
            joined += (joined.empty() ? "" : ",") + shown;
        }
    }
    if (!hash_names) std::fprintf(out, "%s %s\n", joined.c_str(), text->c_str());
    std::fflush(out);
}

void report_host_key(ScanTable& table, ScanConn& c, const Key* key) {
    if (key == nullptr) return;
    std::string reason;
    if (!key_public_sound(*key, &reason) || !key_size_supported(*key, &reason)) {
        error("%s: host key refused: %s", c.address.c_str(), reason.c_str());
        return;
    }
    if (table.settings.scan_json && c.target)
        print_key_record(stdout, *c.target, c, table.settings.scan_port, *key);
    else
        print_host_key(stdout, c.output_name, table.settings.scan_port, key, table.settings.scan_hash_names);
    ++table.keys_printed;
    c.delivered = true;
    if (c.target) ++c.target->keys;
}
