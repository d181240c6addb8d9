#include "dispatch.h"

#include <cstdio>

#include "certshow.h"
#include "certsign.h"
#include "dnsrecords.h"
#include "exitstatus.h"
#include "hostfile.h"
#include "keyedit.h"
#include "keygen.h"
#include "moduli_ops.h"
#include "rfc4716.h"
#include "showfingerprint.h"

namespace {

// The end of a dispatch row whose operation this build does not have yet: a
// clear message on standard error and status 1, never a pretended success.
[[noreturn]] void operation_unavailable(const char* what) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s is not available in this version of keysmith.\n", what);
    keysmith_exit(1);
}

}  // namespace

int run_operation(KeysmithSettings& s) {
    if (s.ca_key_path) return do_ca_sign(s);
    if (s.show_cert) return show_certificate(s);
    if (s.delete_host || s.hash_hosts || s.find_host)
        return known_hosts_operation(s, s.rr_hostname ? s.rr_hostname->c_str() : "");
    if (s.print_fingerprint || s.print_bubblebabble) return show_key_fingerprint(s);
    if (s.change_passphrase) return change_key_passphrase(s);
    if (s.change_comment) return change_key_comment(s);
    if (s.convert_to) return export_rfc4716_public(s);
    if (s.convert_from) return import_foreign_key(s);
    if (s.print_public) return print_public_of_private(s);
    if (s.rr_hostname) return print_dns_records(s);
    if (s.pkcs11_provider) operation_unavailable("Downloading keys from a PKCS#11 token (-D)");
    if (s.generate_moduli) return run_generate_moduli(s);
    if (s.screen_moduli) return run_screen_moduli(s);
    return generate_key_pair(s);
}
