// The scan's two stages on two threads. The main thread reads the pixels of each MCU
// row (drawing the progress marks, polling for ESC at the start of every row) and
// converts them into sample planes, into a small ring of rows; a second thread takes
// them in order, writes the restart marker before each row but the first, and runs the
// DCT, the quantizer and the entropy coder over the row a part (512 columns) at a time,
// so that the coefficients stay in the cache between the quantizer and the coder. How
// much the entropy coder has to do depends on the picture and the quality, so the DCT
// of a row is shared: the main thread transforms the first few parts of each row the
// whole way itself, and moves that boundary by one part whenever one side had to wait
// for the other, which keeps both cores about equally busy. When the main thread has
// time to spare even with the whole DCT (high qualities, where the entropy coder is the
// larger stage), it also entropy-codes some rows itself, into raw bits without the
// stuffing, from the DC predictors it knows (zero after a restart marker, else those of
// the last MCU of the row before, which it transformed); the entropy thread puts those
// bits into the stream in their turn. Where the SIMD kernels do
// not apply (the plain path, a 1-pixel-wide image, unusual tables) the main thread
// transforms whole rows and the ring carries their coefficients. The bytes are exactly
// those of the single-threaded loop, since the second thread alone touches the bit
// writer, the output buffer and the DC predictors, and in the same order.
//
// Handing over: each side publishes its count of rows (handed over, released) in an
// atomic; a side that finds nothing to do spins for a moment before it sleeps on its
// condition variable, and the other side takes the mutex and notifies only when the
// sleeper's flag is up. A row takes tens of microseconds, so most waits end while
// spinning and no row pays for waking a thread.
//
// The progress marks: the main thread reads rows ahead of the entropy thread, so its
// ticks are only counted (RunReport::defer_ticks), and the entropy thread draws the ticks of
// each row just before it codes that row, where one thread would have read it. A
// failure in coding row r thus shows the marks of rows up to r only, as in one thread;
// when the main thread ends the run (ESC, a read error, a signal), it stops the entropy
// thread and then draws every tick it has counted, before anything else is printed.
//
// Failures: every failure leaves through the main thread. A failure on the entropy
// thread (a write error) ends that thread with the failure kept in the queue; the main
// thread, which looks at the queue before every row, throws it on. A failure on the main
// thread (ESC, a read error) first stops the entropy thread between rows and joins it;
// should that thread have failed before, its failure is the one thrown on, as it came
// first. Either way the entropy thread has ended before the failure leaves the scan, so
// it never touches the output while the caller closes and removes it.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/block_coder.h"
#include "base/run_events.h"
#include "codec/core_pair.h"
#include "codec/mcu_row.h"
#include "output/output_stream.h"
#include "codec/row_coder.h"
#include "base/failure.h"
#include "base/messages.h"
#include "codec/scan.h"
#include "codec/frame_plan.h"
#include "codec/transform_row.h"
#include "input/row_reader.h"
#include "codec/symbol_record.h"

