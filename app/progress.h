// Progress bar, keyboard poll and interruption (ESC, Ctrl-C, termination signals).
#pragma once
#include <signal.h>

#include <cstdint>

#include "base/run_events.h"

inline constexpr int kKeyEscape = 27;

// The bar's state (the console program draws one bar at a time):
extern bool small_image;        // the image is at most 16 rows high: dots instead of a bar
extern int16_t progress_step;   // rows per progress mark: (height + 19) / 20
extern int16_t rows_until_mark;

// A pending key (consumed), or 0. Returns ESC when a termination signal was received.
int poll_key();
// Test hook, null in the program: when set, poll_key answers what it returns.
extern int (*poll_key_hook)();

// True once SIGINT, SIGTERM or SIGHUP was received (async-signal-safe flag read).
// Loops that wait without a poll point (a running converter) check it. The handlers
// are installed without SA_RESTART, so a blocking waitpid returns EINTR on a signal.
bool interrupt_requested();
// How many stop requests (SIGINT, SIGTERM, SIGHUP) arrived.
int interrupt_requests();
// Until released, a stop request is only counted and never ends the process at once:
// the program is in a wait of its own (a converter at work, then stopped within a
// bounded time) whose clean-up must not be cut short.
void hold_interrupts();
void release_interrupts();

// Puts a terminal on standard input into non-canonical, no-echo mode and installs the
// signal handlers. Safe to call when standard input is not a terminal. Called once, at
// the start of the run.
void keyboard_init();
// Restores the terminal; idempotent and async-signal-safe.
void keyboard_restore();

// The console program's answers to a run's events: its texts go to the console, its
// progress to the bar drawn on it (an empty bar, then a mark every progress_step rows;
// small images a dot per band), and its stop polls to the keyboard and the signal flags.
class ConsoleEvents : public RunEvents {
public:
    void text(const char* own) override;
    void line(const char* own) override;
    void user_text(const char* user) override;
    void character(char c) override;
    void error_user_text(const char* user) override;
    bool terminal_shared() override;
    void frame_started(int width, int height) override;
    void progress_started(int bands) override;
    void progress_row() override;
    void band_loaded() override;
    void scan_ended() override;
    void thumbnail_row(int y) override;
    void thumbnail_ended() override;
    bool stop_polled() override;
    int stop_requests() override;
    void hold_stops() override;
    void release_stops() override;
};

// The one set of console events of the process.
ConsoleEvents& console_events();
