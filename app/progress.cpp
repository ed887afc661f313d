// Progress bar, keyboard poll and interruption.
//
// The bar is one console line that fills with marks as the row reader consumes rows;
// it redraws itself with backspaces, so every piece is written in one call and reaches
// the terminal at once. The keyboard is polled without blocking between rows: when
// standard input is a terminal it is put into non-canonical, no-echo mode for the run,
// and put back on every way out (the exit path, a second Ctrl-C, a stop with Ctrl-Z, a
// fatal signal). SIGINT, SIGTERM and SIGHUP only record a request here; the next poll
// then answers ESC, so the run ends through the quiet ESC path with its output removed.
#include "app/progress.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/console.h"
#include "base/stop_signals.h"
#include "jpeg/stream_layout.h"

// The one progress bar on the terminal, and a test hook in place of the keyboard.
bool small_image = false;
int16_t progress_step = 0;
int16_t rows_until_mark = 0;
int (*poll_key_hook)() = nullptr;

namespace {

// "0% ", twenty dots, " 100%", then 24 backspaces back onto the second dot.
constexpr char kEmptyBar[] =
    "0% .................... 100%"
    "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";
constexpr char kMark[] = "\b*>";
constexpr int kBarLength = 20;  // marks in a full bar

// Terminals send the bytes of one key's escape sequence in one go; this is how long a
// byte after ESC may take to count as part of the same key.
constexpr int kSequenceWaitMs = 50;
// An escape sequence longer than this is not a key; stop consuming it.
constexpr int kMaxSequenceLength = 32;

// Signals that end the process by default: the terminal is put back before they do.
constexpr int kFatalSignals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

struct KeyboardState {
    bool initialised = false;
    bool terminal = false;   // standard input is a terminal that may still be read
    termios saved{};         // the modes found at start, put back on the way out
    termios raw{};           // the same without canonical input, echo and extensions
    volatile sig_atomic_t wanted = 0;      // between keyboard_init and keyboard_restore
    volatile sig_atomic_t raw_active = 0;  // the terminal is in our mode now
};

// The terminal is the process's, and so are its modes.
KeyboardState keyboard;

// Interrupt requests received, and whether a poll point has answered one with ESC
// (the exit path is then under way).
volatile sig_atomic_t interrupt_count = 0;
volatile sig_atomic_t interrupt_taken = 0;
// Set while the run ends through a wait of bounded length that must not be cut short
// (a converter being stopped): requests are then only counted.
volatile sig_atomic_t interrupts_held = 0;

// The handlers the fatal signals had, put back when one arrives.
struct sigaction previous_fatal_action[NSIG];

// --- terminal modes (every function here is async-signal-safe) ---

bool in_foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// tcsetattr from a background process group would stop the process with SIGTTOU
// unless that signal is blocked.
void set_modes(const termios& modes) {
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    sigprocmask(SIG_BLOCK, &block, &old);
    while (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0 && errno == EINTR) {
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void restore_terminal() {
    if (!keyboard.raw_active) return;
    const int saved_errno = errno;
    set_modes(keyboard.saved);
    keyboard.raw_active = 0;
    errno = saved_errno;
}

// Takes the terminal only while the run wants it and this process owns it.
void enter_raw_mode() {
    if (!keyboard.wanted || keyboard.raw_active || !in_foreground()) return;
    const int saved_errno = errno;
    keyboard.raw_active = 1;  // first, so a signal arriving now puts the modes back
    set_modes(keyboard.raw);
    errno = saved_errno;
}

// --- signal handlers ---

void end_by_signal(int sig) {
    restore_terminal();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    raise(sig);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    _exit(128 + sig);  // only reached if the signal did not end the process
}

// The first request is left for the next poll point. A second one ends the process at
// once, unless a poll point has already taken the first: the exit path is then
// removing the output, and only a third request cuts it short.
void on_interrupt(int sig) {
    const int saved_errno = errno;
    const int count = interrupt_count + 1;
    interrupt_count = count;
    if (count == 1 || (count == 2 && interrupt_taken) || interrupts_held) {
        errno = saved_errno;
        return;
    }
    end_by_signal(sig);
}

// Ctrl-Z: give the terminal back while stopped, take it again when continued.
void on_stop(int) {
    const int saved_errno = errno;
    restore_terminal();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTSTP, &action, nullptr);
    raise(SIGTSTP);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // the process stops here until SIGCONT
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    action.sa_handler = on_stop;
    action.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &action, nullptr);
    enter_raw_mode();
    errno = saved_errno;
}

void on_continue(int) {
    const int saved_errno = errno;
    if (keyboard.raw_active && !in_foreground()) {
        restore_terminal();  // continued in the background: leave the terminal alone
    } else {
        enter_raw_mode();
    }
    errno = saved_errno;
}

// A fatal signal: put the terminal back, then let the signal take its former course.
void on_fatal(int sig, siginfo_t* info, void*) {
    restore_terminal();
    sigaction(sig, &previous_fatal_action[sig], nullptr);
    // A fault repeats when the handler returns; a sent signal has to be sent again.
    if (info == nullptr || info->si_code <= 0) raise(sig);
}

bool ignored_on_entry(int sig) {
    struct sigaction current {};
    sigaction(sig, nullptr, &current);
    return !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
}

// No SA_RESTART: a blocking wait (the converter's) returns EINTR and can look at the
// request. A signal ignored when the program started (nohup, a background job) stays
// ignored.
void install_interrupt_handlers() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
    for (int sig : kStopSignals) {
        if (!ignored_on_entry(sig)) sigaction(sig, &action, nullptr);
    }
    // A console whose reader went away (tk ... | head) or an output pipe without a
    // reader must not kill the run half-way: the write fails with EPIPE instead, the
    // console's quietly, the output's as a disk error through the exit path.
    ::signal(SIGPIPE, SIG_IGN);
}

