/*
 * Cuts the agent's byte stream into framed messages and turns each into a HelperRequest for the
 * given handler. helper_process_input peeks at the front frame, takes it into a buffer of its own,
 * reads the number and lets helper_parse_request choose the field reader. An incomplete frame
 * stays in the input until a later call finds the rest.
 */
#include "messages.h"

#include "agentproto.h"
#include "framing.h"
#include "logging.h"

namespace {

bool read_provider_and_pin(WireBuffer& body, HelperRequest& request) {
    auto provider = buffer_get_text_ret(body);
    if (!provider) return false;
    auto pin = buffer_get_string_ret(body);
    if (!pin) return false;
    request.provider = std::move(*provider);
    request.pin = SecureString(bytes_view(pin->data(), pin->size()));
    return true;
}

bool read_sign_fields(WireBuffer& body, HelperRequest& request) {
    auto blob = buffer_get_string_ret(body);
    if (!blob) return false;
    auto data = buffer_get_string_ret(body);
    if (!data) return false;
    // The flags must be present even though signing ignores them. Blob and data move into the
    // request only after this last read, so a truncated request keeps both empty.
    if (buffer_get_int_ret(body, &request.flags) != 0) return false;
    request.blob = std::move(*blob);
    request.data = std::move(*data);
    return true;
}

}  // namespace

HelperRequest helper_parse_request(int number, WireBuffer& body) {
    HelperRequest request;
    request.number = number;
    switch (number) {
    case SSH_AGENTC_ADD_SMARTCARD_KEY:
    case SSH_AGENTC_REMOVE_SMARTCARD_KEY:
        request.well_formed = read_provider_and_pin(body, request);
        break;
    case SSH_AGENTC_SIGN_REQUEST:
        request.well_formed = read_sign_fields(body, request);
        break;
    default:
        break;
    }
    return request;
}

void helper_put_failure(WireBuffer& output) {
    OutgoingFrame frame(output);
    buffer_put_char(frame.body(), SSH_AGENT_FAILURE);
}

int helper_process_input(WireBuffer& input, WireBuffer& output, RequestHandler handle) {
    // Room for an answer is tested before each message. When the output is too full, this returns
    // 0 and complete messages wait in the input until main has written some out.
    while (buffer_check_alloc(output, HELPER_MAX_REQUEST)) {
        const FramePeek peek = frame_peek(input, HELPER_MAX_REQUEST);
        if (peek.state == FrameState::incomplete) return 0;
        if (peek.state == FrameState::too_long) {
            error("bad message len %d", static_cast<int>(peek.length));
            return HELPER_EXIT_TOO_LONG;
        }
        if (peek.length == 0) {
            // The number would be the first byte of the next message.
            error("msg_len %d < consumed %d", 0, 1);
            return HELPER_EXIT_INTERNAL;
        }
        WireBuffer body;
        frame_take(input, peek, body);
        const int number = buffer_get_char(body);
        handle(helper_parse_request(number, body), output);
    }
    return 0;
}
