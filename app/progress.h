// Progress bar, keyboard poll and interruption (ESC, Ctrl-C, termination signals).
#pragma once
#include <signal.h>

#include <cstdint>

inline constexpr int kKeyEscape = 27;

extern int16_t rows_until_mark;

// Draws an empty bar (or the small-image dots) for n 16-row bands.
void progress_start(int n);
// Advances the bar by one row (or counts the tick, see deferred_ticks).
void progress_tick();
// Advances the bar by one row, whatever deferred_ticks says.
void progress_draw_tick();
// While the scan's entropy stage runs on a thread of its own, the main thread reads rows
// ahead of it; its ticks are then added up here instead of drawn, and drawn with
// progress_draw_tick as the entropy stage reaches the rows they belong to, so the bar
// stands where the single-threaded scan has it (also when the run fails). Null
// otherwise; set and read by the main thread only.
extern int32_t* deferred_ticks;
// The library's progress report, null in the program: told of every new bar (with its
// number of 16-row bands) and of every row the bar advances by, where the bar is drawn.
enum class ProgressEvent { Start, Row };
extern void (*progress_hook)(ProgressEvent event, int value);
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

// Blocks the stop signals for the scope of a wait that must not miss one: check
// interrupt_requested(), then wait with a call that takes a signal mask (ppoll,
// sigsuspend) given `waiting()`, which lets them in only while it waits.
class StopSignalsBlocked {
public:
    explicit StopSignalsBlocked(int extra_signal = 0);
    ~StopSignalsBlocked();
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;
    const sigset_t* waiting() const { return &waiting_; }

private:
    sigset_t previous_;
    sigset_t waiting_;
};

// Puts a terminal on standard input into non-canonical, no-echo mode and installs the
// signal handlers. Safe to call when standard input is not a terminal. Called once, at
// the start of the run.
void keyboard_init();
// Restores the terminal; idempotent and async-signal-safe.
void keyboard_restore();
