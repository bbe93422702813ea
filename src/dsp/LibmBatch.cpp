#include "LibmBatch.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__linux__) && defined(__GLIBC__) && defined(__GNUC__)
#define TOLVARINE_LIBM_FOUR_LANES 1
#include <dlfcn.h>
#include <immintrin.h>
#endif

namespace
{
#if TOLVARINE_LIBM_FOUR_LANES
// glibc's exp on x86-64 with FMA and AVX2 (the variant its ifunc picks on such
// processors): x = k ln2/128 + r, exp(x) = 2^(k/128) exp(r), with 2^(k/128) from
// a 128-entry table and exp(r) - 1 from a polynomial. Its main path, for
// 2^-54 <= |x| < 512, is this sequence (one rounding per operation, fma fused):
//   kd    = fma(x, invLn2N, shift)         ki = bits(kd)
//   kd    = kd - shift
//   r     = fma(kd, negLn2hiN, x)
//   r     = fma(kd, negLn2loN, r)
//   p23   = fma(r, c3, c2)
//   tail  = table[2 (ki mod 128)]          sbits = table[2 (ki mod 128) + 1] + (ki << 45)
//   rt    = r + tail
//   r2    = r * r
//   p45   = fma(r, c5, c4)
//   t1    = fma(p23, r2, rt)
//   r4    = r2 * r2
//   tmp   = fma(r4, p45, t1)
//   exp   = fma(scale, tmp, scale)         scale = double with bits sbits
// and for |x| < 2^-54 it returns x + 1.0. The code of that function, from its
// entry through the small-argument return, and its constants and table are
// checked against fingerprints of the library this was written against; only
// if all match are the four lanes used, with the constants and the table read
// from the library itself.
constexpr std::uint64_t kKernelCodeFingerprint = 0xb95a23963418b22cull; // 417 bytes from the entry
constexpr std::size_t kKernelCodeBytes = 417;
constexpr std::uint64_t kWrapperCodeFingerprint = 0xa31e721483161f31ull; // exp@GLIBC_2.29, 95 bytes
constexpr std::size_t kWrapperCodeBytes = 95;
constexpr std::uint64_t kDataFingerprint = 0xf0bfe890a23d9847ull; // 14 constants and the 256-word table
constexpr std::ptrdiff_t kDataOffset = 0x3bf70;                   // from the kernel's entry
constexpr std::ptrdiff_t kOneOffset = 0x156f0;                    // the 1.0 of the small-argument return
constexpr std::size_t kDataBytes = 8 * 14 + 8 * 256;

std::uint64_t fingerprint(const void* p, std::size_t n) noexcept
{
    // FNV-1a, 64 bits.
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i)
    {
        h ^= bytes[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

struct ExpKernel
{
    bool available = false;
    double invLn2N = 0, negLn2hiN = 0, negLn2loN = 0, c2 = 0, c3 = 0, c4 = 0, c5 = 0, shift = 0, one = 0;
    const double* table = nullptr; // 256 words: tail, scale bits, tail, scale bits, ...
};

ExpKernel locateExp() noexcept
{
    ExpKernel k;
    __builtin_cpu_init(); // this runs among the static constructors
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
        return k;

    // std::exp is glibc's wrapper, which calls the implementation its ifunc
    // resolves and returns that result unchanged; dlvsym of the implementation's
    // own symbol resolves the same ifunc.
    const void* wrapper = dlvsym(RTLD_DEFAULT, "exp", "GLIBC_2.29");
    const void* entry = dlvsym(RTLD_DEFAULT, "__exp_finite", "GLIBC_2.15");
    if (wrapper == nullptr || entry == nullptr)
        return k;
    if (fingerprint(wrapper, kWrapperCodeBytes) != kWrapperCodeFingerprint ||
        fingerprint(entry, kKernelCodeBytes) != kKernelCodeFingerprint)
        return k;

    const auto* base = static_cast<const unsigned char*>(entry);
    const unsigned char* data = base + kDataOffset;
    if (fingerprint(data, kDataBytes) != kDataFingerprint)
        return k;

    double c[14];
    std::memcpy(c, data, sizeof c);
    std::memcpy(&k.one, base + kOneOffset, sizeof k.one);
    if (k.one != 1.0)
        return k;
    k.invLn2N = c[0];
    k.negLn2hiN = c[1];
    k.negLn2loN = c[2];
    k.c2 = c[3];
    k.c3 = c[4];
    k.c4 = c[5];
    k.c5 = c[6];
    k.shift = c[7];
    k.table = reinterpret_cast<const double*>(data + sizeof c);
    k.available = true;
    return k;
}

// Located once, when the library is loaded: never on the audio thread.
const ExpKernel gExp = locateExp();

// The pairs table[2 i], table[2 i + 1] for the four indices in index (in units
// of doubles, each even): the first elements in .first, the second in .second.
// Loaded pair by pair, which is faster than two gathers on some processors.
struct LanePairs
{
    __m256d first, second;
};

[[gnu::always_inline]] inline __attribute__((target("avx2,fma"))) LanePairs loadPairs(const double* table,
                                                                                      __m256i index) noexcept
{
    alignas(32) std::int64_t at[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
    const __m256d p01 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(table + at[0])),
                                             _mm_loadu_pd(table + at[2]), 1); // pairs 0 and 2
    const __m256d p13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(table + at[1])),
                                             _mm_loadu_pd(table + at[3]), 1); // pairs 1 and 3
    return {_mm256_unpacklo_pd(p01, p13), _mm256_unpackhi_pd(p01, p13)};
}

