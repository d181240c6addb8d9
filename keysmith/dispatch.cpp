/*
 * Tests the settings from top to bottom and hands them whole to the first operation that matches,
 * whose exit status becomes the result.
 */
#include "dispatch.h"

#include "certshow.h"
#include "certsign.h"
#include "dnsrecords.h"
#include "hostfile.h"
#include "keyedit.h"
#include "keygen.h"
#include "moduli_ops.h"
#include "rfc4716.h"
#include "showfingerprint.h"
#include "tokendownload.h"

int run_operation(KeysmithSettings& s) {
    if (s.ca_key_path) return do_ca_sign(s);
    if (s.show_cert) return show_certificate(s);
    // These tests come before the fingerprint test: with find_host and print_fingerprint both set,
    // the known-hosts operation runs and itself prints fingerprints instead of entries. A missing
    // name is passed as an empty string, not null.
    if (s.delete_host || s.hash_hosts || s.find_host)
        return known_hosts_operation(s, s.rr_hostname ? s.rr_hostname->c_str() : "");
    if (s.print_fingerprint || s.print_bubblebabble) return show_key_fingerprint(s);
    if (s.change_passphrase) return change_key_passphrase(s);
    if (s.change_comment) return change_key_comment(s);
    if (s.convert_to) return export_rfc4716_public(s);
    if (s.convert_from) return import_foreign_key(s);
    if (s.print_public) return print_public_of_private(s);
    if (s.rr_hostname) return print_dns_records(s);
    if (s.pkcs11_provider) return download_token_public_keys(s);
    if (s.generate_moduli) return run_generate_moduli(s);
    if (s.screen_moduli) return run_screen_moduli(s);
    return generate_key_pair(s);
}
