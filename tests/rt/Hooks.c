// See Hooks.h.
#define _GNU_SOURCE
#include "Hooks.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdatomic.h>
#include <stddef.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_MEMORY__)
// Sanitizer builds do not define malloc and its relatives in this file. Allocations are counted
// through the sanitizer's malloc and free hooks instead.
#define RT_OWN_ALLOCATOR 1
#endif
#if defined(__SANITIZE_THREAD__)
// Under the thread sanitizer the lock wrappers below are not compiled; rt_locks_counted then
// reports 0.
#define RT_NO_LOCK_HOOKS 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// The same choice as above, for compilers that report sanitizers through __has_feature rather than
// __SANITIZE_* macros.
#define RT_OWN_ALLOCATOR 1
#endif
#if __has_feature(thread_sanitizer)
#define RT_NO_LOCK_HOOKS 1
#endif
#endif

// Per thread: only calls made on a thread that has called rt_watch(1) are counted. Every thread
// starts at 0.
static _Thread_local int watching;
// The counters are shared by all threads and keep accumulating until rt_reset.
static atomic_long allocatorCalls;
static atomic_long lockCalls;

void rt_watch(int on) { watching = on; }

// Zeroes both counters; it leaves each thread's watching flag as it was.
void rt_reset(void)
{
    atomic_store(&allocatorCalls, 0);
    atomic_store(&lockCalls, 0);
}

long rt_allocator_calls(void) { return atomic_load(&allocatorCalls); }

long rt_lock_calls(void) { return atomic_load(&lockCalls); }

// Returns 1 only when the lock and wait wrappers are compiled in, so a lock count of 0 can be
// trusted.
int rt_locks_counted(void)
{
#ifdef RT_NO_LOCK_HOOKS
    return 0;
#else
    return 1;
#endif
}

// A thread that is not watching pays only a thread-local read.
static inline void noteAllocator(void)
{
    if (watching)
        atomic_fetch_add(&allocatorCalls, 1);
}

static inline void noteLock(void)
{
    if (watching)
        atomic_fetch_add(&lockCalls, 1);
}

// ---- The allocator --------------------------------------------------------------------------------
#ifdef RT_OWN_ALLOCATOR

int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                              void (*freeHook)(const volatile void*));

// Counts the call; the pointer and size are ignored.
static void onMalloc(const volatile void* p, size_t n)
{
    (void)p;
    (void)n;
    noteAllocator();
}

static void onFree(const volatile void* p)
{
    (void)p;
    noteAllocator();
}

// The constructor attribute runs this when the program loads, before main, so counting works from
// the first test.
__attribute__((constructor)) static void installHooks(void)
{
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
}

#else

// The wrappers forward to these entry points rather than calling malloc again, which would recurse
// into themselves.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

// Every call is counted, whatever its size, including 0.
void* malloc(size_t n)
{
    noteAllocator();
    return __libc_malloc(n);
}

void* calloc(size_t count, size_t n)
{
    noteAllocator();
    return __libc_calloc(count, n);
}

void* realloc(void* p, size_t n)
{
    noteAllocator();
    return __libc_realloc(p, n);
}

// free(NULL) does nothing and is not counted; every other free is.
void free(void* p)
{
    if (p != NULL)
        noteAllocator();
    __libc_free(p);
}

void* memalign(size_t alignment, size_t n)
{
    noteAllocator();
    return __libc_memalign(alignment, n);
}

// Forwarded to the same aligned entry point as memalign.
void* aligned_alloc(size_t alignment, size_t n)
{
    noteAllocator();
    return __libc_memalign(alignment, n);
}

// The call is counted even when refused. Alignment must be a power of two no smaller than a
// pointer: with 8-byte pointers, 4 fails, 24 fails (24 & 23 = 16) and 32 passes (32 & 31 = 0). On
// failure *out is left untouched.
int posix_memalign(void** out, size_t alignment, size_t n)
{
    noteAllocator();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign(alignment, n);
    if (p == NULL)
        return ENOMEM;
    *out = p;
    return 0;
}

// Page-aligned, using the page size sysconf reports.
void* valloc(size_t n)
{
    noteAllocator();
    return __libc_memalign((size_t)sysconf(_SC_PAGESIZE), n);
}

#endif

// ---- Locks and waits ------------------------------------------------------------------------------
#ifndef RT_NO_LOCK_HOOKS

