/*
 * Prints a certificate file for reading. show_certificate finds and loads the key and makes sure
 * it is a certificate, then print_certificate writes the fixed fields and leaves the packed
 * permission list to print_constraints. Output goes out as it is decoded, so a corrupt list ends
 * the program after the earlier fields have been printed.
 */
#include "certshow.h"

#include <cstring>
#include <string>

#include "certificates.h"
#include "certtime.h"
#include "fingerprint.h"
#include "keyfiles.h"
#include "keypath.h"
#include "logging.h"
#include "permissions.h"
#include "wirebuffer.h"

namespace {

const char* cert_type_name(uint32_t type) {
    switch (type) {
    case CERT_TYPE_USER: return "user";
    case CERT_TYPE_HOST: return "host";
    default: return "unknown";
    }
}

// Tells permissions that are complete by their name alone from those that carry a value.
bool is_flag_permission(const std::string& name) {
    for (const auto& p : PERMISSION_FLAGS)
        if (name == p.name) return true;
    return false;
}

void print_constraints(FILE* out, const WireBuffer& constraints) {
    std::fputs("        Constraints: ", out);
    if (buffer_len(constraints) == 0) {
        std::fputs("(none)\n", out);
        return;
    }
    std::fputs("\n", out);
    // Reading consumes a buffer, so the list is decoded from a copy and the certificate stays
    // unchanged.
    WireBuffer list;
    buffer_append(list, buffer_ptr(constraints), buffer_len(constraints));
    while (buffer_len(list) > 0) {
        const std::string name = buffer_get_text(list);
        const SecureBytes value = buffer_get_string(list);
        // The value gets a buffer of its own, so that reading it cannot run into the next entry
        // and leftovers can be detected.
        WireBuffer data;
        buffer_append(data, value.data(), static_cast<uint32_t>(value.size()));
        std::fprintf(out, "                %s", name.c_str());
        if (is_flag_permission(name)) {
            std::fputs("\n", out);
        } else if (name == "force-command" || name == "source-address") {
            // The text is a string packed inside the value string, hence the second read.
            std::fprintf(out, " %s\n", buffer_get_text(data).c_str());
        } else {
            std::fprintf(out, " UNKNOWN CONSTRAINT (len %u)\n", buffer_len(data));
            // An unknown permission is shown by its length and then dropped, so that it passes the
            // check below.
            buffer_consume(data, buffer_len(data));
        }
        if (buffer_len(data) != 0) fatal("Constraint corrupt: extra data at end");
    }
}

}  // namespace

void print_certificate(FILE* out, const char* path, const Key& cert) {
    // The certificate part is dereferenced unchecked: callers must pass a key that has one, with
    // its CA key set.
    const CertInfo& info = *cert.cert;
    std::fprintf(out, "%s:\n", path);
    std::fprintf(out, "        %s %s certificate %s\n", key_type_label(&cert),
                 cert_type_name(info.cert_type),
                 key_fingerprint(&cert, FP_DIGEST_MD5, FP_REP_HEX).c_str());
    std::fprintf(out, "        Signed by %s CA %s\n", key_type_label(info.ca_key.get()),
                 key_fingerprint(info.ca_key.get(), FP_DIGEST_MD5, FP_REP_HEX).c_str());
    std::fprintf(out, "        Key ID \"%s\"\n", info.key_identity.c_str());
    std::fprintf(out, "        Valid: %s\n",
                 format_validity_interval(info.valid_from, info.valid_to).c_str());
    std::fputs("        Principals: ", out);
    if (info.principal_list.empty()) std::fputs("(none)", out);
    for (const std::string& principal : info.principal_list)
        std::fprintf(out, "\n                %s", principal.c_str());
    std::fputs("\n", out);
    print_constraints(out, info.constraint_data);
}

int show_certificate(KeysmithSettings& s) {
    locate_key_file(s);
    const char* path = s.identity_file.c_str();
    const KeyPtr key = key_load_public(path, nullptr);
    if (!key) fatal("%s is not a public key", path);
    if (!key_is_certificate(key.get())) fatal("%s is not a certificate", path);
    print_certificate(stdout, path, *key);
    return 0;
}
