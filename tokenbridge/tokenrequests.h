// What tokenbridge does for the agent: loads and unloads providers with the
// in-process provider module, keeps every key it handed out together with
// the provider it came from, and signs with those keys.
#pragma once

#include "messages.h"

// Answers add, delete and sign requests; a badly formed one is answered
// with failure, an unknown number is logged and not answered.
void handle_token_request(const HelperRequest& request, WireBuffer& output);
