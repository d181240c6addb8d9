// tokenbridge: the agent's PKCS#11 helper. It reads the agent's requests on
// standard input, answers on standard output (both one socket), and loads
// the provider libraries in its own process so that the agent never does.
// It ends at the end of its input.
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "logging.h"
#include "messages.h"
#include "pkcs11.h"
#include "programinfo.h"
#include "startup.h"
#include "tokenrequests.h"
#include "wirebuffer.h"

namespace {

WireBuffer iqueue;  // read from the agent, not yet handled
WireBuffer oqueue;  // answers not yet written

void read_input() {
    uint8_t piece[HELPER_READ_SIZE];
    const ssize_t got = read(STDIN_FILENO, piece, sizeof piece);
    if (got == 0) {
        debug1("read eof");
        program_exit(0);
    }
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) return;
        error("read: %s", std::strerror(errno));
        program_exit(1);
    }
    buffer_append(iqueue, piece, static_cast<uint32_t>(got));
    secure_wipe(piece, static_cast<size_t>(got));
}

void write_output(uint32_t length) {
    const ssize_t written = write(STDOUT_FILENO, buffer_ptr(oqueue), length);
    if (written < 0) {
        if (errno == EINTR || errno == EAGAIN) return;
        error("write: %s", std::strerror(errno));
        program_exit(1);
    }
    buffer_consume(oqueue, static_cast<uint32_t>(written));
}

void write_usage(std::FILE* out, const char* program) {
    std::fprintf(out, "usage: %s\n", program);
    std::fprintf(out, "Started by keykeeper: loads PKCS#11 providers and signs with their keys\n");
    std::fprintf(out, "for the agent, on standard input and output.\n");
}

}  // namespace

int main(int argc, char** argv) {
    ensure_std_descriptors();
    answer_help_or_version(argc, argv, write_usage);
    pkcs11_setup();
    check_crypto_version();
    check_random_seeded();
    const std::string progname = program_name(argc > 0 ? argv[0] : "tokenbridge");
    log_init(progname.c_str(), LOG_LEVEL_ERROR, LOG_FACILITY_AUTH, 0);

    for (;;) {
        fd_set readset, writeset;
        FD_ZERO(&readset);
        FD_ZERO(&writeset);
        if (buffer_check_alloc(iqueue, HELPER_READ_SIZE) && buffer_check_alloc(oqueue, HELPER_MAX_REQUEST))
            FD_SET(STDIN_FILENO, &readset);
        const uint32_t pending = buffer_len(oqueue);
        if (pending > 0) FD_SET(STDOUT_FILENO, &writeset);

        if (select(STDOUT_FILENO + 1, &readset, &writeset, nullptr, nullptr) < 0) {
            if (errno == EINTR) continue;
            error("select: %s", std::strerror(errno));
            program_exit(2);
        }
        if (FD_ISSET(STDIN_FILENO, &readset)) read_input();
        if (FD_ISSET(STDOUT_FILENO, &writeset)) write_output(pending);
        if (const int status = helper_process_input(iqueue, oqueue, handle_token_request))
            program_exit(status);
    }
}
