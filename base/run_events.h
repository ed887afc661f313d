// What the encoding code tells the program that runs it, and asks of it, as it goes.
//
// The encoding code never writes to a terminal, reads a key or looks at a signal
// itself: it reports its console texts and the progress of its rows to the events its
// caller hands it, and asks them whether to stop, at the points where a run may stop.
// The console program answers with its console, progress bar, keyboard and signal
// flags; the library's caller with its callbacks; a helper process with quiet ones.
// The base class is the quiet set: every text goes nowhere and nothing stops the run.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>

// The text of a printf format and its arguments, of any length (empty when the format
// is broken).
std::string format_text(const char* format, va_list args);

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

    // The frame about to be written is of `width` x `height` pixels.
    virtual void frame_started(int width, int height) {
        (void)width;
        (void)height;
    }
    // A progress bar of `bands` 16-row bands begins; it advances by one row.
    virtual void progress_started(int bands) { (void)bands; }
    virtual void progress_row() {}
    // A band of rows was read; the scan's last row was coded.
    virtual void band_loaded() {}
    virtual void scan_ended() {}
    // The thumbnail's pass read row `y`; the pass is over.
    virtual void thumbnail_row(int y) { (void)y; }
    virtual void thumbnail_ended() {}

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

    bool stop_requested() { return stop_requests() > 0; }
    // Reports a formatted own text (numbers and own texts only) as one text.
    void format(const char* own_format, ...) __attribute__((format(printf, 2, 3)));
};

// The quiet set, for callers that want no reports and no stops (it holds no state).
RunEvents& quiet_events();

// The reports of one encode: the events its caller handed it, and the progress ticks
// of its rows, which the scan holds back while it reads rows ahead of its entropy
// stage (see defer_ticks).
class RunReport {
public:
    explicit RunReport(RunEvents& events) : events_(&events) {}
    RunEvents& events() const { return *events_; }
    // From here on the reports go to `events` (a helper process's own).
    void redirect(RunEvents& events) { events_ = &events; }

    // A new bar of `bands` bands; a new bar reports its ticks unless a scan defers them.
    void progress_start(int bands);
    // One row's tick: reported, or added to the deferring counter.
    void progress_tick();
    // Reports one row's tick, whatever is deferred.
    void progress_report_tick() { events_->progress_row(); }
    // While the scan's entropy stage runs on a thread of its own, the main thread reads
    // rows ahead of it; its ticks are then added up in `counter` instead of reported, and
    // reported with progress_report_tick as the entropy stage reaches the rows they
    // belong to, so the bar stands where the single-threaded scan has it (also when the
    // run fails). Null reports them again. Set and read by the main thread only.
    void defer_ticks(int32_t* counter) { deferred_ = counter; }

private:
    RunEvents* events_;
    int32_t* deferred_ = nullptr;
};
