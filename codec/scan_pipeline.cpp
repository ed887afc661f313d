// The scan's two stages on two threads. The main thread transforms the MCU rows
// (reading the pixels, drawing the progress marks, polling for ESC at the start of
// every row) into a small ring of coefficient rows; a second thread takes them in order,
// writes the restart marker before each row but the first and codes the row. The bytes
// are exactly those of the single-threaded loop, since the entropy stage alone touches
// the bit writer, the output buffer and the DC predictors, and in the same order.
//
// Failures: the main thread ends the run in every case. A failure on the entropy thread
// (a write error) is reported there, then the thread parks, and the main thread, which
// looks at the queue before every row, ends the run through exit_program. exit_program
// on the main thread (ESC, a read error, or the handed-over failure) first stops the
// entropy thread between rows and joins it, or leaves it parked, so that it never
// touches the output while the exit path closes and removes it.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "mcu_row.h"
#include "row_coder.h"
#include "run_state.h"
#include "scan.h"

namespace {

// The ring of coefficient rows takes at most this much memory; rows so wide that two
// of them do not fit are run on one thread, which keeps the peak memory of the widest
// images where the single-threaded loop has it.
constexpr size_t kQueueBudgetBytes = 1024 * 1024;
// More rows in flight than this do not make it faster.
constexpr int kMaxQueueRows = 4;

enum class EntropyThread { Running, Finished, Parked };

struct RowQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int16_t> storage;
    size_t row_values = 0;
    int slots = 0;
    int rows = 0;
    int transformed = 0;  // rows handed to the entropy stage
    int coded = 0;        // rows the entropy stage has finished
    bool stop = false;    // the main thread is ending the run
    EntropyThread state = EntropyThread::Running;
    int parked_code = 0;
    std::thread thread;
};

RowQueue* queue = nullptr;

int16_t* slot_of(int row) {
    return queue->storage.data() + static_cast<size_t>(row % queue->slots) * queue->row_values;
}

// The exit diversion of the entropy thread: hands the ending to the main thread and
// waits for the process to end.
[[noreturn]] void park_entropy_thread(int code) {
    {
        const std::lock_guard<std::mutex> lock(queue->mutex);
        queue->state = EntropyThread::Parked;
        queue->parked_code = code;
    }
    queue->changed.notify_all();
    for (;;) ::pause();
}

void entropy_stage() {
    divert_exit_on_this_thread(park_entropy_thread);
    RowQueue& q = *queue;
    for (int r = 0; r < q.rows; ++r) {
        {
            std::unique_lock<std::mutex> lock(q.mutex);
            q.changed.wait(lock, [&] { return q.transformed > r || q.stop; });
            if (q.stop) break;
        }
        restart_before_row(r);
        code_mcu_row(slot_of(r));
        {
            const std::lock_guard<std::mutex> lock(q.mutex);
            q.coded = r + 1;
        }
        q.changed.notify_all();
    }
    {
        const std::lock_guard<std::mutex> lock(q.mutex);
        q.state = EntropyThread::Finished;
    }
    q.changed.notify_all();
}

// The exit path's stop, on the main thread.
void stop_entropy_stage() {
    RowQueue& q = *queue;
    {
        std::unique_lock<std::mutex> lock(q.mutex);
        q.stop = true;
        q.changed.notify_all();
        q.changed.wait(lock, [&] { return q.state != EntropyThread::Running; });
    }
    if (q.state == EntropyThread::Finished)
        q.thread.join();
    else
        q.thread.detach();  // parked for good; the process ends without it
}

// Waits on the main thread until `ready` holds. When the entropy thread has parked
// after a failure, ends the run from here instead.
template <class Ready>
void wait_for(Ready ready) {
    RowQueue& q = *queue;
    int code = 0;
    {
        std::unique_lock<std::mutex> lock(q.mutex);
        q.changed.wait(lock, [&] { return ready() || q.state == EntropyThread::Parked; });
        if (q.state != EntropyThread::Parked) return;
        code = q.parked_code;
    }
    exit_program(code);
}

// Starts the entropy thread with the asynchronous signals blocked, so that they are
// taken by the main thread, whose polls and waits look for them.
bool start_entropy_thread(RowQueue& q) {
    sigset_t all, previous;
    sigfillset(&all);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigdelset(&all, sig);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    bool started = true;
    try {
        q.thread = std::thread(entropy_stage);
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

}  // namespace

bool encode_rows_on_two_threads(int rows) {
    const size_t row_values = static_cast<size_t>(mcu_row_coefficient_count());
    const size_t fitting = kQueueBudgetBytes / (row_values * sizeof(int16_t));
    const int slots = static_cast<int>(std::min<size_t>(kMaxQueueRows, fitting));
    if (slots < 2) return false;

    RowQueue q;
    q.row_values = row_values;
    q.slots = slots;
    q.rows = rows;
    q.storage.resize(row_values * static_cast<size_t>(slots));
    queue = &q;
    if (!start_entropy_thread(q)) {
        queue = nullptr;
        return false;
    }
    set_second_stage_stop(stop_entropy_stage);

    for (int r = 0; r < rows; ++r) {
        stop_on_escape();
        wait_for([&] { return r - q.coded < q.slots; });
        transform_mcu_row(static_cast<int16_t>(r), slot_of(r));
        {
            const std::lock_guard<std::mutex> lock(q.mutex);
            q.transformed = r + 1;
        }
        q.changed.notify_all();
    }
    wait_for([&] { return q.state == EntropyThread::Finished; });

    set_second_stage_stop(nullptr);
    q.thread.join();
    queue = nullptr;
    return true;
}
