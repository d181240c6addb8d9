// keyfeed's work on key files: adding each file's private key (asking for
// its passphrase, remembering the last one typed) together with a
// certificate found beside it, or removing each file's key; and the default
// identity files of the user when no file is named.
#pragma once

#include "agentclient.h"
#include "settings.h"

// The files, or the default identity files when `count` is 0, each added or
// removed by settings.deleting. Returns the exit status of the run.
int handle_key_files(AgentConnection& connection, const FeedSettings& settings,
                     char* const* files, int count);
