#include "request.h"

#include <cctype>
#include <optional>
#include <string_view>

#include "logging.h"
#include "wirebuffer.h"

namespace {

std::string_view view_of(const std::optional<SecureBytes>& field) {
    return field ? bytes_view(field->data(), field->size()) : std::string_view();
}

bool field_is(const std::optional<SecureBytes>& field, std::string_view wanted) {
    return field && view_of(field) == wanted;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The client host name is the expected one with a "." appended; the case
// of the letters does not matter.
bool client_host_matches(const std::optional<SecureBytes>& field, const std::string& host) {
    const std::string_view got = view_of(field);
    return field && got.size() == host.size() + 1 && got.back() == '.' &&
           equal_ignoring_case(got.substr(0, host.size()), host);
}

}  // namespace

int valid_request(const passwd& pw, const std::string& host, KeyPtr& key, const SecureBytes& data) {
    WireBuffer b;
    buffer_append(b, data.data(), static_cast<uint32_t>(data.size()));
    int fail = 0;

    auto session_id = buffer_get_string_ret(b);
    if (!session_id || (session_id->size() != 20 && session_id->size() != 32)) fail++;

    int message = -1;
    if (buffer_get_char_ret(b, &message) != 0 || message != SSH2_MSG_USERAUTH_REQUEST) fail++;

    // Skipped, but a field cut short is one more failed check, not the end
    // of the program.
    if (!buffer_get_string_ret(b)) fail++;

    if (!field_is(buffer_get_string_ret(b), "ssh-connection")) fail++;
    if (!field_is(buffer_get_string_ret(b), "hostbased")) fail++;

    auto algorithm = buffer_get_string_ret(b);
    auto blob = buffer_get_string_ret(b);
    const int type = algorithm ? key_type_from_name(view_of(algorithm)) : KEY_UNSPEC;
    KeyPtr parsed;
    if (!key_type_known(type))
        fail++;
    else if (!blob || !(parsed = key_from_blob(view_of(blob))))
        fail++;
    else if (parsed->type != type)
        fail++;

    auto client_host = buffer_get_string_ret(b);
    debug2("valid_request: check expect chost %s got %s", host.c_str(),
           std::string(view_of(client_host)).c_str());
    if (!client_host_matches(client_host, host)) fail++;

    if (!field_is(buffer_get_string_ret(b), pw.pw_name)) fail++;

    if (buffer_len(b) != 0) fail++;

    debug3("valid_request: fail %d", fail);
    if (fail != 0) return -1;
    key = std::move(parsed);
    return 0;
}
