// This machine's name as seen on one of its connections.
#pragma once

#include <optional>
#include <string>

// The name the resolver gives the local address of socket `fd`; when there
// is none (no socket, no reverse name), the machine's own host name. Empty
// when neither is available.
std::optional<std::string> get_local_name(int fd);