namespace {

// The ring of rows takes at most this much memory; rows so wide that two of them do not
// fit are run on one thread, which keeps the peak memory of the widest images where the
// single-threaded loop has it.
constexpr size_t kQueueBudgetBytes = 1024 * 1024;
// The room for one slot's precoded bits is sized for the worst case but only touched as
// far as the bits go; beyond this size per slot, rows are not precoded.
constexpr size_t kPrecodeRoomBytes = 1024 * 1024;
// Above the whole DCT, the main thread's share grows in steps of one row in this many.
constexpr int kPrecodeSteps = 4;
// How long a waiting side spins: first with pause instructions, then yielding the core.
constexpr auto kPauseSpin = std::chrono::microseconds(20);
constexpr auto kYieldSpin = std::chrono::microseconds(300);

enum class EntropyThread { Running, Finished, Failed };

// One side's sleep: its condition variable, and whether it sleeps (or is about to)
// on it.
struct Sleeper {
    std::condition_variable wake;
    std::atomic<bool> sleeping{false};
};

struct RowQueue {
    RowSource* source = nullptr;  // read by the main thread only
    OutputStream* out = nullptr;  // written by the entropy thread only
    // The plan's layout is read by both threads; the predictors and the counts are the
    // entropy thread's, the samples the main thread's.
    ScanState* scan = nullptr;
    // Ticks are drawn by the entropy thread, deferred and stops polled by the main one.
    RunReport* report = nullptr;
    std::mutex mutex;
    Sleeper main_side;      // the main thread, waiting for a free slot or the end
    Sleeper entropy_side;   // the entropy thread, waiting for a row
    std::vector<int16_t> storage;
    size_t row_values = 0;
    int slots = 0;
    int rows = 0;
    const RowCoderPlan* plan = nullptr;  // the scan's entropy coder set-up
    const SplitTransform* split = nullptr;  // the transform's, when the ring holds parts
    // When the ring holds rows in parts (the kernels apply): how many parts of each
    // slot's row the main thread transformed itself, and the entropy thread's
    // coefficients of one part.
    bool in_parts = false;
    int parts = 0;
    std::vector<int> transformed_parts;
    std::vector<int16_t> coefficients;
    // Rows the main thread also entropy-coded (into raw bits, per slot), when it has
    // time to spare with the whole DCT of every row.
    bool precoding = false;
    std::unique_ptr<uint8_t[]> precode_storage;
    std::vector<PrecodedMcus> precoded;
    std::vector<char> is_precoded;
    // Progress ticks: counted by the main thread so far, counted up to the end of the
    // row in each slot, and drawn (by the entropy thread while it runs).
    int32_t ticks_counted = 0;
    std::vector<int32_t> ticks_through;
    int32_t ticks_drawn = 0;
    std::atomic<int> handed{0};    // rows handed to the entropy thread
    std::atomic<int> released{0};  // rows whose slot the entropy thread is done with
    std::atomic<bool> starved{false};  // the entropy thread found no row to take
    std::atomic<bool> stop{false}; // the main thread is ending the run
    std::atomic<EntropyThread> state{EntropyThread::Running};
    EncodeFailure failure;         // the entropy thread's, once Failed (under the mutex)
    std::thread thread;
};

int16_t* slot_of(RowQueue& q, int row) {
    return q.storage.data() + static_cast<size_t>(row % q.slots) * q.row_values;
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Waits until `ready` holds: spins, then sleeps on `side`. All the loads and stores of
// the flag and of the counts are sequentially consistent, so either the waker sees the
// flag up (and notifies under the mutex, which it cannot do between this side's last
// look and its sleep), or this side's look after raising the flag sees the waker's
// count: no wake-up is lost.
template <class Ready>
void wait_on(std::mutex& mutex, Sleeper& side, Ready ready) {
    if (ready()) return;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < kPauseSpin) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return;
            cpu_relax();
        }
    }
    while (Clock::now() - start < kYieldSpin) {
        if (ready()) return;
        std::this_thread::yield();
    }
    std::unique_lock<std::mutex> lock(mutex);
    side.sleeping.store(true);
    while (!ready()) side.wake.wait(lock);
    side.sleeping.store(false);
}

// After a count has changed: wakes `side` if it sleeps.
void wake(std::mutex& mutex, Sleeper& side) {
    if (!side.sleeping.load()) return;
    { const std::lock_guard<std::mutex> lock(mutex); }
    side.wake.notify_one();
}

// A change of state (stop, finish, park), once per run: set under the mutex, both sides
// woken whether they sleep or not.
template <class Change>
void change_state(RowQueue& q, Change change) {
    {
        const std::lock_guard<std::mutex> lock(q.mutex);
        change();
    }
    q.main_side.wake.notify_all();
    q.entropy_side.wake.notify_all();
}

void draw_ticks_up_to(RowQueue& q, int32_t ticks) {
    while (q.ticks_drawn < ticks) {
        q.report->progress_report_tick();
        ++q.ticks_drawn;
    }
}

