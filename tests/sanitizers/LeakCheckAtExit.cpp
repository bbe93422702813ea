// The leak checker at exit, with a thread-local block at 16 bytes past a page boundary: the case
// that Debian 12's sanitizer runtime takes for glibc's old block header, crashing the leak check
// ("Tracer caught signal 11") of a program that has done nothing wrong. The test programs load the
// plug-in, which has such blocks, in every thread that touches it; under scripts/test.sh's
// ASAN_OPTIONS (intercept_tls_get_addr=0) this program ends cleanly. Exit 77 (skipped): no block
// landed there, so nothing was shown.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main()
{
    void* library = dlopen(TOLVARINE_THREAD_LOCAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto* threadLocalBlock = library != nullptr ? (void* (*)())dlsym(library, "threadLocalBlock") : nullptr;
    if (threadLocalBlock == nullptr)
    {
        std::fprintf(stderr, "cannot open %s: %s\n", TOLVARINE_THREAD_LOCAL_LIBRARY, dlerror());
        return 1;
    }

    // Each new thread gets a block of its own from malloc; the threads stay (parked) until exit, so
    // that the leak checker looks at them all. One block in 32 lands at the offset, as a rule.
    std::atomic<int> landed{-1};
    std::vector<std::thread> threads;
    for (int i = 0; i < 256 && landed.load() < 0; ++i)
    {
        std::atomic<bool> ready{false};
        threads.emplace_back([&, i] {
            if (reinterpret_cast<std::uintptr_t>(threadLocalBlock()) % 4096 == 16)
                landed = i;
            ready = true;
            for (;;)
                pause();
        });
        while (!ready)
            std::this_thread::yield();
    }

    if (landed.load() < 0)
    {
        std::printf("no thread-local block landed 16 bytes past a page boundary in %zu threads\n", threads.size());
        std::fflush(stdout);
        std::_Exit(77);
    }
    std::printf("thread %d's block is 16 bytes past a page boundary; %zu threads parked; leak check next\n",
                landed.load(), threads.size());
    std::fflush(stdout);
    std::exit(0); // the leak checker runs here, with every thread still there
}
