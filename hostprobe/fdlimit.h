// The descriptor limit that sizes the connection table.
#pragma once

// Descriptors of the table kept back from connections: the standard three
// and those the libraries open.
constexpr int RESERVED_DESCRIPTORS = 10;

// The hard (`hard` true) or soft RLIMIT_NOFILE value; sysconf(_SC_OPEN_MAX)
// when it is infinite; -1 when the query fails.
long fdlim_get(bool hard);
// Raises or lowers the soft limit; false when that fails.
bool fdlim_set(long limit);

// The descriptor limit of the connection table (`maxfd`): the hard limit,
// with the soft limit raised to it, so that as many connections as the
// system allows can be open at once. Fatal when the limit is unusable or
// leaves no room for connections (no more than RESERVED_DESCRIPTORS).
int scan_table_size(const char* program);