void install_terminal_handlers() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (!ignored_on_entry(SIGTSTP)) {
        action.sa_handler = on_stop;
        sigaction(SIGTSTP, &action, nullptr);
    }
    action.sa_handler = on_continue;
    sigaction(SIGCONT, &action, nullptr);

    struct sigaction fatal {};
    fatal.sa_sigaction = on_fatal;
    sigemptyset(&fatal.sa_mask);
    fatal.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    for (int sig : kFatalSignals) {
        if (ignored_on_entry(sig)) continue;
        sigaction(sig, &fatal, &previous_fatal_action[sig]);
    }
}

// --- reading keys ---

// True when a byte can be read from standard input within timeout_ms.
bool input_ready(int timeout_ms) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const int n = ::poll(&fd, 1, timeout_ms);
    if (n <= 0) return false;  // nothing, or a signal came in (the next poll sees it)
    if (fd.revents & POLLIN) return true;
    if (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) keyboard.terminal = false;
    return false;
}

bool read_byte(unsigned char& byte) {
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return false;
        keyboard.terminal = false;  // end of input or a hung-up terminal: stop reading
        return false;
    }
}

bool next_sequence_byte(unsigned char& byte) { return input_ready(kSequenceWaitMs) && read_byte(byte); }

// Consumes the rest of an escape sequence whose byte after ESC was `first`.
void skip_sequence(unsigned char first) {
    unsigned char byte = 0;
    if (first == 'O') {  // SS3: one more byte (F1 to F4, keypad keys)
        next_sequence_byte(byte);
        return;
    }
    if (first != '[') return;  // ESC and one character: Alt with that key
    // CSI: parameter and intermediate bytes (0x20..0x3F), ended by one final byte.
    for (int i = 0; i < kMaxSequenceLength; ++i) {
        if (!next_sequence_byte(byte)) return;
        if (i == 0 && byte == '[') {  // the Linux console's F1 to F5: "ESC [ [ x"
            next_sequence_byte(byte);
            return;
        }
        if (byte < 0x20 || byte > 0x3F) return;
    }
}

