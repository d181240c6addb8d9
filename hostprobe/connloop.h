// The scanner's event loop: one epoll wait over every open connection (read
// interest always, write interest while an exchange has output pending),
// the read step of each readable connection, and the expiry of idle ones
// and of those at the end of their life.
#pragma once

#include <string_view>

#include "conntable.h"

// The read step of a readable entry, by its state.
void conread(ScanTable& table, int fd);
// One pass of the loop: waits for events until the next deadline, or until
// `wake` when that is earlier.
void conn_loop(ScanTable& table, const timeval* wake = nullptr);
// Opens one connection per selected key type for a host line, running loop
// passes first while the table has no room. An address list in CIDR form
// stands for each address of the range, taken one after the other; a range
// wider than the bounds is refused with a message.
void scan_host(ScanTable& table, std::string_view line);
