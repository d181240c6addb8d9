/*
 * Composes agent request bodies as plain byte strings and takes reply bodies apart again. A
 * request is a type byte followed by wire-encoded fields; AgentClient adds the outer length, so it
 * must not be included here. On the way back, Reader moves a cursor through the body, and list and
 * sign check that it stops exactly at the end.
 */
#include "agentrequests.h"

#include <gtest/gtest.h>

#include <stdexcept>

const std::string AGENT_SUCCESS = "\x06";
const std::string AGENT_FAILURE = "\x05";

std::string byte(int value) { return std::string(1, static_cast<char>(value)); }

std::string add_request(const AgentTestKey& key, const std::string& comment,
                        const std::string& constraints) {
    // Constraints change the type byte from 17 to 25 and follow the comment without a length of
    // their own. For example, lifetime(60) + CONFIRM appends 01 00 00 00 3c 02.
    return byte(constraints.empty() ? 17 : 25) + key.add_fields + wire_string(comment) + constraints;
}

std::string lifetime(uint32_t seconds) { return byte(1) + wire_u32(seconds); }
const std::string CONFIRM = byte(2);

std::string sign_request(const std::string& blob, const std::string& data, uint32_t flags) {
    return byte(13) + wire_string(blob) + wire_string(data) + wire_u32(flags);
}

uint32_t Reader::u32() {
    uint32_t v = 0;
    // The cast keeps bytes from 0x80 up from being sign-extended over the higher bits, and at()
    // throws when the body ends early.
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes.at(at++));
    return v;
}

std::string Reader::take(size_t n) {
    std::string out = bytes.substr(at, n);
    // substr quietly returns fewer bytes near the end, so the size is compared before the cursor
    // moves.
    if (out.size() != n) throw std::out_of_range("short reply");
    at += n;
    return out;
}

std::string Reader::mpint1() {
    const unsigned bits = static_cast<unsigned char>(bytes.at(at)) << 8 |
                          static_cast<unsigned char>(bytes.at(at + 1));
    at += 2;
    // The prefix counts bits, rounded up to bytes here: 17 bits take 3 bytes.
    return take((bits + 7) / 8);
}

Listing list(AgentClient& client) {
    auto reply = client.request(byte(11));
    EXPECT_TRUE(reply);
    if (!reply) return {};
    Reader r {*reply};
    EXPECT_EQ(r.take(1), byte(12));
    Listing out;
    for (uint32_t n = r.u32(); n > 0; --n) {
        // The blob is read in a statement of its own because the evaluation order of function
        // arguments is unspecified, and the comment must be read second.
        std::string blob = r.string();
        out.emplace_back(blob, r.string());
    }
    EXPECT_EQ(r.at, reply->size());
    return out;
}

std::string sign(AgentClient& client, const std::string& blob, const std::string& data,
                 uint32_t flags) {
    auto reply = client.request(sign_request(blob, data, flags));
    if (!reply) return "no reply";
    if (*reply == AGENT_FAILURE) return "failure";
    Reader r {*reply};
    EXPECT_EQ(r.take(1), byte(14));
    std::string signature = r.string();
    EXPECT_EQ(r.at, reply->size());
    return signature;
}