void release_row(RowQueue& q, int row) {
    q.released.store(row + 1);
    wake(q.mutex, q.main_side);
}

// Codes a row held in parts: the parts the main thread left as samples are transformed
// here first. The slot is released as soon as nothing more is read from it.
void code_row_in_parts(RowQueue& q, int row) {
    const int16_t* places = slot_of(q, row);
    const int transformed = q.transformed_parts[static_cast<size_t>(row % q.slots)];
    for (int part = 0; part < q.parts; ++part) {
        const int16_t* coefficients = places + static_cast<size_t>(part) * split_part_values(*q.split);
        if (part >= transformed) {
            code_converted_part(*q.split, places, part, q.coefficients.data());
            coefficients = q.coefficients.data();
            if (part + 1 == q.parts) release_row(q, row);
        }
        code_mcus(*q.out, *q.plan, coefficients, split_part_mcus(*q.split, part));
    }
    if (transformed == q.parts) release_row(q, row);
}

// Whether the main thread knows the DC predictors at the start of row `row`: zero at the
// start of the scan and after every restart marker, else those left by the last MCU of
// the row before, which it knows when it transformed that row the whole way.
bool can_precode(RowQueue& q, int row) {
    if (row == 0 || q.scan->plan->restart) return true;
    return q.transformed_parts[static_cast<size_t>((row - 1) % q.slots)] == q.parts;
}

// Entropy-codes row `row`, transformed the whole way in its slot, into the slot's raw bits.
void precode_row(RowQueue& q, int row) {
    PrecodedMcus& p = q.precoded[static_cast<size_t>(row % q.slots)];
    const int16_t* previous_mcu = nullptr;
    if (row > 0 && !q.scan->plan->restart) {
        const int last = q.parts - 1;
        previous_mcu = slot_of(q, row - 1) + static_cast<size_t>(last) * split_part_values(*q.split) +
                       static_cast<size_t>(split_part_mcus(*q.split, last) - 1) * static_cast<size_t>(q.scan->blocks_per_mcu) * 64;
    }
    begin_precoding(*q.plan, p, previous_mcu);
    const int16_t* places = slot_of(q, row);
    for (int part = 0; part < q.parts; ++part)
        precode_mcus(*q.plan, p, places + static_cast<size_t>(part) * split_part_values(*q.split), split_part_mcus(*q.split, part));
}

void code_rows(RowQueue& q) {
    for (int r = 0; r < q.rows; ++r) {
        if (q.handed.load() <= r) q.starved.store(true);
        wait_on(q.mutex, q.entropy_side, [&] { return q.handed.load() > r || q.stop.load(); });
        if (q.stop.load()) break;
        restart_before_row(*q.out, *q.scan, r);
        draw_ticks_up_to(q, q.ticks_through[static_cast<size_t>(r % q.slots)]);
        if (q.in_parts && q.is_precoded[static_cast<size_t>(r % q.slots)]) {
            append_precoded(*q.out, *q.plan, q.precoded[static_cast<size_t>(r % q.slots)]);
            release_row(q, r);
        } else if (q.in_parts) {
            code_row_in_parts(q, r);
        } else {
            code_mcu_row(*q.out, *q.plan, slot_of(q, r));
            release_row(q, r);
        }
    }
}

void entropy_stage(RowQueue& q) {
    try {
        code_rows(q);
    } catch (const EncodeFailure& failure) {
        change_state(q, [&] {
            q.failure = failure;
            q.state.store(EntropyThread::Failed);
        });
        return;
    }
    change_state(q, [&] { q.state.store(EntropyThread::Finished); });
}

