// What the encoding code tells the program that runs it, and asks of it, as it goes.
//
// The encoding code never writes to a terminal, reads a key or looks at a signal
// itself: it reports its console texts and the progress of its rows here, and asks
// here whether to stop, at the points where a run may stop. The program that runs the
// encode installs its answers for the run: the console program its console, progress
// bar, keyboard and signal flags; a helper process of its own, quiet ones. With
// nothing installed every text goes nowhere and nothing stops the run.
#pragma once
#include <cstdint>

class RunEvents {
public:
    virtual ~RunEvents() = default;

    // Texts for the console. `own` is the program's own text (Shift-JIS), `user` a text
    // that came from the user or the system, shown byte for byte.
    virtual void text(const char* own) { (void)own; }
    virtual void line(const char* own) { (void)own; }  // the text and a line feed
    virtual void user_text(const char* user) { (void)user; }
    virtual void character(char c) { (void)c; }
    virtual void error_user_text(const char* user) { (void)user; }
    // Whether a program the run starts (a converter) may write to the terminal.
    virtual bool terminal_shared() { return false; }

    // A progress bar of `bands` 16-row bands begins; it advances by one row.
    virtual void progress_started(int bands) { (void)bands; }
    virtual void progress_row() {}
    // A band of rows was read; the scan's last row was coded.
    virtual void band_loaded() {}
    virtual void scan_ended() {}

    // The poll point between rows: true when the user asks to stop (a key, or a stop
    // request that arrived since). May consume a key.
    virtual bool stop_polled() { return false; }
    // Stop requests (termination signals) that arrived so far; a wait without a poll
    // point looks at these. The count lets a wait see a request that comes during it.
    virtual int stop_requests() { return 0; }
    // While held, a stop request is only counted: the run is in a wait of its own whose
    // clean-up must not be cut short (a converter being stopped).
    virtual void hold_stops() {}
    virtual void release_stops() {}
};

// The events of the run in progress (a quiet set when none is installed).
RunEvents& run_events();
// Installs `events` for the runs that follow (nullptr: the quiet set); returns the
// events installed before.
RunEvents* install_run_events(RunEvents* events);

// Reports a formatted own text (numbers and own texts only) as one text.
void report_format(const char* own_format, ...) __attribute__((format(printf, 1, 2)));

inline bool stop_requested() { return run_events().stop_requests() > 0; }

// Progress of the rows: a new bar, then one tick per row read.
void progress_start(int bands);
void progress_tick();
// While the scan's entropy stage runs on a thread of its own, the main thread reads rows
// ahead of it; its ticks are then added up here instead of reported, and reported with
// progress_report_tick as the entropy stage reaches the rows they belong to, so the bar
// stands where the single-threaded scan has it (also when the run fails). Null
// otherwise; set and read by the main thread only.
extern int32_t* deferred_ticks;
// Reports one row's tick, whatever deferred_ticks says.
void progress_report_tick();
