// Two stages of work on two cores of their own. Left to the scheduler, a second thread
// or process often starts on the core of the one that made it, and the two take turns
// there for much of the work; with each on a core of its own, two cores pay.
#pragma once
#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

struct CorePair {
    bool pinned = false;
    cpu_set_t before;     // the calling thread's mask, restored by release_cores
    int main_core = -1;   // where the calling thread now runs
    int other_core = -1;  // where the second stage should run
};

// Pins the calling thread to the core it runs on and picks another allowed core for
// the second stage. Nothing is pinned (pinned = false) when fewer than two cores are
// allowed.
CorePair claim_two_cores();
// Pins the second stage, a thread or a process, to `core`; nothing when core < 0. Called
// by the stage's creator right after creating it: the new stage inherits the creator's
// one-core mask, and could not run (to pin itself) until the busy creator is preempted.
void pin_thread(pthread_t thread, int core);
void pin_process(pid_t pid, int core);
// Gives the calling thread its mask from before claim_two_cores back.
void release_cores(CorePair& pair);