// Four lanes of glibc's exp for x[0..3] (see above); false, with nothing
// written, if a lane lies outside the main and small-argument paths.
[[gnu::always_inline]] inline __attribute__((target("avx2,fma"))) bool expFourLanes(const ExpKernel& k, __m256d x,
                                                                                    double* out) noexcept
{
    const __m256i bits = _mm256_castpd_si256(x);
    const __m256i abstop = _mm256_and_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(0x7ff));
    // main path: 0x3c9 <= abstop <= 0x407; small: abstop < 0x3c9
    const __m256i tooLarge = _mm256_cmpgt_epi64(abstop, _mm256_set1_epi64x(0x407));
    if (!_mm256_testz_si256(tooLarge, tooLarge))
        return false;
    const __m256d small = _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(0x3c9), abstop));
    const __m256d smallResult = _mm256_add_pd(x, _mm256_set1_pd(k.one));
    if (_mm256_movemask_pd(small) == 0xf)
    {
        _mm256_storeu_pd(out, smallResult);
        return true;
    }

    __m256d kd = _mm256_fmadd_pd(x, _mm256_set1_pd(k.invLn2N), _mm256_set1_pd(k.shift));
    const __m256i ki = _mm256_castpd_si256(kd);
    kd = _mm256_sub_pd(kd, _mm256_set1_pd(k.shift));
    __m256d r = _mm256_fmadd_pd(kd, _mm256_set1_pd(k.negLn2hiN), x);
    r = _mm256_fmadd_pd(kd, _mm256_set1_pd(k.negLn2loN), r);
    const __m256d p23 = _mm256_fmadd_pd(r, _mm256_set1_pd(k.c3), _mm256_set1_pd(k.c2));

    const __m256i index = _mm256_slli_epi64(_mm256_and_si256(ki, _mm256_set1_epi64x(127)), 1);
    const LanePairs entry = loadPairs(k.table, index);
    const __m256d tail = entry.first;
    const __m256i scaleBits = _mm256_add_epi64(_mm256_castpd_si256(entry.second), _mm256_slli_epi64(ki, 45));

    const __m256d rt = _mm256_add_pd(r, tail);
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d p45 = _mm256_fmadd_pd(r, _mm256_set1_pd(k.c5), _mm256_set1_pd(k.c4));
    const __m256d t1 = _mm256_fmadd_pd(p23, r2, rt);
    const __m256d r4 = _mm256_mul_pd(r2, r2);
    const __m256d tmp = _mm256_fmadd_pd(r4, p45, t1);
    const __m256d scale = _mm256_castsi256_pd(scaleBits);
    const __m256d main = _mm256_fmadd_pd(scale, tmp, scale);

    _mm256_storeu_pd(out, _mm256_blendv_pd(main, smallResult, small));
    return true;
}

