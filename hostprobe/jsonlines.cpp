#include "jsonlines.h"

#include "conntable.h"
#include "fingerprint.h"
#include "hostlist.h"
#include "keys.h"
#include "keytext.h"
#include "scantarget.h"

namespace {

std::string names_array(const ScanTarget& target) {
    std::string out = "[";
    for (const std::string& name : host_line_names(target.output_name))
        out += (out.size() > 1 ? "," : "") + json_string(name);
    return out + "]";
}

// The fields that every record starts with.
std::string record_head(const ScanTarget& target, const std::string& address, int port) {
    std::string out = "{\"host\":" + json_string(target.host) + ",\"names\":" + names_array(target);
    if (!address.empty()) out += ",\"address\":" + json_string(address);
    return out + ",\"port\":" + std::to_string(port);
}

void print_line(FILE* out, const std::string& record) {
    std::fprintf(out, "%s}\n", record.c_str());
    std::fflush(out);
}

}  // namespace

std::string json_string(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += ch;
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += ch;
        } else {
            out += "\\u00";
            out += HEX[byte >> 4];
            out += HEX[byte & 15];
        }
    }
    return out + "\"";
}

void print_key_record(FILE* out, const ScanTarget& target, const ScanConn& c, int port, const Key& key) {
    const auto text = key_text(&key);
    if (!text) return;
    // The text form is "type base64" for protocol-2 keys, "bits e n" for
    // protocol-1 ones, which have no blob.
    std::string type = "rsa1", blob = *text;
    if (key_type_version(key.type) != 1) {
        const auto blank = text->find(' ');
        type = text->substr(0, blank);
        blob = text->substr(blank + 1);
    }
    std::string record = record_head(target, c.address, port);
    record += ",\"type\":" + json_string(type) + ",\"key\":" + json_string(blob);
    record += ",\"fingerprint\":" + json_string(key_fingerprint(&key, FP_DIGEST_SHA256, FP_REP_BASE64));
    record += ",\"version\":" + json_string(c.server_version);
    print_line(out, record);
}

void print_error_record(FILE* out, const ScanTarget& target, int port) {
    std::string record = record_head(target, target.address, port);
    if (!target.version.empty()) record += ",\"version\":" + json_string(target.version);
    record += ",\"error\":" + json_string(target.error.empty() ? "protocol" : target.error);
    record += ",\"message\":" + json_string(target.message.empty() ? "no host key collected" : target.message);
    print_line(out, record);
}
