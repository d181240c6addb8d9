#include "softhsm.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

void run_or_throw(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    RunOptions options;
    options.env = env;
    RunResult r = run_program(argv, options);
    if (r.status != 0)
        throw std::runtime_error(argv[0] + " failed (" + std::to_string(r.status) + "): " + r.err + r.out);
}

}  // namespace

SoftHsm::SoftHsm() : conf_(dir_.file("softhsm2.conf")) {
    std::filesystem::create_directories(dir_.file("tokens"));
    std::filesystem::create_directories(dir_.file("keys"));
    write_file(conf_, "directories.tokendir = " + dir_.file("tokens") +
                          "\nobjectstore.backend = file\nlog.level = ERROR\n");
}

SoftHsm::~SoftHsm() {
    if (!in_process_) return;
    for (const auto& [name, value] : saved_env_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

std::map<std::string, std::string> SoftHsm::env() const {
    return {{"SOFTHSM2_CONF", conf_}, {"OPEN_TOKEN_LABEL", open_label_}, {"OPEN_TOKEN_PIN", open_pin_}};
}

void SoftHsm::use_in_process() {
    for (const auto& [name, value] : env()) {
        if (!in_process_) {
            const char* old = ::getenv(name.c_str());
            saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    in_process_ = true;
}

void SoftHsm::init_token(const std::string& label, const std::string& pin, const std::string& so_pin) {
    run_or_throw({"softhsm2-util", "--init-token", "--free", "--label", label, "--pin", pin,
                  "--so-pin", so_pin},
                 env());
}

void SoftHsm::set_open_token(const std::string& label, const std::string& pin) {
    open_label_ = label;
    open_pin_ = pin;
    if (in_process_) use_in_process();
}

TokenKeyFile SoftHsm::import_rsa_key(const std::string& token, const std::string& label,
                                     const std::string& id_hex, const std::string& pin, unsigned bits) {
    const std::string stem = dir_.file("keys/" + token + "-" + label);
    run_or_throw({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                  "rsa_keygen_bits:" + std::to_string(bits), "-out", stem + ".pem"},
                 {});
    run_or_throw({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", stem + ".pem", "-out", stem + ".pk8"},
                 {});
    import_key_file(stem + ".pk8", token, label, id_hex, pin);
    return {token, label, id_hex, stem + ".pk8"};
}

void SoftHsm::import_key_file(const std::string& pk8_path, const std::string& token,
                              const std::string& label, const std::string& id_hex,
                              const std::string& pin) {
    run_or_throw({"softhsm2-util", "--import", pk8_path, "--token", token, "--label", label, "--id",
                  id_hex, "--pin", pin},
                 env());
}

TwoTokens::TwoTokens(unsigned bits) {
    hsm.init_token("locked", LOCKED_PIN);
    hsm.init_token("open", OPEN_PIN);
    hsm.set_open_token("open", OPEN_PIN);
    locked_key = hsm.import_rsa_key("locked", "locked-key", "01", LOCKED_PIN, bits);
    open_key = hsm.import_rsa_key("open", "open-key", "02", OPEN_PIN, bits);
}