// On the main thread, when a failure leaves the scan: stops the entropy thread between
// rows and joins it. Returns true when that thread had failed before it was asked to
// stop: its failure came first. The ticks counted here are drawn unless the entropy
// thread failed, in which case they belong to rows after the failing one, which one
// thread would never have read.
bool stop_entropy_stage(RowQueue& q) {
    const bool failed_first = q.state.load() == EntropyThread::Failed;
    change_state(q, [&] { q.stop.store(true); });
    wait_on(q.mutex, q.main_side, [&] { return q.state.load() != EntropyThread::Running; });
    q.thread.join();
    if (q.state.load() == EntropyThread::Finished) draw_ticks_up_to(q, q.ticks_counted);
    q.report->defer_ticks(nullptr);  // the failure leaves the scan: no row is read after it
    return failed_first;
}

// Waits on the main thread until `ready` holds. When the entropy thread has failed,
// throws its failure on from here instead.
template <class Ready>
void wait_for(RowQueue& q, Ready ready) {
    wait_on(q.mutex, q.main_side, [&] { return ready() || q.state.load() == EntropyThread::Failed; });
    if (q.state.load() != EntropyThread::Failed) return;
    EncodeFailure failure;
    {
        const std::lock_guard<std::mutex> lock(q.mutex);
        failure = q.failure;
    }
    throw failure;
}

// Starts a second thread of the scan, running `body`, with the asynchronous signals
// blocked, so that they are taken by the main thread, whose polls and waits look for
// them. False when no thread could be started.
template <class Body>
bool start_scan_thread(std::thread& thread, Body body) {
    sigset_t all, previous;
    sigfillset(&all);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigdelset(&all, sig);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    bool started = true;
    try {
        thread = std::thread(body);
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

// The main thread's part of the scan: reads, converts and (partly) transforms each row
// into the ring, and hands it over.
void feed_rows(RowQueue& q) {
    const int rows = q.rows;

    // How much of each row this thread does itself: `level` parts of its DCT, and above
    // q.parts (the whole DCT) also the entropy coding of (level - q.parts) rows in
    // kPrecodeSteps. One step less whenever the entropy thread had to wait for a row
    // since the last one (it is ahead), one more whenever this thread finds the queue
    // full (this one is ahead).
    const int top_level = q.parts + (q.precoding ? kPrecodeSteps : 0);
    int level = q.parts / 2;
    for (int r = 0; r < rows; ++r) {
        stop_on_escape(*q.report);
        if (q.starved.exchange(false))
            level = std::max(level - 1, 0);
        else if (r - q.released.load() >= q.slots)
            level = std::min(level + 1, top_level);
        wait_for(q, [&] { return r - q.released.load() < q.slots; });
        const size_t slot = static_cast<size_t>(r % q.slots);
        if (q.in_parts) {
            const bool forced = scan_tuning.precode_share >= 0;
            const int share = forced ? scan_tuning.precode_share : std::max(level - q.parts, 0);
            const int own_parts = forced ? q.parts : std::min(level, q.parts);
            const bool precode = q.precoding && r % kPrecodeSteps < share && can_precode(q, r);
            prepare_split_row(*q.split, *q.source, static_cast<int16_t>(r), precode ? q.parts : own_parts, slot_of(q, r));
            q.transformed_parts[slot] = precode ? q.parts : own_parts;
            if (precode) precode_row(q, r);
            q.is_precoded[slot] = precode;
        } else {
            transform_mcu_row(*q.source, *q.scan, static_cast<int16_t>(r), slot_of(q, r));
        }
        q.ticks_through[slot] = q.ticks_counted;
        q.handed.store(r + 1);
        wake(q.mutex, q.entropy_side);
    }
    wait_for(q, [&] { return q.state.load() == EntropyThread::Finished; });
}

}  // namespace


bool encode_rows_on_two_threads(const RowCoderPlan& plan, RowSource& source, OutputStream& out, ScanState& state,
                                RunReport& report, int rows) {
    SplitTransformPtr split = begin_split_transform(state);
    const bool in_parts = split != nullptr;
    const size_t row_values = in_parts ? static_cast<size_t>(split_parts(*split)) * split_part_values(*split)
                                       : static_cast<size_t>(mcu_row_coefficient_count(state));
    const size_t fitting = kQueueBudgetBytes / (row_values * sizeof(int16_t));
    const int slots = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(scan_tuning.queue_rows, 0)), fitting));
    if (slots < 2) return false;

    RowQueue q;
    q.row_values = row_values;
    q.slots = slots;
    q.rows = rows;
    q.plan = &plan;
    q.split = split.get();
    q.source = &source;
    q.out = &out;
    q.scan = &state;
    q.report = &report;
    q.storage.resize(row_values * static_cast<size_t>(slots));
    q.ticks_through.resize(static_cast<size_t>(slots));
    q.in_parts = in_parts;
    if (in_parts) {
        q.parts = split_parts(*split);
        q.transformed_parts.resize(static_cast<size_t>(slots));
        q.coefficients.resize(split_part_values(*split));
        const size_t room = precoded_byte_room(plan, state.plan->mcus_per_row());
        q.precoding = !out.counting_mode && room <= kPrecodeRoomBytes;
        if (q.precoding) {
            // Not value-initialized: pages are only touched as far as the bits go.
            q.precode_storage.reset(new uint8_t[room * static_cast<size_t>(slots)]);
            q.precoded.resize(static_cast<size_t>(slots));
            for (int i = 0; i < slots; ++i) q.precoded[static_cast<size_t>(i)].bytes = &q.precode_storage[room * static_cast<size_t>(i)];
        }
        q.is_precoded.assign(static_cast<size_t>(slots), 0);
    }
    CorePair placement = claim_two_cores();
    if (!start_scan_thread(q.thread, [&q] { entropy_stage(q); })) {
        release_cores(placement);
        return false;
    }
    if (placement.pinned) pin_thread(q.thread.native_handle(), placement.other_core);
    report.defer_ticks(&q.ticks_counted);
    try {
        feed_rows(q);
    } catch (...) {
        const bool entropy_failed_first = stop_entropy_stage(q);
        release_cores(placement);
        if (entropy_failed_first) throw EncodeFailure(q.failure);
        throw;
    }
    q.thread.join();
    release_cores(placement);
    draw_ticks_up_to(q, q.ticks_counted);  // all drawn already: the last row's ticks came before it
    report.defer_ticks(nullptr);
    return true;
}

