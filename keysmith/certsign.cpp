#include "certsign.h"

#include "logging.h"

namespace {

constexpr struct {
    uint32_t flag;
    const char* name;
} FLAG_PERMISSIONS[] = {
    {PERMIT_X11, "permit-X11-forwarding"},
    {PERMIT_AGENT, "permit-agent-forwarding"},
    {PERMIT_PORTS, "permit-port-forwarding"},
    {PERMIT_PTY, "permit-pty"},
    {PERMIT_USER_RC, "permit-user-rc"},
};

void add_flag_constraint(WireBuffer& out, const char* name) {
    debug3("%s: %s", "add_flag_constraint", name);
    buffer_put_cstring(out, name);
    buffer_put_string(out, nullptr, 0);
}

void add_string_constraint(WireBuffer& out, const char* name, const std::string& value) {
    debug3("%s: %s=%s", "add_string_constraint", name, value.c_str());
    WireBuffer inner;
    buffer_put_cstring(inner, value.c_str());
    buffer_put_cstring(out, name);
    buffer_put_string(out, buffer_view(inner));
}

}  // namespace

std::vector<std::string> split_principals(const std::string& list) {
    std::vector<std::string> names;
    for (size_t start = 0;;) {
        const size_t comma = list.find(',', start);
        std::string name = list.substr(start, comma - start);
        if (name.empty()) fatal("Empty principal name");
        names.push_back(std::move(name));
        if (comma == std::string::npos) return names;
        start = comma + 1;
    }
}

void fill_permissions(WireBuffer& out, const KeysmithSettings& s) {
    buffer_clear(out);
    for (const auto& p : FLAG_PERMISSIONS)
        if (s.permission_flags & p.flag) add_flag_constraint(out, p.name);
    if (s.forced_command) add_string_constraint(out, "force-command", *s.forced_command);
    if (s.source_address) add_string_constraint(out, "source-address", *s.source_address);
}

std::string certificate_path(const std::string& key_path) {
    std::string base = key_path;
    if (base.ends_with(".pub")) base.resize(base.size() - 4);
    return base + "-cert.pub";
}
