/*
 * Formats own texts for the events, holds the quiet event set, and routes row ticks to the events
 * or to a deferring counter.
 */
#include "base/run_events.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

std::string format_text(const char* format, va_list args) {
    va_list copy;
    // The first vsnprintf uses up args; the copy serves a second pass.
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else if (n >= 0) {
        // A 600-byte text: the first call returns 600, so 601 bytes are formatted again.
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, copy);
        text.assign(big.data(), static_cast<size_t>(n));
    }
    va_end(copy);
    return text;
}

void RunEvents::format(const char* own_format, ...) {
    va_list args;
    va_start(args, own_format);
    const std::string formatted = format_text(own_format, args);
    va_end(args);
    text(formatted.c_str());
}

RunEvents& quiet_events() {
    static RunEvents quiet;
    return quiet;
}

void RunReport::progress_start(int bands) {
    // A new bar drops any deferral.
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
