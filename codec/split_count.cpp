// The counting pass of two-pass coding on two cores: the image is split at a band
// boundary near its middle, this process counts the upper rows and a forked helper
// process counts the lower ones, and the helper's symbol counts are added in.
//
// A process rather than a thread: the helper gets its own copy of every record the
// transform uses (the row band, the block set, the conversion state), so the transform
// needs no thread safety; it reads its rows from the input file this process opened
// (never the file's name again), at an offset of its own, so both read at once.
//
// What stays exactly as in one process:
//  - The counts. The helper starts its first row with DC predictors of 0; the first DC
//    difference of each component there really is taken against the last DC of the
//    row above (or against 0 after a restart marker), so that one symbol is moved to
//    its right category once both halves are done.
//  - The console. The helper prints nothing: its standard output and error go to
//    /dev/null. It counts its progress ticks and reports them after every row, and this
//    process draws them with RunReport::progress_tick, so the marks come out the same in number
//    (they are all alike, so their order does not show). ESC is polled here at the start
//    of each own row and while waiting for the helper.
//  - Failures. A read error (or any failure) in the helper is sent back with the ticks
//    up to it; this process, having finished the upper rows (which come first in a
//    single pass), draws those ticks and ends the run with the same report. A helper
//    that dies without a word leaves its rows to this process.
//  - The way out. A failure on this side (ESC, a read error) kills the helper before it
//    leaves the counting pass, so the caller closes the files alone; the helper itself
//    catches every failure and ends with _exit (its own copy of the run's clean-up
//    would remove the output).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "codec/block_coder.h"
#include "codec/huffman.h"
#include "codec/frame_plan.h"
#include "codec/mcu.h"
#include "codec/core_pair.h"
#include "codec/mcu_row.h"
#include "base/messages.h"
#include "output/output_stream.h"
#include "base/run_events.h"
#include "codec/row_coder.h"
#include "input/row_reader.h"
#include "base/failure.h"
#include "codec/scan.h"
#include "codec/symbol_record.h"

namespace {

enum class ReportKind : int32_t { Progress, Done, DiskError, Fatal, Stopped };

// One message from the helper; Done is followed by the counts of every table in use.
struct Report {
    ReportKind kind = ReportKind::Progress;
    int32_t ticks = 0;                  // progress ticks since the helper started
    int32_t error = 0;                  // errno of a disk error
    int16_t first_dc[kMaxComponents]{}; // each component's first DC value in the helper's rows
    char message[120]{};                // a failure's message, without its prefix
};

// How long a wait for the helper goes without an ESC poll.
constexpr int kPollIntervalMs = 50;

// --- the helper process ---

// The helper's events: nothing reaches the console, and the progress ticks are only
// counted (this process draws them as the reports come).
class HelperEvents : public RunEvents {
public:
    void progress_row() override { ++ticks; }
    int32_t ticks = 0;
};

// The helper's end of the pipe and its events.
struct HelperSide {
    int fd = -1;
    HelperEvents events;
};

int32_t ticks_now(const HelperSide& side) { return side.events.ticks; }

void send(const HelperSide& side, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(side.fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ::_exit(2);  // the parent is gone
        p += n;
        size -= static_cast<size_t>(n);
    }
}

// Sends the helper's failure to this process and ends the helper.
[[noreturn]] void helper_failed(const HelperSide& side, const EncodeFailure& failure) {
    Report r;
    r.ticks = ticks_now(side);
    switch (failure.kind) {
        case EncodeFailure::Kind::Disk:
            r.kind = ReportKind::DiskError;
            r.error = failure.error;
            break;
        case EncodeFailure::Kind::Stop:
            r.kind = ReportKind::Stopped;
            break;
        default:
            r.kind = ReportKind::Fatal;
            std::strncpy(r.message, failure.message.c_str(), sizeof r.message - 1);
            break;
    }
    send(side, &r, sizeof r);
    ::_exit(1);
}

// Index of the component whose DC predictor `last_dc` is.
int component_of(const ScanState& state, const int16_t* last_dc) {
    for (int i = 0; i < kMaxComponents; ++i)
        if (last_dc == &state.dc_predictors[i]) return i;
    return 0;
}

// Becomes a quiet process that touches neither the console, the terminal nor the
// output file, and whose every way out is helper_failed or _exit.
void become_helper(OutputStream& out) {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        ::signal(sig, SIG_DFL);
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO) ::close(null);
    }
    out.is_open = false;
    out.fd = -1;
}

