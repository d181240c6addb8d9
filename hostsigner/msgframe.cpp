/*
 * Sends and receives one version-tagged message on a descriptor, leaving the framing to frame_send
 * and frame_receive and turning their outcome into 0 or -1.
 */
#include "msgframe.h"

#include <cerrno>
#include <cstring>

#include "framing.h"
#include "logging.h"

int ssh_msg_send(int fd, uint8_t version, const WireBuffer& payload) {
    debug3("ssh_msg_send: type %u", static_cast<unsigned>(version));
    const uint8_t head[] = {version};
    if (!frame_send(fd, head, buffer_span(payload))) {
        error("ssh_msg_send: write");
        return -1;
    }
    return 0;
}

int ssh_msg_recv(int fd, WireBuffer& m) {
    debug3("ssh_msg_recv entering");
    const ReceivedFrame received = frame_receive(fd, m, SSH_MSG_MAX_LEN);
    switch (received.status) {
    case FrameReceive::complete:
        return 0;
    case FrameReceive::no_length:
        // EPIPE marks the quiet case, where input ended before a header came; the caller still
        // gets -1.
        if (errno != EPIPE) error("ssh_msg_recv: read: header");
        return -1;
    case FrameReceive::too_long:
        error("ssh_msg_recv: read: bad msg_len %u", received.length);
        return -1;
    case FrameReceive::short_body:
        break;
    }
    error("ssh_msg_recv: read: %s", std::strerror(errno));
    return -1;
}
