#include "base/run_events.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

int32_t* deferred_ticks = nullptr;

namespace {

RunEvents quiet_events;
RunEvents* installed = nullptr;

}  // namespace

RunEvents& run_events() { return installed != nullptr ? *installed : quiet_events; }

RunEvents* install_run_events(RunEvents* events) {
    RunEvents* const before = installed;
    installed = events;
    return before;
}

void report_format(const char* own_format, ...) {
    va_list args;
    va_start(args, own_format);
    va_list copy;
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, own_format, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        run_events().text(small);
    } else if (n >= 0) {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), own_format, copy);
        run_events().text(big.data());
    }
    va_end(copy);
}

void progress_start(int bands) {
    deferred_ticks = nullptr;  // a new bar: its ticks are reported unless a scan defers them
    run_events().progress_started(bands);
}

void progress_tick() {
    if (deferred_ticks != nullptr) {
        ++*deferred_ticks;
        return;
    }
    progress_report_tick();
}

void progress_report_tick() { run_events().progress_row(); }
