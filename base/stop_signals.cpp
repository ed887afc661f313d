/*
 * Blocks the stop signals and an optional extra one for a scope, restoring the earlier mask
 * afterwards.
 */
#include "base/stop_signals.h"

StopSignalsBlocked::StopSignalsBlocked(int extra_signal) {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : kStopSignals) sigaddset(&blocked, sig);
    if (extra_signal != 0) sigaddset(&blocked, extra_signal);
    sigprocmask(SIG_BLOCK, &blocked, &previous_);
    // Waiting mask: the earlier one with these signals let in.
    waiting_ = previous_;
    for (int sig : kStopSignals) sigdelset(&waiting_, sig);
    if (extra_signal != 0) sigdelset(&waiting_, extra_signal);
}

StopSignalsBlocked::~StopSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
