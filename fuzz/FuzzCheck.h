#pragma once

// The fuzz targets' own checks: a failed one prints what failed, named by the target, and aborts,
// which libFuzzer reports as a finding and keeps the input for. Each target defines kFuzzTarget.
#include <cstdio>
#include <cstdlib>

extern const char* const kFuzzTarget;

[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "%s: %s\n", kFuzzTarget, what);
    std::abort();
}

inline void check(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}
