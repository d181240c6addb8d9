/*
 * Issues certificates, encodes them as key blobs and parses them back, checking the fields, the
 * signature and the log text of each refusal. Well-formed certificates come from issue, which goes
 * through key_certify; malformed ones are put together field by field in signed_blob, so that a
 * correct signature can cover bad content. The tests share a fixture with an RSA and a DSA key,
 * used mostly as CAs, and a generated subject key. Where messages matter, a StderrCapture is set
 * up before the call and emptied with take.
 */
#include <gtest/gtest.h>

#include <functional>

#include "buildconfig.h"
#include "certificates.h"
#include "keyfixtures.h"
#include "keys.h"
#include "logcapture.h"
#include "logging.h"
#include "signatures.h"
#include "testutil.h"
#include "wirebuffer.h"

namespace {

// Joins the items as length-prefixed strings, the form principals and constraints have inside
// their fields. {"alice"} gives 4 + 5 = 9 bytes.
std::string strings_of(const std::vector<std::string>& items) {
    WireBuffer b;
    for (const auto& item : items) buffer_put_string(b, item);
    return std::string(buffer_view(b));
}

// A certificate for the public part of `subject`, issued by `ca`.
KeyPtr issue(const Key& subject, const Key& ca, const std::vector<std::string>& principals,
             uint32_t cert_type = CERT_TYPE_USER) {
    // Works on a public copy, so the subject itself stays a plain private key.
    KeyPtr cert = key_from_private(&subject);
    EXPECT_EQ(key_to_certified(cert.get()), 0);
    CertInfo& info = *cert->cert;
    info.cert_type = cert_type;
    info.key_identity = "alice@example";
    info.principal_list = principals;
    info.valid_from = 1000;
    info.valid_to = 2000;  // long past: still parses
    // Constraints are pairs of name and data: permit-pty has empty data, while the data of
    // force-command is itself a length-prefixed string.
    std::string constraints = strings_of({"permit-pty", "", "force-command", strings_of({"/bin/true"})});
    buffer_append(info.constraint_data, constraints.data(), static_cast<uint32_t>(constraints.size()));
    info.ca_key = key_from_private(&ca);
    // Signing comes last, since the signature covers the fields filled in above.
    EXPECT_EQ(key_certify(cert.get(), &ca), 0);
    return cert;
}

// The fields of a certificate blob, for building malformed but validly
// signed certificates by hand.
struct CertFields {
    std::string name = "ssh-rsa-cert-v00@" EXT_DOMAIN;
    std::string numbers;  // the public parameters as they stand in the plain blob
    uint32_t cert_type = CERT_TYPE_USER;
    std::string identity = "id";
    // Principals and constraints are kept as raw field contents, so that a test can cut them off
    // or leave out half a pair.
    std::string principals;
    std::string constraints;
    // A fixed run of one letter, which a test can find again in the finished blob.
    std::string nonce = std::string(32, 'n');
    // The CA key named in the certificate. It is independent of the key that signs, so the two can
    // be made to disagree.
    std::string ca_blob;
};

// Writes the fields in the order the parser reads them and signs everything up to and including
// the CA key. No check is made on the contents, and the key that signs need not match f.ca_blob.
std::string signed_blob(const CertFields& f, const Key& ca) {
    WireBuffer b;
    buffer_put_string(b, f.name);
    buffer_append(b, f.numbers.data(), static_cast<uint32_t>(f.numbers.size()));
    buffer_put_int(b, f.cert_type);
    buffer_put_string(b, f.identity);
    buffer_put_string(b, f.principals);
    buffer_put_int64(b, 0);
    // With 0 as the start, the highest 64-bit value as the end leaves the validity open on both
    // sides.
    buffer_put_int64(b, ~0ULL);
    buffer_put_string(b, f.constraints);
    buffer_put_string(b, f.nonce);
    // The reserved field, left empty.
    buffer_put_string(b, "");
    buffer_put_string(b, f.ca_blob);
    Bytes sig;
    // The signature is made before its own field is appended, so it covers only what precedes it.
    EXPECT_EQ(key_sign(&ca, &sig, buffer_span(b)), 0);
    buffer_put_string(b, sig.data(), static_cast<uint32_t>(sig.size()));
    return std::string(buffer_view(b));
}

// googletest builds a new fixture for each test, so a test may change or move away these keys
// without touching the others.
class Certificates : public testing::Test {
protected:
    KeyPtr rsa = test_rsa_key();
    KeyPtr dsa = test_dsa_key();
    KeyPtr subject = key_generate(KEY_RSA, 1024);