// The real entry point, looked up once (a race between two first calls finds the same address).
#define RT_REAL(name, type)                                                                                            \
    static type real_##name(void)                                                                                      \
    {                                                                                                                  \
        static _Atomic(type) cached;                                                                                   \
        type f = atomic_load_explicit(&cached, memory_order_relaxed);                                                  \
        if (f == NULL)                                                                                                 \
        {                                                                                                              \
            f = (type)dlsym(RTLD_NEXT, #name);                                                                         \
            atomic_store_explicit(&cached, f, memory_order_relaxed);                                                   \
        }                                                                                                              \
        return f;                                                                                                      \
    }

// Each typedef matches the signature of a wrapped function, so the dlsym result is cast to the
// right type.
typedef int (*MutexFn)(pthread_mutex_t*);
typedef int (*MutexTimedFn)(pthread_mutex_t*, const struct timespec*);
typedef int (*RwFn)(pthread_rwlock_t*);
typedef int (*SpinFn)(pthread_spinlock_t*);
typedef int (*SemFn)(sem_t*);
typedef int (*SemTimedFn)(sem_t*, const struct timespec*);
typedef int (*CondFn)(pthread_cond_t*, pthread_mutex_t*);
typedef int (*CondTimedFn)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);

// Each use defines real_<name>(), which looks up the next definition after this one with RTLD_NEXT
// and caches it. A NULL result is not cached as found, so the lookup is tried again on the next
// call.
RT_REAL(pthread_mutex_lock, MutexFn)
RT_REAL(pthread_mutex_trylock, MutexFn)
RT_REAL(pthread_mutex_timedlock, MutexTimedFn)
RT_REAL(pthread_rwlock_rdlock, RwFn)
RT_REAL(pthread_rwlock_wrlock, RwFn)
RT_REAL(pthread_rwlock_tryrdlock, RwFn)
RT_REAL(pthread_rwlock_trywrlock, RwFn)
RT_REAL(pthread_spin_lock, SpinFn)
RT_REAL(pthread_spin_trylock, SpinFn)
RT_REAL(sem_wait, SemFn)
RT_REAL(sem_timedwait, SemTimedFn)
RT_REAL(pthread_cond_wait, CondFn)
RT_REAL(pthread_cond_timedwait, CondTimedFn)

int pthread_mutex_lock(pthread_mutex_t* m)
{
    // Counted before the call, so a lock that blocks is counted too: the count measures attempts,
    // not acquisitions.
    noteLock();
    return real_pthread_mutex_lock()(m);
}

int pthread_mutex_trylock(pthread_mutex_t* m)
{
    noteLock();
    // A trylock that finds the mutex busy still counts.
    return real_pthread_mutex_trylock()(m);
}

int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t)
{
    noteLock();
    // A timed lock counts once per call, whether it acquires the mutex or times out.
    return real_pthread_mutex_timedlock()(m, t);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* l)
{
    noteLock();
    // Read locks count like write locks; nothing distinguishes shared from exclusive acquisition.
    return real_pthread_rwlock_rdlock()(l);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* l)
{
    noteLock();
    return real_pthread_rwlock_wrlock()(l);
}

int pthread_rwlock_tryrdlock(pthread_rwlock_t* l)
{
    noteLock();
    return real_pthread_rwlock_tryrdlock()(l);
}

int pthread_rwlock_trywrlock(pthread_rwlock_t* l)
{
    noteLock();
    // A try on a rwlock counts even when it fails.
    return real_pthread_rwlock_trywrlock()(l);
}

int pthread_spin_lock(pthread_spinlock_t* l)
{
    noteLock();
    // Spin locks are counted too.
    return real_pthread_spin_lock()(l);
}

int pthread_spin_trylock(pthread_spinlock_t* l)
{
    noteLock();
    return real_pthread_spin_trylock()(l);
}

int sem_wait(sem_t* s)
{
    noteLock();
    // Semaphore waits are counted along with locks, since they can block the calling thread in the
    // same way.
    return real_sem_wait()(s);
}

int sem_timedwait(sem_t* s, const struct timespec* t)
{
    noteLock();
    return real_sem_timedwait()(s, t);
}

int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m)
{
    noteLock();
    // A condition wait counts once per call, however long it waits.
    return real_pthread_cond_wait()(c, m);
}

int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    noteLock();
    // A timed condition wait counts once, whether it is woken or times out.
    return real_pthread_cond_timedwait()(c, m, t);
}

#endif
