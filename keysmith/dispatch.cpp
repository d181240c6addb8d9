#include "dispatch.h"

#include <cstdio>

#include "dnsrecords.h"
#include "exitstatus.h"
#include "keyedit.h"
#include "keygen.h"
#include "showfingerprint.h"
#include "hostfile.h"

void operation_unavailable(const char* what) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s is not available in this version of keysmith.\n", what);
    keysmith_exit(1);
}

int run_operation(KeysmithSettings& s) {
    if (s.ca_key_path) operation_unavailable("Certificate signing (-s)");
    if (s.show_cert) operation_unavailable("Showing a certificate (-L)");
    if (s.delete_host || s.hash_hosts || s.find_host)
        return known_hosts_operation(s, s.rr_hostname ? s.rr_hostname->c_str() : "");
    if (s.print_fingerprint || s.print_bubblebabble) return show_key_fingerprint(s);
    if (s.change_passphrase) return change_key_passphrase(s);
    if (s.change_comment) return change_key_comment(s);
    if (s.convert_to) operation_unavailable("Export to RFC 4716 (-e)");
    if (s.convert_from) operation_unavailable("Import from RFC 4716 (-i)");
    if (s.print_public) return print_public_of_private(s);
    if (s.rr_hostname) return print_dns_records(s);
    if (s.pkcs11_provider) operation_unavailable("Downloading keys from a PKCS#11 token (-D)");
    if (s.generate_moduli) operation_unavailable("Moduli generation (-G)");
    if (s.screen_moduli) operation_unavailable("Moduli screening (-T)");
    return generate_key_pair(s);
}
