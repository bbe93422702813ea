#pragma once

// exp and log10 for many arguments at once, with exactly the C library's
// result for each.
//
// The signal path calls exp and log10 one value at a time in CDSP::DoProcess.
// Where the running C library's functions are known to this code instruction
// for instruction (glibc 2.36 on x86-64 with FMA and AVX2: its table-driven
// exp and log, and the log10 built on that log), four arguments are evaluated
// side by side by the same operations, in the same order, on the same constants
// and tables, read from the library itself. The library's machine code and data
// are checked against fingerprints once, when this library is loaded; if
// anything differs, or on any other system, every value goes through std::exp
// and std::log10 themselves. Lanes that would leave the library's main paths
// (NaN, infinities, zero, subnormal or very large arguments) always do. Either
// way each result is the library's own.
namespace LibmBatch
{
// out[i] = std::exp(v[i] / divisor * factor) for i in [0, n), the argument
// formed as written. out may be v.
void expOfScaled(const double* v, double divisor, double factor, double* out, int n) noexcept;

// out[i] = std::log10(x[i]) for i in [0, n). out may be x.
void log10(const double* x, double* out, int n) noexcept;

// Whether the four-lane evaluation is in use on this system (for tests and the
// benchmark's notes; the results are the same either way).
[[nodiscard]] bool vectorised() noexcept;

// The four-lane evaluations alone, for tests: false, with nothing written, if
// they are not available here or a lane lies outside the paths they cover.
bool exp4(const double* x, double* out) noexcept;
bool log10x4(const double* x, double* out) noexcept;
} // namespace LibmBatch
