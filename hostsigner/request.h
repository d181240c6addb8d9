// The check that data handed to hostsigner is exactly a host-based
// authentication request of the invoking user from this machine, and
// nothing else that a host key could be made to sign.
#pragma once

#include <pwd.h>

#include <string>

#include "keys.h"
#include "secmem.h"

constexpr int SSH2_MSG_USERAUTH_REQUEST = 50;

// 0 when `data` holds exactly the fields of such a request for the user
// `pw` and the client host `host` (given without its trailing dot), with
// `key` set to the public key it names; -1 otherwise. Every field is checked
// even after one has failed.
int valid_request(const passwd& pw, const std::string& host, KeyPtr& key, const SecureBytes& data);