void count_helper_rows(HelperSide& side, const RowCoderPlan& plan, RowSource& source, OutputStream& out,
                       ScanState& state, int first_row, int rows, SymbolRecord* record) {
    Report r;
    source.read_from_row(static_cast<int16_t>(first_row * 8 * state.plan->mcu_height_blocks));
    if (scan_tuning.counting_helper_hook != nullptr) scan_tuning.counting_helper_hook();
    HuffmanTables& tables = state.huffman;
    for (int t = 0; t < tables.count; ++t) std::memset(tables.table[t].count, 0, sizeof tables.table[t].count);
    for (int16_t& p : state.dc_predictors) p = 0;

    std::vector<int16_t> coefficients(static_cast<size_t>(mcu_row_coefficient_count(state)));
    for (int row = first_row; row < rows; ++row) {
        if (row > first_row) restart_before_row(out, state, row);
        transform_mcu_row(source, state, static_cast<int16_t>(row), coefficients.data());
        if (row == first_row) {
            for (int b = state.blocks_per_mcu - 1; b >= 0; --b)
                r.first_dc[component_of(state, state.mcu_blocks[b].last_dc)] = coefficients[static_cast<size_t>(b) * 64];
        }
        if (record != nullptr)
            record->count_row(out, plan, row, coefficients.data());
        else
            code_mcu_row(out, plan, coefficients.data());
        r.kind = ReportKind::Progress;
        r.ticks = ticks_now(side);
        send(side, &r, sizeof r);
    }
    if (record != nullptr) record->end_part(1);
    r.kind = ReportKind::Done;
    send(side, &r, sizeof r);
    for (int t = 0; t < tables.count; ++t) send(side, tables.table[t].count, sizeof tables.table[t].count);
}

[[noreturn]] void run_helper(const RowCoderPlan& plan, RowSource& source, OutputStream& out, ScanState& state,
                             RunReport& report, int fd, int first_row, int rows, pid_t parent, SymbolRecord* record) {
    become_helper(out);
    if (::getppid() != parent) ::_exit(2);
    HelperSide side;
    side.fd = fd;
    report.redirect(side.events);
    try {
        count_helper_rows(side, plan, source, out, state, first_row, rows, record);
    } catch (const EncodeFailure& failure) {
        helper_failed(side, failure);
    }
    ::_exit(0);
}

// --- this process ---

struct Helper {
    RunReport* report = nullptr;  // where this process draws the helper's ticks
    pid_t pid = -1;
    int fd = -1;
    int32_t ticks_drawn = 0;
    bool finished = false;   // a final report came, or the helper is gone
    Report last;             // the final report (kind Progress when none came)
};

