// First-pass threads that ended, joined later by someone else: an entry's reader lives as long
// as the mount, so it cannot join its own thread at its end, and a thread left unjoined keeps
// its stack. See AccessEndedThreads in access_readers.h.
#include "access_internal.h"

AccessEndedThreads::~AccessEndedThreads() {
    for (std::thread& thread : threads_)
        thread.join();
}

void AccessEndedThreads::Add(std::thread thread) {
    std::vector<std::thread> earlier;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        earlier.swap(threads_);
        threads_.push_back(std::move(thread));
    }
    // They have ended, or need no lock to finish: the joins are short.
    for (std::thread& ended : earlier)
        ended.join();
}