    // Gives fields that parse once signed by `ca`; a test then spoils one of them.
    CertFields fields_for(const Key& ca) {
        CertFields f;
        std::string plain = test_key_blob(*subject);
        // 11 is the 4-byte length plus the 7 letters of the name. What remains are the public
        // numbers, which the certificate carries under its own name.
        f.numbers = plain.substr(11);  // after the string "ssh-rsa"
        f.ca_blob = test_key_blob(ca);
        return f;
    }
};

TEST_F(Certificates, IssuedCertificatesReadBackWithEveryField) {
    struct Case {
        Key* subject;
        Key* ca;
        uint32_t type;
    };
    KeyPtr dsa_subject = key_generate(KEY_DSA, 1024);
    // The two cases cross the algorithms and the certificate types: a DSA CA signs an RSA user
    // key, an RSA CA a DSA host key.
    for (const Case& c : {Case{subject.get(), dsa.get(), CERT_TYPE_USER},
                          Case{dsa_subject.get(), rsa.get(), CERT_TYPE_HOST}}) {
        KeyPtr cert = issue(*c.subject, *c.ca, {"alice", "root"}, c.type);
        StderrCapture capture;
        KeyPtr back = key_from_blob(test_key_blob(*cert));
        ASSERT_TRUE(back) << capture.take();
        // A good certificate must parse without a word in the log.
        EXPECT_EQ(capture.take(), "");
        EXPECT_EQ(back->type, cert->type);
        EXPECT_EQ(key_equal(back.get(), cert.get()), 1);
        // key_equal takes the certificate into account, key_equal_public only the public numbers,
        // so a certificate matches its plain subject here.
        EXPECT_EQ(key_equal_public(back.get(), c.subject), 1);
        EXPECT_EQ(key_size_bits(back.get()), 1024u);
        const CertInfo& info = *back->cert;
        EXPECT_EQ(info.cert_type, c.type);
        EXPECT_EQ(info.key_identity, "alice@example");
        EXPECT_EQ(info.principal_list, (std::vector<std::string>{"alice", "root"}));
        EXPECT_EQ(info.valid_from, 1000u);
        EXPECT_EQ(info.valid_to, 2000u);
        EXPECT_EQ(buffer_view(info.constraint_data), buffer_view(cert->cert->constraint_data));
        EXPECT_EQ(key_equal(info.ca_key.get(), c.ca), 1);
        // Encoding the parsed key again must give the same bytes, which also covers the nonce and
        // the signature that are not compared one by one.
        EXPECT_EQ(test_key_blob(*back), test_key_blob(*cert));
    }
}

TEST_F(Certificates, BlobLayoutAndSignatureMatchAnIndependentReader) {
    KeyPtr cert = issue(*subject, *dsa, {"alice", "bob"});
    TempDir dir;
    write_file(dir.file("ca.pem"), test_key_private_pem(*dsa));
    // The script gets the blob in hex and the CA key as a PEM file, and prints the fields it reads
    // as JSON. Agreement with it shows more than a round trip, in which encoder and parser could
    // share a mistake.
    RunResult r = run_python(read_file(TEST_DATA_DIR "/certificate_oracle.py"),
                             {hex(test_key_blob(*cert)), dir.file("ca.pem")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string& json = r.out;
    // Looks for a piece of the output text, so the JSON need not be parsed here; the pieces depend
    // on the script's exact spacing.
    auto has = [&](const std::string& text) {
        EXPECT_NE(json.find(text), std::string::npos) << text << " in " << json;
    };
    has("\"name\": \"ssh-rsa-cert-v00@" EXT_DOMAIN "\"");
    has("\"cert_type\": 1");
    has("\"identity\": \"alice@example\"");
    has("\"principals\": [\"alice\", \"bob\"]");
    has("\"valid_after\": 1000, \"valid_before\": 2000");
    // Constraint names and data are compared in hex, as they may hold any bytes.
    has("\"constraints\": [\"" + hex("permit-pty") + "\", \"\", \"" + hex("force-command") + "\", \"" +
        hex(strings_of({"/bin/true"})) + "\"]");
    has("\"nonce_len\": 32");
    has("\"reserved\": \"\"");
    has("\"ca_blob\": \"" + hex(test_key_blob(*dsa)) + "\"");
    has("\"signature_algorithm\": \"ssh-dss\"");
    has("\"trailing\": 0");
}

TEST_F(Certificates, ZeroPrincipalsAreAnEmptyField) {
    // issue has already checked that signing succeeds with no principals; the parser must take the
    // empty field as an empty list.
    KeyPtr cert = issue(*subject, *rsa, {});
    KeyPtr back = key_from_blob(test_key_blob(*cert));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->cert->principal_list.empty());
}

TEST_F(Certificates, AtMost256Principals) {
    std::vector<std::string> names;
    for (int i = 0; i < 257; ++i) names.push_back("user" + std::to_string(i));
    // Leaves out the last of the 257 names, which puts this list exactly at the limit.
    std::vector<std::string> first256(names.begin(), names.end() - 1);
    KeyPtr ok = key_from_blob(test_key_blob(*issue(*subject, *rsa, first256)));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->cert->principal_list.size(), 256u);
    StderrCapture capture;
    // issue signs the 257 names without complaint, so the limit seen here is the parser's.
    EXPECT_FALSE(key_from_blob(test_key_blob(*issue(*subject, *rsa, names))));
    EXPECT_EQ(capture.take(),
              "cert_parse: Too many principals\nkey_from_blob: can't parse cert data\n");
}

TEST_F(Certificates, EveryByteOfTheSignedPartIsCovered) {
    KeyPtr cert = issue(*subject, *dsa, {"alice"});
    const std::string blob = test_key_blob(*cert);
    // The signature field (a 55-byte DSA blob) ends the blob.
    const size_t signed_len = blob.size() - 4 - 55;
    for (size_t i = 0; i < signed_len; ++i) {
        std::string changed = blob;
        // Flips the lowest bit of one byte, in a fresh copy each time.
        changed[i] ^= 0x01;
        StderrCapture capture;
        KeyPtr back;
        bool completed = run_recoverable([&] { back = key_from_blob(changed); });
        ASSERT_TRUE(completed) << i;
        // Either no key or a key that is not a certificate will do, but a fatal error will not:
        // the assertion before this one demands a normal return.
        EXPECT_TRUE(!back || !key_is_certificate(back.get())) << "byte " << i;
    }
}

TEST_F(Certificates, ParseFailuresAndTheirMessages) {
    KeyPtr gost = test_gost_key();
    // A valid certificate for the rsa key, used below where a plain CA key belongs.
    KeyPtr ca_cert = issue(*rsa, *dsa, {"ca"});
    struct Case {
        const char* what;
        // Applied to good fields before signing, so the signature fits and the refusal comes from
        // the field. With no function, the blob is changed after signing instead.
        std::function<void(CertFields&)> change;
        // Null stands for the rsa key, whose public blob is also the default CA key.
        const Key* signer;
        const char* message;
    };
    const Case cases[] = {
        {"nonce changed after signing", nullptr, nullptr, "cert_parse: Invalid signature on certificate"},
        {"identity with NUL", [](CertFields& f) { f.identity = std::string("ro\0ot", 5); }, nullptr,
         "cert_parse: key ID contains \\\\0 character"},
        {"principal with NUL", [](CertFields& f) { f.principals = strings_of({std::string("a\0b", 3)}); },
         nullptr, "cert_parse: Principal contains \\\\0 character"},
        {"short principal", [](CertFields& f) { f.principals = strings_of({"alice"}).substr(0, 7); },
         nullptr, "cert_parse: Principals data invalid"},
        {"half a constraint", [](CertFields& f) { f.constraints = strings_of({"permit-pty"}); }, nullptr,
         "cert_parse: Constraints data invalid"},
        {"certificate type 3", [](CertFields& f) { f.cert_type = 3; }, nullptr, "Unknown certificate type 3"},
        {"malformed signature key", [](CertFields& f) { f.ca_blob = f.ca_blob.substr(0, 30); }, nullptr,
         "cert_parse: Signature key invalid"},
        {"GOST signature key", [&](CertFields& f) { f.ca_blob = test_key_blob(*gost); }, gost.get(),
         "cert_parse: Invalid signature key type GOST2001 (3)"},
        {"certificate as signature key", [&](CertFields& f) { f.ca_blob = test_key_blob(*ca_cert); }, rsa.get(),
         "cert_parse: Invalid signature key type RSA-CERT (4)"},
        {"signature by another key", [&](CertFields&) {}, dsa.get(),
         "cert_parse: Certificate signature verification failed"},
    };
    for (const auto& c : cases) {
        CertFields f = fields_for(*rsa);
        if (c.change) c.change(f);
        std::string blob = signed_blob(f, c.signer ? *c.signer : *rsa);
        // Turns the first n of the nonce into an o, which leaves every length intact, so only the
        // signature check can notice.
        if (!c.change) blob[blob.find(f.nonce)] ^= 1;
        StderrCapture capture;
        bool completed = run_recoverable([&] { EXPECT_FALSE(key_from_blob(blob)) << c.what; });
        EXPECT_TRUE(completed) << c.what;
        std::string log = capture.take();
        // The reason and the caller's line must follow each other directly, though other messages
        // may come before them.
        EXPECT_NE(log.find(std::string(c.message) + "\nkey_from_blob: can't parse cert data\n"),
                  std::string::npos) << c.what << ": " << log;
    }
}

TEST_F(Certificates, NestedCertificatesAreRefusedAtTheOuterLevel) {
    // Certificates nested in each other's CA key field up to the size of one
    // agent message; only the outermost is looked at.
    CertFields f = fields_for(*rsa);
    // The innermost CA key is a plain one; each round wraps the blob so far in another
    // certificate.
    std::string blob = test_key_blob(*rsa);
    for (;;) {
        f.ca_blob = blob;
        WireBuffer b;
        buffer_put_string(b, f.name);
        buffer_append(b, f.numbers.data(), static_cast<uint32_t>(f.numbers.size()));
        buffer_put_int(b, CERT_TYPE_USER);
        // Empty identity and principals; the loop further down writes empty constraints, nonce and
        // reserved field. Every level is well formed but small, which lets more of them fit.
        for (int i = 0; i < 2; ++i) buffer_put_string(b, "");
        buffer_put_int64(b, 0);
        buffer_put_int64(b, 0);
        for (int i = 0; i < 3; ++i) buffer_put_string(b, "");
        buffer_put_string(b, f.ca_blob);
        // Not a real signature. The expected message is about the CA key type, so that check has
        // to come before the signature is looked at.
        buffer_put_string(b, "sig");
        // The level that would pass the limit is dropped, and blob keeps the largest one that
        // fits.
        if (buffer_len(b) > BUFFER_MAX_STRING) break;
        blob = std::string(buffer_view(b));
    }
    StderrCapture capture;
    EXPECT_FALSE(key_from_blob(blob));
    // One pair of lines for the whole nest: a parser that went down into the inner levels would
    // log more.
    EXPECT_EQ(capture.take(), "cert_parse: Invalid signature key type RSA-CERT (4)\n"
                              "key_from_blob: can't parse cert data\n");
}

TEST_F(Certificates, TruncatedFieldsAreParseErrors) {
    const std::string blob = test_key_blob(*issue(*subject, *rsa, {"alice"}));
    // Cuts off the last byte, the last 300 bytes, and everything after the first 200.
    for (size_t cut : {blob.size() - 1, blob.size() - 300, static_cast<size_t>(200)}) {
        StderrCapture capture;
        EXPECT_FALSE(key_from_blob(blob.substr(0, cut))) << cut;
        EXPECT_NE(capture.take().find("cert_parse: parse error\n"), std::string::npos) << cut;
    }
    StderrCapture capture;
    // Bytes after the certificate are no failure: the key is returned and the log only tells how
    // many were left over, here 2.
    KeyPtr extra = key_from_blob(blob + "zz");
    ASSERT_TRUE(extra);
    EXPECT_EQ(capture.take(), "key_from_blob: remaining bytes in key blob 2\n");
}

TEST_F(Certificates, FreshNoncesMakeDistinctCertificates) {
    // The CA is the RSA key, whose signatures are the same for the same data, so a difference
    // between the blobs comes from the nonce. A DSA signature has randomness of its own and would
    // differ anyway.
    KeyPtr a = issue(*subject, *rsa, {"alice"});
    KeyPtr b = issue(*subject, *rsa, {"alice"});
    EXPECT_NE(test_key_blob(*a), test_key_blob(*b));
    EXPECT_EQ(key_equal(a.get(), b.get()), 0);
    EXPECT_EQ(key_equal_public(a.get(), b.get()), 1);
}

TEST_F(Certificates, IssuingRefusals) {
    // One capture serves the whole test. take hands over the text and empties it, so each
    // comparison sees only the messages since the last one.
    StderrCapture capture;
    KeyPtr plain = key_from_private(subject.get());
    EXPECT_EQ(key_certify(plain.get(), rsa.get()), -1);
    EXPECT_EQ(capture.take(), "key_certify: key lacks cert info\n");
    // Attaching certificate data by hand leaves the key with its plain type, and key_certify still
    // refuses it.
    plain->cert = std::make_unique<CertInfo>();
    plain->cert->cert_type = 2;
    EXPECT_EQ(key_certify(plain.get(), rsa.get()), -1);
    EXPECT_EQ(capture.take(), "key_certify: certificate has unknown type 2\n");

    KeyPtr cert = key_from_private(subject.get());
    // From here on the subject is in order, so the refusals that follow are due to the CA.
    key_to_certified(cert.get());
    KeyPtr gost = test_gost_key();
    EXPECT_EQ(key_certify(cert.get(), gost.get()), -1);
    EXPECT_EQ(capture.take(), "key_certify: CA key has unsupported type GOST2001\n");
    KeyPtr ca_cert = issue(*rsa, *dsa, {});
    // Drops anything logged while the CA certificate was issued.
    capture.take();
    EXPECT_EQ(key_certify(cert.get(), ca_cert.get()), -1);
    EXPECT_EQ(capture.take(), "key_certify: CA key has unsupported type RSA-CERT\n");

    // A public RSA key has an accepted type and so gets as far as the signing step, where it
    // fails.
    KeyPtr public_ca = key_from_private(rsa.get());  // cannot sign
    EXPECT_EQ(key_certify(cert.get(), public_ca.get()), -1);
    EXPECT_NE(capture.take().find("key_certify: signature operation failed\n"), std::string::npos);
    // After a failed signature no partly built blob may stay behind in the key.
    EXPECT_EQ(buffer_len(cert->cert->signed_blob), 0u);

    // Neither type has a certificate form, and the refusal goes by type alone, so empty keys are
    // enough.
    for (int type : {KEY_GOST2001, KEY_RSA1}) {
        KeyPtr other = key_new(type);
        EXPECT_EQ(key_to_certified(other.get()), -1);
        EXPECT_EQ(capture.take(), std::string("key_to_certified: key has incorrect type ") +
                                      key_type_label(other.get()) + "\n");
    }
}

TEST_F(Certificates, CopiesAreIndependent) {
    KeyPtr cert = issue(*subject, *dsa, {"alice"});
    KeyPtr copy = key_from_private(cert.get());
    ASSERT_TRUE(copy->cert);
    EXPECT_EQ(key_equal(copy.get(), cert.get()), 1);
    // Different pointers but equal keys: the CA key is duplicated, not shared.
    EXPECT_NE(copy->cert->ca_key.get(), cert->cert->ca_key.get());
    EXPECT_EQ(key_equal(copy->cert->ca_key.get(), dsa.get()), 1);
    EXPECT_EQ(copy->cert->principal_list, cert->cert->principal_list);
    // The copy is changed in two places and the original checked afterwards, which would expose
    // any shared list or buffer.
    copy->cert->principal_list.push_back("bob");
    buffer_put_char(copy->cert->constraint_data, 0);
    EXPECT_EQ(cert->cert->principal_list.size(), 1u);
    EXPECT_NE(buffer_len(cert->cert->constraint_data), buffer_len(copy->cert->constraint_data));

    // A private key with a certificate attached signs as its plain key.
    KeyPtr signer = std::move(subject);
    ASSERT_EQ(key_to_certified(signer.get()), 0);
    key_cert_copy(cert.get(), signer.get());
    Bytes sig;
    const std::span<const uint8_t> x(reinterpret_cast<const uint8_t*>("x"), 1);
    ASSERT_EQ(key_sign(signer.get(), &sig, x), 0);
    // The certificate holds the same public numbers, so it verifies a signature made by the
    // private key.
    EXPECT_EQ(key_verify(cert.get(), sig, x), 1);
}

TEST_F(Certificates, CopyingTooManyPrincipalsIsFatal) {
    KeyPtr cert = issue(*subject, *rsa, {});
    // Fills the list directly with one name more than allowed, since a list of this length would
    // not get through the parser.
    cert->cert->principal_list.assign(257, "p");
    KeyPtr other = key_new(KEY_RSA_CERT);
    // Fatal here means the process exits, so the call runs in a child process, which must end with
    // status 255. The message is matched as a regular expression, hence the escaped parentheses.
    EXPECT_EXIT(key_cert_copy(cert.get(), other.get()), testing::ExitedWithCode(255),
                "key_cert_copy: nprincipals \\(257\\) > CERT_MAX_PRINCIPALS \\(256\\)");
}

}  // namespace
