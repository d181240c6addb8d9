/*
 * Issues certificates for a list of public key files. do_ca_sign loads the CA key and splits the
 * principals once, then for each file loads the key, upgrades it to a certificate, fills in the
 * fields, signs and writes the result. The files are handled one after another, so a fatal error
 * on a later file leaves the certificates already written in place.
 */
#include "certsign.h"

#include <unistd.h>

#include "certificates.h"
#include "certtime.h"
#include "keyfiles.h"
#include "keys.h"
#include "keytext.h"
#include "logging.h"
#include "passphrases.h"
#include "permissions.h"
#include "utilities.h"

namespace {

// A flag is its name followed by an empty value; being listed is what grants it.
void add_flag_constraint(WireBuffer& out, const char* name) {
    debug3("%s: %s", "add_flag_constraint", name);
    buffer_put_cstring(out, name);
    buffer_put_string(out, nullptr, 0);
}

// The value is packed twice: "ls" becomes a string of 6 bytes (a 4-byte length and the text),
// which is then written as the entry's value with its own length. print_constraints unpacks it in
// the same two steps.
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
        // Without a further comma the length is huge, and substr stops at the end of the list.
        // "a," and "a,,b" both yield an empty name and are fatal, as is an empty list.
        std::string name = list.substr(start, comma - start);
        if (name.empty()) fatal("Empty principal name");
        names.push_back(std::move(name));
        if (comma == std::string::npos) return names;
        start = comma + 1;
    }
}

void fill_permissions(WireBuffer& out, const KeysmithSettings& s) {
    // The buffer is replaced, not extended, so the result depends on the settings alone.
    buffer_clear(out);
    for (const auto& p : PERMISSION_FLAGS)
        if (s.permission_flags & p.flag) add_flag_constraint(out, p.name);
    if (s.forced_command) add_string_constraint(out, "force-command", *s.forced_command);
    if (s.source_address) add_string_constraint(out, "source-address", *s.source_address);
}

std::string certificate_path(const std::string& key_path) {
    std::string base = key_path;
    // Without this, "x.pub" would give "x.pub-cert.pub".
    if (base.ends_with(".pub")) base.resize(base.size() - 4);
    return base + "-cert.pub";
}

int do_ca_sign(KeysmithSettings& s) {
    if (!s.cert_key_id) fatal("Must specify key id (-I) when certifying");
    // The CA key path is dereferenced unchecked, so the caller must have set it before choosing
    // this mode.
    const std::string ca_path = tilde_expand_filename(s.ca_key_path->c_str(), ::getuid());
    const KeyPtr ca = load_private_interactive(s, ca_path.c_str());
    if (!ca) fatal("Couldn't load CA key \"%s\"", ca_path.c_str());

    const std::vector<std::string> principals =
        s.cert_principals ? split_principals(*s.cert_principals) : std::vector<std::string>();
    for (const std::string& arg : s.file_args) {
        const std::string path = tilde_expand_filename(arg.c_str(), ::getuid());
        std::string comment;
        KeyPtr key = key_load_public(path.c_str(), &comment);
        if (!key) fatal("%s: unable to open \"%s\"", "do_ca_sign", path.c_str());
        if (!key_type_certifiable(key->type))
            fatal("%s: key \"%s\" type %s cannot be certified", "do_ca_sign", path.c_str(),
                  key_type_label(key.get()));
        // This has to come before the fields are filled in, since it gives the key the certificate
        // part that info refers to.
        if (key_to_certified(key.get()) != 0)
            fatal("Could not upgrade key %s to certificate", path.c_str());

        CertInfo& info = *key->cert;
        info.cert_type = s.cert_type;
        info.key_identity = *s.cert_key_id;
        info.principal_list = principals;
        info.valid_from = s.cert_valid_from;
        info.valid_to = s.cert_valid_to;
        fill_permissions(info.constraint_data, s);
        // The signature covers the fields, so this and all the assignments above must be done
        // before key_certify; a field changed afterwards would no longer match it.
        info.ca_key = key_from_private(ca.get());
        if (key_certify(key.get(), ca.get()) != 0)
            fatal("Couldn't not certify key %s", path.c_str());

        // The file is replaced as a whole, so a failure never leaves a
        // partly written certificate where an earlier one was.
        const std::string out_path = certificate_path(path);
        const std::optional<std::string> text = key_text(key.get());
        if (!text) fatal("Could not write certified key to %s", out_path.c_str());
        const std::string line = *text + " " + comment + "\n";
        // Checked before anything is written, so an oversized certificate leaves an existing file
        // as it was. The length counts the comment and the newline too.
        if (line.size() > PUBLIC_KEY_LINE_SIZE - 1)
            fatal("Certificate for %s too large: %zu bytes, a key file line holds at most %zu",
                  path.c_str(), line.size(), PUBLIC_KEY_LINE_SIZE - 1);
        if (!write_key_file(out_path.c_str(), line.data(), line.size(), KeyFileKind::PUBLIC))
            fatal("Could not write certified key to %s", out_path.c_str());
        if (!s.quiet)
            log_info("Signed %s key %s: id \"%s\"%s%s valid %s",
                     s.cert_type == CERT_TYPE_HOST ? "host" : "user", out_path.c_str(),
                     s.cert_key_id->c_str(), s.cert_principals ? " for " : "",
                     s.cert_principals ? s.cert_principals->c_str() : "",
                     format_validity_interval(s.cert_valid_from, s.cert_valid_to).c_str());
    }
    return 0;
}
