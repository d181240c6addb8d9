// hostprobe: collects the public host keys of many SSH servers at once and
// prints them as known-hosts lines. Start-up and options, then every host
// line of the -f sources and the arguments goes to the connection table,
// whose event loop runs until the last connection has ended. The status is
// 0 when at least one key was printed.
#include <csignal>
#include <cstdio>
#include <string>

#include "connloop.h"
#include "fdlimit.h"
#include "hostlist.h"
#include "logging.h"
#include "options.h"
#include "programinfo.h"
#include "scantarget.h"
#include "startup.h"
#include "utilities.h"

namespace {

int run(int argc, char** argv, const std::string& program) {
    check_crypto_version();
    check_random_seeded();
    ensure_std_descriptors();
    // A server that closes while we write costs its connection, not the scan.
    set_signal_handler(SIGPIPE, SIG_IGN);

    ScanSettings settings;
    parse_scan_options(argc, argv, program.c_str(), settings);
    log_init("hostprobe", settings.log_level, LOG_FACILITY_USER, 1);
    step_messages_start();

    ScanTable table(settings, scan_table_size(program.c_str()));
    for (const std::string& source : settings.host_files)
        read_host_source(source, [&](std::string_view line) { scan_host(table, line); });
    for (const std::string& host : settings.hosts) scan_host(table, host);
    while (table.ncon > 0) conn_loop(table);
    // A script can tell a scan that collected nothing from one that did.
    return table.keys_printed > 0 ? 0 : SCAN_NO_KEYS;
}

}  // namespace

int main(int argc, char** argv) {
    answer_help_or_version(argc, argv, write_scan_usage);
    const std::string program = program_name(argv[0]);
    log_init("hostprobe", LOG_LEVEL_INFO, LOG_FACILITY_USER, 1);
    try {
        // Outside a connection's own work a fatal error ends the scan; it
        // unwinds to here so that the keys printed so far are flushed.
        RecoverableScope fatal_unwinds;
        return run(argc, argv, program);
    } catch (const ScanExit& end) {
        return end.status;
    } catch (const FatalError&) {
        return 255;
    }
}
