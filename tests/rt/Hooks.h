// Counts what the watched thread asks of the C allocator and of the thread library's locks.
//
// Without a sanitizer the allocator's entry points (malloc, free, calloc, realloc and the aligned
// ones) are replaced by counting ones that forward to the C library. Under AddressSanitizer or
// ThreadSanitizer, which bring their own allocator, the sanitizer's allocation hooks count instead.
// Locks and waits (mutexes, read-write locks, spin locks, semaphores, condition variables) are
// counted by replacing the thread library's entry points, except under ThreadSanitizer, which must
// see them itself.
#pragma once

#ifdef __cplusplus
extern "C"
{
#endif

    // Starts (1) or stops (0) counting calls made by the calling thread.
    void rt_watch(int on);
    void rt_reset(void);
    long rt_allocator_calls(void);
    long rt_lock_calls(void);
    // 0 when this build cannot count locks (ThreadSanitizer).
    int rt_locks_counted(void);

#ifdef __cplusplus
}
#endif