__attribute__((target("avx2,fma"))) bool expFourLanesAt(const double* x, double* out) noexcept
{
    return expFourLanes(gExp, _mm256_loadu_pd(x), out);
}

// A bound below which |v| / |divisor| * |factor| is certainly under 2^-54, where
// exp (x + 1.0 in glibc, and any exp in round-to-nearest) is exactly 1: four
// such arguments at once need neither their division nor the kernel. 0 where
// the scale is unusual.
double tinyBelow(double divisor, double factor) noexcept
{
    const double scale = std::fabs(factor / divisor);
    if (!(scale >= 0x1p-10 && scale <= 0x1p10))
        return 0.0;
    return 0x1p-55 / scale;
}

// exp(v[i] / divisor * factor), the argument formed as written, four at a time.
__attribute__((target("avx2,fma"))) void expScaledFourLanes(const double* v, double divisor, double factor, double* out,
                                                            int n) noexcept
{
    const ExpKernel k = gExp; // a local copy: out cannot alias it, so its constants stay in registers
    const __m256d d = _mm256_set1_pd(divisor), f = _mm256_set1_pd(factor);
    int i = 0;
    const __m256d magnitudeMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffll));
    const __m256d tinyBound = _mm256_set1_pd(tinyBelow(divisor, factor));
    for (; i + 4 <= n; i += 4)
    {
        const __m256d vi = _mm256_loadu_pd(v + i);
        if (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_and_pd(vi, magnitudeMask), tinyBound, _CMP_LT_OQ)) == 0xf)
        {
            _mm256_storeu_pd(out + i, _mm256_set1_pd(1.0));
            continue;
        }
        const __m256d x = _mm256_mul_pd(_mm256_div_pd(vi, d), f);
        if (!expFourLanes(k, x, out + i))
            for (int j = i; j < i + 4; ++j)
                out[j] = std::exp(v[j] / divisor * factor);
    }
    for (; i < n; ++i)
        out[i] = std::exp(v[i] / divisor * factor);
}

// glibc's log10 on x86-64: log10 calls __log10_finite for x > 0, which for
// normal finite x splits x = 2^k' x' with x' in [0.5, 2) and returns, without
// fused operations,
//   (log(x') * ivln10 + k' * log10_2lo) + k' * log10_2hi,
// where log is the library's FMA variant of its table-driven log: for x' away
// from 1 (outside [1 - 2^-4, 1 + 0x1.09p-4]), with i and k from the bits of x',
//   w  = fma(k, ln2hi, logc[i])      r  = fma(z, invc[i], -1.0)
//   hi = r + w                        lo = fma(k, ln2lo, (w - hi) + r)
//   log = fma(r^3, fma(fma(r, A4, A3), r^2, fma(r, A2, A1)), fma(r^2, A0, lo)) + hi
// and near 1 a longer polynomial in r = x' - 1 with a split of r at 2^27, and
// exactly 0 for x' = 1. The sequences below are those of the library's code,
// operation for operation, checked by fingerprint like exp's.
constexpr std::uint64_t kLog10WrapperFingerprint = 0x571907f22933e2feull; // log10@GLIBC_2.2.5, 16 bytes
constexpr std::size_t kLog10WrapperBytes = 16;
constexpr std::uint64_t kLog10CodeFingerprint = 0x625ce666036d7ba3ull; // __log10_finite, 230 bytes
constexpr std::size_t kLog10CodeBytes = 230;
constexpr std::ptrdiff_t kLog10ConstantsOffset = 0x662d8;            // log10_2lo, ivln10, log10_2hi
constexpr std::uint64_t kLogCodeFingerprint = 0x396b533243457c78ull; // log, FMA variant, 557 bytes
constexpr std::size_t kLogCodeBytes = 557;
constexpr std::uint64_t kLogDataFingerprint = 0xfd25667d063a827bull; // constants, polynomials, table
constexpr std::ptrdiff_t kLogDataOffset = 0x3c600;
constexpr std::size_t kLogDataBytes = 0x90 + 16 * 128;
constexpr std::ptrdiff_t kLogMinusOneOffset = 0x21c50;
constexpr std::ptrdiff_t kLogTwo27Offset = 0x1e368;
constexpr std::ptrdiff_t kLogOneOffset = 0x15500;

