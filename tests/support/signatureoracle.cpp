#include "signatureoracle.h"

#include <stdexcept>

#include "agenttest.h"
#include "testutil.h"

namespace {

// The value inside a framed signature blob, or empty when the name differs.
std::string unframe(const std::string& blob, const std::string& name) {
    if (blob.size() < 8 || blob.compare(0, 4 + name.size(), wire_string(name)) != 0) return {};
    const std::string rest = blob.substr(4 + name.size());
    if (rest.size() < 4 || wire_string(rest.substr(4)) != rest) return {};
    return rest.substr(4);
}

bool openssl_accepts_gost(const std::string& pem_path, const std::string& data,
                          const std::string& signature) {
    TempDir dir;
    write_file(dir.file("data"), data);
    write_file(dir.file("sig"), signature);
    RunResult pub = run_program({"openssl", "pkey", "-engine", "gost", "-in", pem_path, "-pubout",
                                 "-out", dir.file("pub.pem")});
    if (pub.status != 0) throw std::runtime_error("openssl pkey failed: " + pub.err);
    RunResult r = run_program({"openssl", "dgst", "-engine", "gost", "-md_gost94", "-verify",
                               dir.file("pub.pem"), "-signature", dir.file("sig"), dir.file("data")});
    return r.status == 0 && r.out.find("Verified OK") != std::string::npos;
}

}  // namespace

bool oracle_signature_valid(const std::string& kind, const std::string& pem_path,
                            const std::string& data, const std::string& signature,
                            bool raw_dsa, const std::string& rsa_algorithm) {
    if (kind == "gost") return openssl_accepts_gost(pem_path, data, signature);
    if (kind == "ecdsa") {
        const RunResult r = run_python(read_data("ecdsa_oracle.py"),
                                       {"verify", pem_path, hex(data), hex(signature)});
        return r.status == 0 && r.out == "ok\n";
    }
    const std::string name = kind == "rsa" ? rsa_algorithm : kind == "ed25519" ? "ssh-ed25519" : "ssh-dss";
    const std::string value = raw_dsa ? signature : unframe(signature, name);
    if (value.empty() || (kind == "dsa" && value.size() != 40) ||
        (kind == "ed25519" && value.size() != 64))
        return false;
    const std::string digest = kind != "rsa" || rsa_algorithm == "ssh-rsa" ? "sha1"
                               : rsa_algorithm == "rsa-sha2-256"          ? "sha256"
                                                                          : "sha512";
    RunResult r = run_python(read_data("signature_oracle.py"),
                             {"verify", pem_path, digest, hex(data), hex(value)});
    return r.status == 0 && r.out == "ok\n";
}
