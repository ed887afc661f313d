#include "base/run_events.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

void RunEvents::format(const char* own_format, ...) {
    va_list args;
    va_start(args, own_format);
    va_list copy;
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, own_format, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        text(small);
    } else if (n >= 0) {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), own_format, copy);
        text(big.data());
    }
    va_end(copy);
}

RunEvents& quiet_events() {
    static RunEvents quiet;
    return quiet;
}

void RunReport::progress_start(int bands) {
    deferred_ = nullptr;
    events_->progress_started(bands);
}

void RunReport::progress_tick() {
    if (deferred_ != nullptr) {
        ++*deferred_;
        return;
    }
    progress_report_tick();
}