struct Log10Kernel
{
    bool available = false;
    double log10_2lo = 0, ivln10 = 0, log10_2hi = 0;
    double ln2hi = 0, ln2lo = 0, a[5] = {}, b[11] = {};
    double minusOne = 0, two27 = 0, one = 0;
    const double* table = nullptr; // 128 pairs: invc, logc
};

Log10Kernel locateLog10() noexcept
{
    Log10Kernel k;
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
        return k;

    const void* wrapper = dlvsym(RTLD_DEFAULT, "log10", "GLIBC_2.2.5");
    const void* log10Entry = dlvsym(RTLD_DEFAULT, "__log10_finite", "GLIBC_2.15");
    const void* logEntry = dlvsym(RTLD_DEFAULT, "__log_finite", "GLIBC_2.15"); // the ifunc __log10_finite calls
    if (wrapper == nullptr || log10Entry == nullptr || logEntry == nullptr)
        return k;
    if (fingerprint(wrapper, kLog10WrapperBytes) != kLog10WrapperFingerprint ||
        fingerprint(log10Entry, kLog10CodeBytes) != kLog10CodeFingerprint ||
        fingerprint(logEntry, kLogCodeBytes) != kLogCodeFingerprint)
        return k;

    const auto* log10Base = static_cast<const unsigned char*>(log10Entry);
    const auto* logBase = static_cast<const unsigned char*>(logEntry);
    const unsigned char* data = logBase + kLogDataOffset;
    if (fingerprint(data, kLogDataBytes) != kLogDataFingerprint)
        return k;

    double c[3];
    std::memcpy(c, log10Base + kLog10ConstantsOffset, sizeof c);
    k.log10_2lo = c[0];
    k.ivln10 = c[1];
    k.log10_2hi = c[2];
    double d[18];
    std::memcpy(d, data, sizeof d);
    k.ln2hi = d[0];
    k.ln2lo = d[1];
    std::memcpy(k.a, d + 2, sizeof k.a);
    std::memcpy(k.b, d + 7, sizeof k.b);
    std::memcpy(&k.minusOne, logBase + kLogMinusOneOffset, sizeof(double));
    std::memcpy(&k.two27, logBase + kLogTwo27Offset, sizeof(double));
    std::memcpy(&k.one, logBase + kLogOneOffset, sizeof(double));
    if (k.minusOne != -1.0 || k.two27 != 0x1p27 || k.one != 1.0)
        return k;
    k.table = reinterpret_cast<const double*>(data + 0x90);
    k.available = true;
    return k;
}

const Log10Kernel gLog10 = locateLog10();

// A small integer in each 64-bit lane (|v| < 2^51) as a double, exactly.
[[gnu::always_inline]] inline __attribute__((target("avx2,fma"))) __m256d smallToDouble(__m256i v) noexcept
{
    // 1.5 * 2^52 + v lies in [2^52, 2^53), where the doubles are the integers.
    const __m256i magic = _mm256_set1_epi64x(0x4338000000000000ll); // 1.5 * 2^52
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(magic, v)), _mm256_set1_pd(0x1.8p52));
}

