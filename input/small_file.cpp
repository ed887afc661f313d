#include "input/small_file.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/run_events.h"
#include "base/stop_signals.h"

SmallFileRead read_small_file(const std::string& name, size_t limit, std::string& bytes, RunEvents& events) {
    bytes.clear();
    // Opened without blocking, so that a FIFO without a writer does not hold the open;
    // its bytes are then waited for in ppoll, the only place a stop signal gets in, so
    // none can slip in between a check and the wait.
    const StopSignalsBlocked blocked;
    if (events.stop_requested()) return SmallFileRead::Stopped;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return SmallFileRead::Failed;
    bytes.resize(limit);
    size_t got = 0;
    SmallFileRead result = SmallFileRead::Read;
    while (got < limit) {
        // Waits for bytes first: a FIFO opened without blocking reads as ended until a
        // writer has come, while poll waits for one (a regular file is always ready).
        pollfd ready{fd, POLLIN, 0};
        if (::ppoll(&ready, 1, nullptr, blocked.waiting()) < 0) {
            if (errno != EINTR) {
                result = SmallFileRead::Failed;
                break;
            }
            if (!events.stop_requested()) continue;
            result = SmallFileRead::Stopped;
            break;
        }
        const ssize_t n = ::read(fd, bytes.data() + got, limit - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR && errno != EAGAIN) {
            result = SmallFileRead::Failed;
            break;
        }
    }
    bytes.resize(got);
    const int saved = errno;
    ::close(fd);  // read only: nothing to learn from closing
    errno = saved;
    return result;
}
