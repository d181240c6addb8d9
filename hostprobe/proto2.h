// Protocol-2 host keys: the connection's key exchange, advanced by the
// event loop as its packets arrive, up to the server's host key. The
// proposal offers the GOST algorithms (with -A the standard ones after
// them) and only the host key algorithm of the connection's key type.
#pragma once

#include <string>

#include "conntable.h"

// Starts the exchange of a connection whose version lines are exchanged
// (both given without CR LF); the entry enters CONN_EXCHANGE.
void grab_key_proto2(ScanTable& table, int fd, const std::string& server_version,
                     const std::string& client_version);
void proto2_readable(ScanTable& table, int fd);
void proto2_writable(ScanTable& table, int fd);