// Four lanes of glibc's log10 for x[0..3] (see above); false, with nothing
// written, if a lane is not a positive normal finite number.
[[gnu::always_inline]] inline __attribute__((target("avx2,fma"))) bool log10FourLanes(const Log10Kernel& k, __m256d x,
                                                                                      double* out) noexcept
{
    const __m256i ix = _mm256_castpd_si256(x);
    const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi64(_mm256_set1_epi64x(0x0010000000000000ll), ix),
                                            _mm256_cmpgt_epi64(ix, _mm256_set1_epi64x(0x7fefffffffffffffll)));
    if (!_mm256_testz_si256(outside, outside))
        return false;

    // __log10_finite: x = 2^(e + i) * x', x' in [0.5, 2).
    const __m256i e = _mm256_sub_epi64(_mm256_srli_epi64(ix, 52), _mm256_set1_epi64x(0x3ff));
    const __m256i below = _mm256_srli_epi64(e, 63);
    const __m256d y = smallToDouble(_mm256_add_epi64(e, below));
    const __m256i xBits = _mm256_or_si256(_mm256_and_si256(ix, _mm256_set1_epi64x(0x000fffffffffffffll)),
                                          _mm256_slli_epi64(_mm256_sub_epi64(_mm256_set1_epi64x(0x3ff), below), 52));

    // log(x'), away from 1.
    const __m256i tmp = _mm256_sub_epi64(xBits, _mm256_set1_epi64x(0x3fe6000000000000ll));
    const __m256i index = _mm256_slli_epi64(_mm256_and_si256(_mm256_srli_epi64(tmp, 45), _mm256_set1_epi64x(127)), 1);
    const __m256i biasedK =
        _mm256_srli_epi64(_mm256_xor_si256(tmp, _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ull))), 52);
    const __m256d kd = smallToDouble(_mm256_sub_epi64(biasedK, _mm256_set1_epi64x(2048)));
    const __m256d z = _mm256_castsi256_pd(_mm256_sub_epi64(
        xBits, _mm256_and_si256(tmp, _mm256_set1_epi64x(static_cast<long long>(0xfff0000000000000ull)))));
    const LanePairs entry = loadPairs(k.table, index);
    const __m256d invc = entry.first;
    const __m256d logc = entry.second;

    const __m256d w = _mm256_fmadd_pd(kd, _mm256_set1_pd(k.ln2hi), logc);
    const __m256d r = _mm256_fmadd_pd(z, invc, _mm256_set1_pd(k.minusOne));
    const __m256d p12 = _mm256_fmadd_pd(r, _mm256_set1_pd(k.a[2]), _mm256_set1_pd(k.a[1]));
    const __m256d hi = _mm256_add_pd(r, w);
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d t = _mm256_add_pd(_mm256_sub_pd(w, hi), r);
    const __m256d lo = _mm256_fmadd_pd(kd, _mm256_set1_pd(k.ln2lo), t);
    const __m256d r3 = _mm256_mul_pd(r, r2);
    const __m256d p34 = _mm256_fmadd_pd(r, _mm256_set1_pd(k.a[4]), _mm256_set1_pd(k.a[3]));
    const __m256d lo2 = _mm256_fmadd_pd(r2, _mm256_set1_pd(k.a[0]), lo);
    const __m256d q = _mm256_fmadd_pd(p34, r2, p12);
    __m256d logX = _mm256_add_pd(_mm256_fmadd_pd(r3, q, lo2), hi);

    // log(x') near 1 (and exactly 0 at 1).
    const __m256i fromLow = _mm256_sub_epi64(xBits, _mm256_set1_epi64x(0x3fee000000000000ll));
    const __m256i near = _mm256_andnot_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), fromLow),
                                             _mm256_cmpgt_epi64(_mm256_set1_epi64x(0x3090000000000ll), fromLow));
    if (!_mm256_testz_si256(near, near))
    {
        const __m256d xp = _mm256_castsi256_pd(xBits);
        const __m256d rn = _mm256_sub_pd(xp, _mm256_set1_pd(k.one));
        __m256d bj[11];
        for (int j = 0; j < 11; ++j)
            bj[j] = _mm256_set1_pd(k.b[j]);
        __m256d n2 = _mm256_fmadd_pd(rn, bj[2], bj[1]);
        __m256d n3 = _mm256_fmadd_pd(rn, bj[5], bj[4]);
        const __m256d rr2 = _mm256_mul_pd(rn, rn);
        const __m256d n5 = _mm256_fmadd_pd(rn, bj[8], bj[7]);
        n2 = _mm256_fmadd_pd(rr2, bj[3], n2);
        n3 = _mm256_fmadd_pd(rr2, bj[6], n3);
        const __m256d rr3 = _mm256_mul_pd(rn, rr2);
        __m256d n1 = _mm256_fmadd_pd(rr2, bj[9], n5);
        n1 = _mm256_fmadd_pd(rr3, bj[10], n1);
        n1 = _mm256_fmadd_pd(n1, rr3, n3);
        n1 = _mm256_fmadd_pd(n1, rr3, n2);
        const __m256d two27 = _mm256_set1_pd(k.two27);
        const __m256d rhi = _mm256_fnmadd_pd(two27, rn, _mm256_fmadd_pd(rn, two27, rn));
        const __m256d rhi2 = _mm256_mul_pd(rhi, rhi);
        const __m256d rlo = _mm256_sub_pd(rn, rhi);
        const __m256d hiN = _mm256_fmadd_pd(rhi2, bj[0], rn);
        const __m256d lo5 = _mm256_fmadd_pd(rhi2, bj[0], _mm256_sub_pd(rn, hiN));
        const __m256d loN = _mm256_fmadd_pd(_mm256_mul_pd(bj[0], rlo), _mm256_add_pd(rn, rhi), lo5);
        const __m256d nearLog = _mm256_add_pd(hiN, _mm256_fmadd_pd(n1, rr3, loN));

        const __m256i isOne = _mm256_cmpeq_epi64(xBits, _mm256_set1_epi64x(0x3ff0000000000000ll));
        const __m256d nearResult = _mm256_andnot_pd(_mm256_castsi256_pd(isOne), nearLog); // +0 at 1
        logX = _mm256_blendv_pd(logX, nearResult, _mm256_castsi256_pd(near));
    }

    // __log10_finite's sum, without fused operations.
    const __m256d result = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(logX, _mm256_set1_pd(k.ivln10)), _mm256_mul_pd(y, _mm256_set1_pd(k.log10_2lo))),
        _mm256_mul_pd(y, _mm256_set1_pd(k.log10_2hi)));
    _mm256_storeu_pd(out, result);
    return true;
}

