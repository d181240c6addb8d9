// The messages between the agent and tokenbridge: each a 4-byte big-endian
// length and a body whose first byte is the message number of the agent
// protocol. The agent sends add (a provider path and a PIN), delete (a path
// and an unused PIN) and sign (a key blob, the bytes to sign and unused
// flags); the helper answers with the key list, a signature, success or
// failure, and sends nothing for a number it does not know.
//
// Status convention: helper_process_input returns 0 to go on, or the exit
// status the helper ends with after the logged reason.
#pragma once

#include <cstdint>
#include <string>

#include "secmem.h"
#include "wirebuffer.h"

// The longest request body, and the most read from standard input at once.
constexpr uint32_t HELPER_MAX_REQUEST = 10240;
constexpr uint32_t HELPER_READ_SIZE = 16384;
// The exit statuses of the helper.
constexpr int HELPER_EXIT_TOO_LONG = 11;
constexpr int HELPER_EXIT_INTERNAL = 255;

struct HelperRequest {
    int number = 0;
    bool well_formed = false;  // every field of a known request was there
    std::string provider;      // add, delete
    SecureString pin;          // add, delete
    SecureBytes blob;          // sign: the public key blob
    SecureBytes data;          // sign: the bytes the key signs
    uint32_t flags = 0;        // sign
};

// The request in a message body (its number already consumed). Fields that
// do not read leave it not well formed, with the reason logged.
HelperRequest helper_parse_request(int number, WireBuffer& body);

// What the helper does with one request: appends its answer, if any, to the
// output as one framed message.
using RequestHandler = void (*)(const HelperRequest& request, WireBuffer& output);

// Takes every complete message off the front of `input`, while `output` can
// still take an answer of the longest request's size, and hands each to
// `handle`. A message announced above HELPER_MAX_REQUEST ends the helper
// with HELPER_EXIT_TOO_LONG, an empty one (no number) with
// HELPER_EXIT_INTERNAL.
[[nodiscard]] int helper_process_input(WireBuffer& input, WireBuffer& output, RequestHandler handle);

// The one-byte failure answer.
void helper_put_failure(WireBuffer& output);