// ---- The scan in two halves ---------------------------------------------------------
//
// For images of a few hundred thousand pixels, where the queue's start and its hand-over
// at every row cost as much as they save, the rows are split once: a second thread
// reads, transforms and entropy-codes the lower half on its own, through a reader of its
// own (RowSource's second reader) and into raw bytes, while the main thread codes the
// upper half into the stream as the single-threaded loop does; then the main thread puts
// the lower half's bytes into the stream row by row, drawing each row's progress ticks
// and writing its restart marker as that loop would. The lower half starts from the DC
// predictors of the upper half's last MCU, which its thread transforms once more for
// them (or from zero after a restart marker).
//
// Stops and failures: the main thread polls for ESC at the start of every row of both
// halves; a failure on either side stops the other thread before it leaves. A failure
// the lower half's thread met (a read error) is kept with the row and the tick it
// happened at, and the main thread ends the run with it when it reaches that row, after
// the ticks up to it, as the single-threaded loop would have failed there.
//
// Memory: the lower half's bytes are kept until the upper half is done, up to a budget
// (ScanTuning::halves_byte_budget); a lower half that would pass it (random pixels at quality
// 100) stops at the start of a band, and the main thread reads and codes the rows from
// there itself, so the run stays within the program's memory bound whatever the pixels.
// Larger images run through the queue, whose memory does not grow with the image.