__attribute__((target("avx2,fma"))) bool log10FourLanesAt(const double* x, double* out) noexcept
{
    return log10FourLanes(gLog10, _mm256_loadu_pd(x), out);
}

__attribute__((target("avx2,fma"))) void log10Lanes(const double* x, double* out, int n) noexcept
{
    const Log10Kernel k = gLog10; // a local copy, as for exp
    int i = 0;
    for (; i + 4 <= n; i += 4)
        if (!log10FourLanes(k, _mm256_loadu_pd(x + i), out + i))
            for (int j = i; j < i + 4; ++j)
                out[j] = std::log10(x[j]);
    for (; i < n; ++i)
        out[i] = std::log10(x[i]);
}
#endif
} // namespace

namespace LibmBatch
{
bool vectorised() noexcept
{
#if TOLVARINE_LIBM_FOUR_LANES
    return gExp.available && gLog10.available;
#else
    return false;
#endif
}

bool exp4(const double* x, double* out) noexcept
{
#if TOLVARINE_LIBM_FOUR_LANES
    if (!gExp.available)
        return false;
    return expFourLanesAt(x, out);
#else
    (void)x;
    (void)out;
    return false;
#endif
}

void expOfScaled(const double* v, double divisor, double factor, double* out, int n) noexcept
{
#if TOLVARINE_LIBM_FOUR_LANES
    if (gExp.available)
    {
        expScaledFourLanes(v, divisor, factor, out, n);
        return;
    }
#endif
    for (int i = 0; i < n; ++i)
        out[i] = std::exp(v[i] / divisor * factor);
}

bool log10x4(const double* x, double* out) noexcept
{
#if TOLVARINE_LIBM_FOUR_LANES
    if (!gLog10.available)
        return false;
    return log10FourLanesAt(x, out);
#else
    (void)x;
    (void)out;
    return false;
#endif
}

void log10(const double* x, double* out, int n) noexcept
{
#if TOLVARINE_LIBM_FOUR_LANES
    if (gLog10.available)
    {
        log10Lanes(x, out, n);
        return;
    }
#endif
    for (int i = 0; i < n; ++i)
        out[i] = std::log10(x[i]);
}
} // namespace LibmBatch
