// The agent protocol spoken on the agent's UNIX-domain socket: message
// numbers in both directions, the constraint codes of add requests, the sign
// flags and the framing limit. The agent and its clients both use these.
#pragma once

#include <cstdint>

#include "buildconfig.h"

// Every message is a 4-byte big-endian length and a body of at most this many
// bytes; the first body byte is the message number.
constexpr uint32_t AGENT_MAX_MESSAGE = 256 * 1024;

// Protocol-1 (RSA1) requests and answers.
constexpr int SSH_AGENTC_RSA1_LIST = 1;
constexpr int SSH_AGENT_RSA1_LIST_ANSWER = 2;
constexpr int SSH_AGENTC_RSA1_CHALLENGE = 3;
constexpr int SSH_AGENT_RSA1_RESPONSE = 4;
constexpr int SSH_AGENTC_RSA1_ADD = 7;
constexpr int SSH_AGENTC_RSA1_REMOVE = 8;
constexpr int SSH_AGENTC_RSA1_REMOVE_ALL = 9;
constexpr int SSH_AGENTC_RSA1_ADD_CONSTRAINED = 24;

// Replies common to both families.
constexpr int SSH_AGENT_FAILURE = 5;
constexpr int SSH_AGENT_SUCCESS = 6;
// Other agents' failure numbers; clients treat them as failure, this agent
// never sends them.
constexpr int SSH_AGENT_FAILURE_ALT = 30;
constexpr int SSH_AGENT_FAILURE_VENDOR = 102;

// Protocol-2 requests and answers.
constexpr int SSH_AGENTC_REQUEST_IDENTITIES = 11;
constexpr int SSH_AGENT_IDENTITIES_ANSWER = 12;
constexpr int SSH_AGENTC_SIGN_REQUEST = 13;
constexpr int SSH_AGENT_SIGN_RESPONSE = 14;
constexpr int SSH_AGENTC_ADD_IDENTITY = 17;
constexpr int SSH_AGENTC_REMOVE_IDENTITY = 18;
constexpr int SSH_AGENTC_REMOVE_ALL_IDENTITIES = 19;
constexpr int SSH_AGENTC_ADD_ID_CONSTRAINED = 25;

// PKCS#11 providers.
constexpr int SSH_AGENTC_ADD_SMARTCARD_KEY = 20;
constexpr int SSH_AGENTC_REMOVE_SMARTCARD_KEY = 21;
constexpr int SSH_AGENTC_ADD_SMARTCARD_KEY_CONSTRAINED = 26;

// Locking.
constexpr int SSH_AGENTC_LOCK = 22;
constexpr int SSH_AGENTC_UNLOCK = 23;

// Extensions: string name, then what the extension defines.
constexpr int SSH_AGENTC_EXTENSION = 27;
// The suite's agent tells whether it is locked, in every state: the answer
// is success and one byte, 1 when locked. A locked agent lists no keys, so
// a client tells "locked" from "no keys" by this; another agent answers
// failure, as to any extension it does not know.
constexpr const char* AGENT_EXT_LOCK_STATE = "lock-state@" EXT_DOMAIN;

// Constraints that may follow the comment of an add request.
constexpr int SSH_AGENT_CONSTRAIN_LIFETIME = 1;  // u32 seconds
constexpr int SSH_AGENT_CONSTRAIN_CONFIRM = 2;   // no argument

// Sign request flags: the legacy raw 40-byte DSA signature form, and the
// RSA signatures of RFC 8332.
constexpr uint32_t SSH_AGENT_OLD_SIGNATURE = 0x1;
constexpr uint32_t SSH_AGENT_RSA_SHA2_256 = 0x2;
constexpr uint32_t SSH_AGENT_RSA_SHA2_512 = 0x4;