namespace {

// Where a row of the lower half ends in its bytes, with the bit state and the DC
// predictors there, and the progress ticks counted up to its end.
struct HalfRowEnd {
    size_t end = 0;
    uint64_t pending = 0;
    int bits = 0;
    int16_t last_dc[kMaxPredictors] = {};
    int32_t ticks = 0;
};

struct LowerHalf {
    // Set before the thread starts.
    const RowCoderPlan* plan = nullptr;
    ScanState* scan = nullptr;
    SymbolRecord* record = nullptr;  // the rows it holds are coded from it, not read
    bool discards = false;  // the half is the record's second part, given back as it goes
    int first = 0;  // the first MCU row of the half
    int rows = 0;   // all MCU rows of the image
    std::unique_ptr<uint8_t[]> bytes;
    std::vector<int16_t> coefficients;  // one MCU row's
    std::vector<HalfRowEnd> ends;       // one for each row of the half
    size_t row_room = 0;  // the most bytes one row can give
    size_t budget = 0;    // bytes the half may keep; past them it stops at a band's start
    int mcu_height = 8;
    // The thread's reader and reports, made before it starts, so that it allocates
    // nothing itself (a thread's first allocation sets up a memory arena of its own).
    int32_t ticks = 0;
    RunReport report{quiet_events()};
    std::optional<RowSource> source;
    // The thread's progress: rows whose entry in `ends` is written, and the row it stops
    // before (set before the last row it codes is counted in `done`): the rows from
    // there on are the main thread's.
    std::atomic<int> done{0};
    std::atomic<int> end{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    EncodeFailure failure;   // once failed, for row `first + done`
    int32_t failure_ticks = 0;
    std::mutex mutex;
    Sleeper main_side;
    std::thread thread;
};

void code_lower_half(LowerHalf& h) {
    const ScanState& scan = *h.scan;
    const bool restart = scan.plan->restart;
    const int mcus = scan.plan->mcus_per_row();
    int32_t& ticks = h.ticks;
    int16_t* coefficients = h.coefficients.data();
    PrecodedMcus p;
    p.bytes = h.bytes.get();
    bool counting_ticks = restart || h.record != nullptr;
    // Coding from a record: whether p.last_dc holds the DC predictors after the row
    // before (a row transformed here), or the record's are to be taken.
    bool live = false;
    if (scan_tuning.lower_half_hook != nullptr) scan_tuning.lower_half_hook();
    try {
        if (h.record != nullptr) {
            begin_precoding(*h.plan, p, nullptr);  // the record holds the DC differences
        } else if (!restart) {
            RowSource& source = *h.source;
            // The upper half's last row once more, for the DC predictors it leaves; its
            // ticks are the upper half's.
            transform_mcu_row(source, *h.scan, static_cast<int16_t>(h.first - 1), coefficients);
            begin_precoding(*h.plan, p, coefficients + static_cast<size_t>(mcus - 1) * scan.blocks_per_mcu * 64);
            ticks = 0;
            counting_ticks = true;
        }
        for (int r = h.first; r < h.rows; ++r) {
            if (h.stop.load()) return;
            const bool from_record = h.record != nullptr && h.record->kept(r);
            if (!from_record) {
                if (h.record != nullptr && !live && !restart) h.record->predictors_before(*h.plan, scan, r, p.last_dc);
                transform_mcu_row(*h.source, *h.scan, static_cast<int16_t>(r), coefficients);
            }
            if (restart) {
                const size_t start = r == h.first ? 0 : h.ends[static_cast<size_t>(r - h.first - 1)].end;
                p.bytes = h.bytes.get() + start;
                begin_precoding(*h.plan, p, nullptr);
            }
            if (from_record) {
                h.record->replay_row_raw(*h.plan, scan, r, p);
                ticks += h.mcu_height;  // the rows the transform would have read
            } else {
                precode_mcus(*h.plan, p, coefficients, mcus);
            }
            live = !from_record;
            // The record's pages of the rows done are given back, and the bytes kept may
            // take their place.
            const size_t given_back = h.discards ? h.record->discard_before(r + 1) : 0;
            HalfRowEnd& e = h.ends[static_cast<size_t>(r - h.first)];
            e.end = static_cast<size_t>(p.end - h.bytes.get());
            e.pending = p.pending;
            e.bits = p.bits;
            std::copy(std::begin(p.last_dc), std::end(p.last_dc), e.last_dc);
            e.ticks = ticks;
            // Past the budget the half ends before the next row that starts a band, where
            // the main thread's reader can take up the rows, or that the record holds.
            if (r + 1 < h.rows && e.end + h.row_room > h.budget + given_back &&
                ((h.record != nullptr && h.record->kept(r + 1)) || (r + 1) * h.mcu_height % kBandRows == 0))
                h.end.store(r + 1);
            h.done.store(r - h.first + 1);
            wake(h.mutex, h.main_side);
            if (h.end.load() == r + 1) return;
        }
    } catch (const EncodeFailure& failure) {
        h.failure = failure;
        h.failure_ticks = counting_ticks ? ticks : 0;
        h.failed.store(true);
        wake(h.mutex, h.main_side);
    }
}

// Puts row `r` of the lower half into the stream: its restart marker, its ticks (those
// after `ticks_before`), its bytes (continuing the bits of the row before, unless a
// restart marker came between) and, at the end of the image or before a restart marker,
// its unfinished byte's bits.
void append_half_row(LowerHalf& h, OutputStream& out, RunReport& report, int r, int32_t& ticks_drawn) {
    const ScanState& scan = *h.scan;
    const bool restart = scan.plan->restart;
    const size_t i = static_cast<size_t>(r - h.first);
    const HalfRowEnd& e = h.ends[i];
    restart_before_row(out, *h.scan, r);
    for (; ticks_drawn < e.ticks; ++ticks_drawn) report.progress_report_tick();
    PrecodedMcus p;
    const size_t start = i == 0 ? 0 : h.ends[i - 1].end;
    p.bytes = h.bytes.get() + start;
    p.end = h.bytes.get() + e.end;
    const bool last_bits = restart || r + 1 == h.end.load();
    p.pending = last_bits ? e.pending : 0;
    p.bits = last_bits ? e.bits : 0;
    std::copy(std::begin(e.last_dc), std::end(e.last_dc), p.last_dc);
    append_precoded(out, *h.plan, p);
}

// Stops the lower half's thread and waits for it.
void stop_lower_half(LowerHalf& h) {
    h.stop.store(true);
    h.thread.join();
}

}  // namespace


bool encode_rows_in_halves(const RowCoderPlan& plan, RowSource& source, OutputStream& out, ScanState& state,
                           RunReport& report, int rows, SymbolRecord* record) {
    if (rows < 3) return false;
    const int mcu_height = 8 * state.plan->mcu_height_blocks;
    // The second thread's reader starts at a band of 16 rows: its first row (or the one
    // before, whose DC predictors it needs) starts at a multiple of 16. From a record in
    // two parts the halves are its parts, and the reader starts at the lower half's first
    // row the record does not hold (which starts a band; see SymbolRecord), if any.
    int first = rows / 2;
    if ((state.plan->restart ? first : first - 1) * mcu_height % kBandRows != 0) ++first;
    if (record != nullptr && record->split() < rows) first = record->split();
    if (first >= rows) return false;
    int read_from = state.plan->restart ? first : first - 1;
    if (record != nullptr) {
        read_from = first;
        while (read_from < rows && record->kept(read_from)) ++read_from;
    }
    if (read_from < rows) {
        // The kernels (whose transform runs on any thread) and a reader for the second
        // thread.
        if (!transform_kernels_apply(state) || !source.can_read_from_any_row()) return false;
        // The second thread's band of pixel rows and row of coefficients take memory of
        // their own: rows so wide that they pass the queue's budget stay with the queue,
        // whose memory does not grow with a second reader.
        const size_t band_bytes = static_cast<size_t>(state.plan->width) * 3 * kBandRows;
        const size_t row_bytes = static_cast<size_t>(mcu_row_coefficient_count(state)) * sizeof(int16_t);
        if (band_bytes + row_bytes > kQueueBudgetBytes) return false;
    }

    LowerHalf h;
    h.plan = &plan;
    h.scan = &state;
    h.record = record;
    h.discards = record != nullptr && first == record->split();
    h.first = first;
    h.rows = rows;
    h.row_room = precoded_byte_room(plan, state.plan->mcus_per_row());
    h.mcu_height = mcu_height;
    h.end.store(rows);
    // After the first row, a row is coded while the bytes before it leave room for it
    // within the budget, or when it does not start a band (the row before it then did,
    // or was the first): the bytes stay within the budget and two rows more.
    const size_t all_rows = h.row_room * static_cast<size_t>(rows - first);
    // (Coding from a record, whose memory the run holds besides, a third of the budget.)
    h.budget = std::min(record != nullptr ? scan_tuning.halves_byte_budget / 3 : scan_tuning.halves_byte_budget, all_rows);
    // Not value-initialized: pages are only touched as far as the bytes go.
    // (Coding the record's second part, the bytes may also take the place of its pages
    // given back.)
    const size_t given_back_at_most = h.discards ? record->part_bytes(1) : 0;
    h.bytes.reset(new uint8_t[std::min(h.budget + given_back_at_most + 2 * h.row_room, all_rows)]);
    h.coefficients.resize(static_cast<size_t>(mcu_row_coefficient_count(state)));
    h.ends.resize(static_cast<size_t>(rows - first));

    h.report.defer_ticks(&h.ticks);
    if (read_from < rows) {
        try {
            h.source.emplace(source, h.report, static_cast<int16_t>(read_from * mcu_height));
        } catch (const EncodeFailure&) {
            return false;  // no second reader (no descriptor left): the rows run as they would
        }
    }
    CorePair placement = claim_two_cores();
    if (!start_scan_thread(h.thread, [&h] { code_lower_half(h); })) {
        release_cores(placement);
        return false;
    }
    if (placement.pinned) pin_thread(h.thread.native_handle(), placement.other_core);

    try {
        if (record != nullptr)
            code_rows_with_record(plan, source, out, state, report, 0, first, *record, true);
        else
            encode_rows_on_one_thread(plan, source, out, state, report, 0, first);
        // The lower half from a record starts from the DC predictors the counting pass
        // had there; where the upper half's last row was read again, they are its
        // predictors now, unless the pixels have changed since.
        if (record != nullptr && !record->kept(first - 1) && !state.plan->restart) {
            int16_t now[kMaxPredictors] = {}, counted[kMaxPredictors] = {};
            get_dc_predictors(plan, now);
            record->predictors_before(plan, state, first, counted);
            if (!std::equal(std::begin(now), std::end(now), std::begin(counted))) throw_refusal(kMsgInputChanged);
        }
        int32_t ticks_drawn = 0;
        int r = first;
        for (; r < h.end.load(); ++r) {
            const int needed = r - first + 1;
            wait_on(h.mutex, h.main_side,
                    [&] { return h.done.load() >= needed || h.failed.load() || r >= h.end.load(); });
            if (r >= h.end.load()) break;
            stop_on_escape(report);
            if (h.done.load() < needed) {  // the thread failed reading or coding row r
                for (; ticks_drawn < h.failure_ticks; ++ticks_drawn) report.progress_report_tick();
                h.thread.join();
                release_cores(placement);
                throw EncodeFailure(h.failure);
            }
            append_half_row(h, out, report, r, ticks_drawn);
        }
        h.thread.join();
        release_cores(placement);
        if (r < rows && record != nullptr) {
            code_rows_with_record(plan, source, out, state, report, r, rows, *record, !record->kept(r - 1));
        } else if (r < rows) {
            // The half stopped at its budget: the rest on this thread, read from there.
            source.read_from_row(static_cast<int16_t>(r * mcu_height));
            encode_rows_on_one_thread(plan, source, out, state, report, r, rows);
        }
        return true;
    } catch (...) {
        if (h.thread.joinable()) {
            stop_lower_half(h);
            release_cores(placement);
        }
        throw;
    }
}
