/*
 * Pins the calling thread to the core it is running on and reserves another allowed core for a
 * second stage, then restores the caller's old mask at the end. claim_two_cores saves that mask
 * and both core numbers in a CorePair. The creator then pins the new thread or process to
 * other_core, and release_cores undoes the caller's pin.
 */
#include "codec/core_pair.h"

#include <pthread.h>

CorePair claim_two_cores() {
    CorePair pair;
    cpu_set_t allowed;
    // If the mask cannot be read or allows fewer than two cores, the pair comes back unpinned with
    // both cores at -1, so the later pin calls do nothing.
    if (pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return pair;
    const int here = sched_getcpu();
    if (here < 0 || here >= CPU_SETSIZE || !CPU_ISSET(here, &allowed)) return pair;
    // The lowest allowed core other than the current one is chosen. For example, with mask {2, 5,
    // 7} while running on 5, other_core is 2.
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (c == here || !CPU_ISSET(c, &allowed)) continue;
        cpu_set_t only_here;
        CPU_ZERO(&only_here);
        CPU_SET(here, &only_here);
        if (pthread_setaffinity_np(pthread_self(), sizeof only_here, &only_here) != 0) return pair;
        pair.pinned = true;
        pair.before = allowed;
        pair.main_core = here;
        pair.other_core = c;
        return pair;
    }
    return pair;
}

namespace {

cpu_set_t only(int core) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    return one;
}

}  // namespace

void pin_thread(pthread_t thread, int core) {
    if (core < 0) return;
    const cpu_set_t one = only(core);
    pthread_setaffinity_np(thread, sizeof one, &one);
}

void pin_process(pid_t pid, int core) {
    if (core < 0) return;
    const cpu_set_t one = only(core);
    sched_setaffinity(pid, sizeof one, &one);
}

void release_cores(CorePair& pair) {
    // The old mask is restored only when pinned is set, so a second call does nothing.
    if (pair.pinned) pthread_setaffinity_np(pthread_self(), sizeof pair.before, &pair.before);
    pair.pinned = false;
}
