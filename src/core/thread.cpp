/*
 * Starts a pthread that is kept off the processor its creator is running on, falls back to default
 * placement when creation returns EINVAL, and joins it at most once, with joinable_ as the guard.
 */
#include "core/thread.hpp"

#include <cerrno>
#include <sched.h>

namespace kivo::parallel {

namespace {

// The processors this process may run on, as it started.
const cpu_set_t& allowed() {
    static const cpu_set_t set = [] {
        cpu_set_t s;
        CPU_ZERO(&s);
        // A failed query leaves the set empty, so start() finds nothing to exclude and sets no
        // affinity.
        if (sched_getaffinity(0, sizeof s, &s) != 0) CPU_ZERO(&s);
        return s;
    }();
    return set;
}

}  // namespace

void Thread::start(void* (*entry)(void*), void* job) {
    pthread_attr_t attr;
    if (int e = pthread_attr_init(&attr); e != 0) throw std::system_error(e, std::generic_category());
    cpu_set_t elsewhere = allowed();
    const int here = sched_getcpu();
    // Allowed {0,1,2} with the caller on 1 gives {0,2}; a lone processor is kept, since removing
    // it would leave an empty mask.
    if (here >= 0 && here < CPU_SETSIZE && CPU_ISSET(here, &elsewhere) && CPU_COUNT(&elsewhere) > 1) {
        CPU_CLR(here, &elsewhere);
        pthread_attr_setaffinity_np(&attr, sizeof elsewhere, &elsewhere);
    }
    int e = pthread_create(&id_, &attr, entry, job);
    if (e == EINVAL) {
        // The processors allowed changed since start-up: wherever the scheduler likes.
        pthread_attr_destroy(&attr);
        pthread_attr_init(&attr);
        e = pthread_create(&id_, &attr, entry, job);
    }
    pthread_attr_destroy(&attr);
    // Thrown before joinable_ is set, so the destructor joins nothing and the constructor still
    // owns the job.
    if (e != 0) throw std::system_error(e, std::generic_category());
    joinable_ = true;
}

void Thread::join() {
    if (!joinable_) return;
    joinable_ = false;
    pthread_join(id_, nullptr);
}

}  // namespace kivo::parallel
