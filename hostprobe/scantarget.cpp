#include "scantarget.h"

#include <cstdio>

#include "conntable.h"
#include "jsonlines.h"
#include "logging.h"

namespace {

std::string last_message;

void keep_message(int level, const char* text) {
    if (level <= LOG_LEVEL_INFO) last_message = text;
}

}  // namespace

void step_messages_start() { set_log_observer(keep_message); }
void step_message_clear() { last_message.clear(); }
const std::string& step_message() { return last_message; }

void target_failed(ScanTarget& target, const char* kind, const std::string& message,
                   const std::string& address, const std::string& version) {
    target.error = kind;
    target.message = message.empty() ? step_message() : message;
    target.address = address;
    target.version = version;
}

void target_release(ScanTable& table, ScanTarget& target) {
    if (--target.open > 0 || target.keys > 0) return;
    if (table.settings.scan_json) print_error_record(stdout, target, table.settings.scan_port);
}
