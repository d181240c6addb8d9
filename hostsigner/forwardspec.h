// Port forwarding specifications: "[listen_host:]port[:connect_host:port]"
// as LocalForward, RemoteForward and DynamicForward give them.
#pragma once

#include <optional>
#include <string>

struct Forward {
    std::optional<std::string> listen_host;
    int listen_port = 0;
    std::optional<std::string> connect_host;
    int connect_port = 0;
};

// Fills `out` from the text and returns the number of fields (1 to 4), or 0
// when the text is not a valid forwarding of the kind asked for (then
// `out` is left empty). Dynamic forwardings take a listen port with an
// optional listen host; the others also name a connect host and port. Only a
// remote forwarding may listen on port 0.
int parse_forward_spec(Forward& out, const char* text, int dynamic, int remote);
