// One scanner connection driven through a real non-blocking socket pair:
// the greeting reader, the protocol-1 read steps and the protocol-2 key
// exchange take what a hostile server sends, piece by piece. Every input
// ends the connection or leaves it waiting, never the program, and the
// scanner never takes more than its bounds allow before the version line.
// The first byte picks the key type; then each piece is a length byte and
// that many bytes, written to the server's end before the scanner reads.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <span>

#include "connloop.h"
#include "fuzzsetup.h"
#include "greeting.h"
#include "unique_fd.h"

namespace {

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

// Takes what the scanner wrote, so that its writes never wait.
void drain(int fd) {
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

// Runs the scanner's read steps while its socket has input and the
// connection lives; bounded, as one readable event is.
void serve(ScanTable& table, int fd, int server) {
    for (int round = 0; round < 64 && table.fdcon[fd].state != CONN_FREE && readable(fd); ++round) {
        conread(table, fd);
        drain(server);
        if (table.fdcon[fd].state == CONN_GREETING)
            fuzz_expect(table.fdcon[fd].text_received < GREETING_TEXT_MAX + GREETING_READ_CHUNK,
                        "the text before the version line stays within its bound");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    if (size < 1) return 0;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) return 0;
    UniqueFd scanner(pair[0]), server(pair[1]);
    const int fd = scanner.get();

    ScanSettings settings;
    ScanTable table(settings, fd + 1);
    const unsigned key_type = SCAN_KEY_TYPES[data[0] % std::size(SCAN_KEY_TYPES)].bit;
    conn_adopt(table, std::move(scanner), "fuzz", "", "fuzz", key_type);

    std::span<const uint8_t> input(data + 1, size - 1);
    while (!input.empty() && table.fdcon[fd].state != CONN_FREE) {
        const size_t length = std::min<size_t>(input[0], input.size() - 1);
        const std::span<const uint8_t> piece = input.subspan(1, length);
        input = input.subspan(1 + length);
        if (!piece.empty() && ::send(server.get(), piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
        serve(table, fd, server.get());
    }
    ::shutdown(server.get(), SHUT_WR);
    serve(table, fd, server.get());
    if (table.fdcon[fd].state != CONN_FREE) confree(table, fd);
    fuzz_expect(table.ncon == 0, "the table is empty again");
    return 0;
}
