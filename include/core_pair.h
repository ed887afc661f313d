// Two stages of work on two cores of their own. Left to the scheduler, a second thread
// or process often starts on the core of the one that made it, and the two take turns
// there for much of the work; with each on a core of its own, two cores pay.
#pragma once
#include <sched.h>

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
// Pins the calling thread (the second stage) to `core`; nothing when core < 0.
void pin_this_thread(int core);
// Gives the calling thread its mask from before claim_two_cores back.
void release_cores(CorePair& pair);
