// Progress bar, keyboard poll and interruption (ESC, Ctrl-C, termination signals).
#pragma once
#include <cstdint>

inline constexpr int kKeyEscape = 27;

extern int16_t rows_until_mark;

// Draws an empty bar (or the small-image dots) for n 16-row bands.
void progress_start(int n);
// Advances the bar by one row.
void progress_tick();
// A pending key (consumed), or 0. Returns ESC when a termination signal was received.
int poll_key();

// True once SIGINT, SIGTERM or SIGHUP was received (async-signal-safe flag read).
// Loops that wait without a poll point (a running converter) check it. The handlers
// are installed without SA_RESTART, so a blocking waitpid returns EINTR on a signal.
bool interrupt_requested();

// Puts a terminal on standard input into non-canonical, no-echo mode and installs the
// signal handlers. Safe to call when standard input is not a terminal. Called once, at
// the start of the run.
void keyboard_init();
// Restores the terminal; idempotent and async-signal-safe.
void keyboard_restore();