bool read_fully(Helper& helper, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(helper.fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void draw_ticks_up_to(Helper& helper, int32_t ticks) {
    while (helper.ticks_drawn < ticks) {
        helper.report->progress_tick();
        ++helper.ticks_drawn;
    }
}

// Reads what the helper has sent within `timeout_ms` (0: only what is there already).
void take_reports(Helper& helper, int timeout_ms) {
    while (!helper.finished) {
        pollfd p{helper.fd, POLLIN, 0};
        const int n = ::poll(&p, 1, timeout_ms);
        if (n < 0 && errno == EINTR) return;  // a signal: the next ESC poll sees it
        if (n <= 0) return;
        timeout_ms = 0;
        Report r;
        if (!read_fully(helper, &r, sizeof r)) {
            helper.finished = true;  // gone without a final report
            return;
        }
        if (r.kind == ReportKind::Progress) {
            draw_ticks_up_to(helper, r.ticks);
            continue;
        }
        helper.last = r;
        helper.finished = true;
    }
}

void reap_helper(Helper& helper) {
    if (helper.fd >= 0) ::close(helper.fd);
    helper.fd = -1;
    int status = 0;
    while (helper.pid > 0 && ::waitpid(helper.pid, &status, 0) < 0 && errno == EINTR) {
    }
    helper.pid = -1;
}

// A failure on this side: the helper's counts are of no use any more.
void stop_helper(Helper& helper) {
    if (helper.pid > 0) ::kill(helper.pid, SIGKILL);
    reap_helper(helper);
}

// Adds the helper's counts and moves each component's first DC symbol of the helper's
// rows to the category of its real difference.
bool merge_counts(Helper& helper, const Report& done, ScanState& state) {
    HuffmanTables& tables = state.huffman;
    std::vector<int32_t> counts(static_cast<size_t>(257 * tables.count));
    if (!read_fully(helper, counts.data(), counts.size() * sizeof(int32_t))) return false;
    for (int t = 0; t < tables.count; ++t)
        for (int s = 0; s < 257; ++s) tables.table[t].count[s] += counts[static_cast<size_t>(257 * t + s)];
    bool seen[kMaxComponents] = {};
    for (int b = 0; b < state.blocks_per_mcu; ++b) {
        const int c = component_of(state, state.mcu_blocks[b].last_dc);
        if (seen[c]) continue;
        seen[c] = true;
        const int16_t first = done.first_dc[c];
        const int16_t predictor = state.plan->restart ? 0 : state.dc_predictors[c];
        int32_t* dc_counts = state.mcu_blocks[b].dc_table->count;
        --dc_counts[coded_category(first)];
        ++dc_counts[coded_category(static_cast<int16_t>(first - predictor))];
    }
    return true;
}

// The first row of the helper's part, where a band starts: the middle. (The helper
// starts later, by the fork, and pays for its first writes to the pages it shares with
// this process; with the program linked statically that is little, and at 55 % this
// process was the last to finish: 4000 x 3000 -b -q75 -2 took 9 % longer.)
int split_row(int rows, int mcu_height_blocks) {
    const int rows_per_band = 16 / (8 * mcu_height_blocks);
    const int row = rows / 2 / rows_per_band * rows_per_band;
    return row > 0 && row < rows ? row : 0;
}

// With `helper`, its reports are taken after every row; with `record`, the rows'
// symbols are kept in it, as part `part`.
void count_rows_here(const RowCoderPlan& plan, RowSource& source, OutputStream& out, ScanState& state,
                     RunReport& report, Helper* helper, int first, int end, std::vector<int16_t>& coefficients,
                     SymbolRecord* record, int part) {
    for (int r = first; r < end; ++r) {
        stop_on_escape(report);
        restart_before_row(out, state, r);
        transform_mcu_row(source, state, static_cast<int16_t>(r), coefficients.data());
        if (record != nullptr)
            record->count_row(out, plan, r, coefficients.data());
        else
            code_mcu_row(out, plan, coefficients.data());
        if (helper != nullptr) take_reports(*helper, 0);
    }
    if (record != nullptr) record->end_part(part);
}

}  // namespace


bool count_rows_with_helper(const RowCoderPlan& plan, RowSource& source, OutputStream& out, ScanState& state,
                            RunReport& report, int rows, SymbolRecord* record) {
    const FramePlan& frame = *state.plan;
    if (frame.height <= kBandRows || frame.width < 2 || !source.holds_every_row()) return false;
    const int split = split_row(rows, frame.mcu_height_blocks);
    if (split == 0) return false;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // The record's memory is shared with the helper: it is set up before the fork.
    if (record != nullptr && !record->start(plan, state, rows, split)) record = nullptr;
    const pid_t parent = ::getpid();
    CorePair cores = claim_two_cores();
    const pid_t pid = ::fork();
    if (pid < 0) {
        release_cores(cores);
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        run_helper(plan, source, out, state, report, fds[1], split, rows, parent, record);
    }
    if (cores.pinned) pin_process(pid, cores.other_core);
    ::close(fds[1]);
    Helper helper;
    helper.report = &report;
    helper.pid = pid;
    helper.fd = fds[0];

    std::vector<int16_t> coefficients(static_cast<size_t>(mcu_row_coefficient_count(state)));
    bool merged = false;
    try {
        count_rows_here(plan, source, out, state, report, &helper, 0, split, coefficients, record, 0);
        while (!helper.finished) {
            stop_on_escape(report);
            take_reports(helper, kPollIntervalMs);
        }
        merged = helper.last.kind == ReportKind::Done && merge_counts(helper, helper.last, state);
        // The helper's first row was counted from predictors of 0 (see merge_counts).
        if (merged && record != nullptr && !state.plan->restart)
            record->set_split_dc(helper.last.first_dc, state.dc_predictors);
    } catch (...) {
        stop_helper(helper);
        release_cores(cores);
        throw;
    }
    const Report done = helper.last;
    reap_helper(helper);
    release_cores(cores);

    switch (done.kind) {
        case ReportKind::Done:
            if (merged) return true;
            break;
        case ReportKind::DiskError:
            draw_ticks_up_to(helper, done.ticks);
            errno = done.error;
            throw_disk_failure();
        case ReportKind::Fatal:
            draw_ticks_up_to(helper, done.ticks);
            throw_refusal(done.message);
        case ReportKind::Stopped:
            draw_ticks_up_to(helper, done.ticks);
            throw_stop(true);
        default:
            break;
    }
    // The helper could not do its part: the rows are counted here, from where this
    // process stands (its reader is at the helper's first row).
    count_rows_here(plan, source, out, state, report, nullptr, split, rows, coefficients, record, 1);
    return true;
}
