#include "msgframe.h"

#include <cerrno>
#include <cstring>

#include "logging.h"
#include "utilities.h"

int ssh_msg_send(int fd, uint8_t version, const WireBuffer& payload) {
    const uint32_t length = buffer_len(payload);
    debug3("ssh_msg_send: type %u", static_cast<unsigned>(version));
    uint8_t header[5];
    put_be32(header, length + 1);
    header[4] = version;
    if (full_write(fd, header, sizeof header) != sizeof header ||
        full_write(fd, buffer_ptr(payload), length) != length) {
        error("ssh_msg_send: write");
        return -1;
    }
    return 0;
}

int ssh_msg_recv(int fd, WireBuffer& m) {
    debug3("ssh_msg_recv entering");
    uint8_t header[4];
    if (full_read(fd, header, sizeof header) != sizeof header) {
        if (errno != EPIPE) error("ssh_msg_recv: read: header");
        return -1;
    }
    const uint32_t length = get_be32(header);
    if (length > SSH_MSG_MAX_LEN) {
        error("ssh_msg_recv: read: bad msg_len %u", length);
        return -1;
    }
    buffer_clear(m);
    uint8_t* area = buffer_append_space(m, length);
    if (full_read(fd, area, length) != length) {
        error("ssh_msg_recv: read: %s", std::strerror(errno));
        return -1;
    }
    return 0;
}
