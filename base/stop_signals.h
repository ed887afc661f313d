// The signals that ask a run to stop (SIGINT, SIGTERM, SIGHUP), and a scope in which
// they are blocked, for the waits that must not miss one.
#pragma once
#include <signal.h>

inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks the stop signals for the scope of a wait that must not miss one: check
// stop_requested(), then wait with a call that takes a signal mask (ppoll,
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