// One key from the terminal: its code, ESC for a lone ESC, 0 for an escape sequence.
int read_key() {
    unsigned char byte = 0;
    if (!read_byte(byte)) return 0;
    while (byte == kKeyEscape) {
        if (!next_sequence_byte(byte)) return kKeyEscape;
        if (byte == kKeyEscape) continue;  // ESC before ESC: a prefix of what follows
        skip_sequence(byte);
        return 0;
    }
    return byte;
}

}  // namespace

void ConsoleEvents::text(const char* own) { con_text(own); }

void ConsoleEvents::line(const char* own) { con_line(own); }

void ConsoleEvents::user_text(const char* user) { con_user(user); }

void ConsoleEvents::character(char c) { con_putch(c); }

void ConsoleEvents::error_user_text(const char* user) { con_err_user(user); }

bool ConsoleEvents::terminal_shared() { return true; }

void ConsoleEvents::frame_started(int, int height) {
    small_image = (height + 15) / 16 <= 1;
    if (!small_image) progress_step = static_cast<int16_t>((height + 19) / 20);
}

void ConsoleEvents::progress_started(int n) {
    rows_until_mark = 0;
    if (small_image) {
        if (n >= 1) {
            const std::string dots = std::string(static_cast<size_t>(n), '.') + std::string(static_cast<size_t>(n), '\b');
            con_text(dots.c_str());
        }
        return;
    }
    con_text(kEmptyBar);
}

void ConsoleEvents::progress_row() {
    if (small_image) return;
    if (rows_until_mark == 0) {
        con_text(kMark);
        rows_until_mark = progress_step;
    }
    if (rows_until_mark != 0) --rows_until_mark;
}

// A small image shows a space for every band read; a bar ends with one in place of
// its last mark's arrow.
void ConsoleEvents::band_loaded() {
    if (small_image) con_text(" ");
}

void ConsoleEvents::scan_ended() {
    if (!small_image) con_text("\b ");
}

// The thumbnail's pass: a small image shows a space for every band's first row, a bar
// a tick for every row; at its end the bar (or the dots) is wiped.
void ConsoleEvents::thumbnail_row(int y) {
    if (small_image) {
        if (y % 16 == 0) con_putch(' ');
    } else {
        progress_row();
    }
}

void ConsoleEvents::thumbnail_ended() {
    if (small_image) {
        con_text(" \r");
        return;
    }
    for (int i = 0; i < kBarLength; ++i) con_text("\b");
    for (int i = 0; i < kBarLength; ++i) con_text(" ");
    con_text("\b      \r");
}

bool ConsoleEvents::stop_polled() { return poll_key() == kKeyEscape; }

int ConsoleEvents::stop_requests() { return interrupt_requests(); }

void ConsoleEvents::hold_stops() { hold_interrupts(); }

void ConsoleEvents::release_stops() { release_interrupts(); }

ConsoleEvents& console_events() {
    static ConsoleEvents events;
    return events;
}

int poll_key() {
    if (poll_key_hook != nullptr) return poll_key_hook();
    if (interrupt_count > 0) {
        interrupt_taken = 1;
        return kKeyEscape;
    }
    if (!keyboard.terminal || !keyboard.raw_active) return 0;
    if (!input_ready(0) || !in_foreground()) return 0;
    return read_key();
}

bool interrupt_requested() { return interrupt_count > 0; }

int interrupt_requests() { return interrupt_count; }

void hold_interrupts() { interrupts_held = 1; }

void release_interrupts() { interrupts_held = 0; }

void keyboard_init() {
    if (keyboard.initialised) return;
    keyboard.initialised = true;
    install_interrupt_handlers();
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &keyboard.saved) != 0) return;
    keyboard.terminal = true;
    keyboard.raw = keyboard.saved;
    keyboard.raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    keyboard.raw.c_cc[VMIN] = 1;
    keyboard.raw.c_cc[VTIME] = 0;
    install_terminal_handlers();
    keyboard.wanted = 1;
    enter_raw_mode();
}

void keyboard_restore() {
    keyboard.wanted = 0;
    restore_terminal();
}
