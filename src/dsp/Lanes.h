#pragma once

// Lanes of doubles: the signal path's arithmetic written once, for one value
// (plain double) or for several side by side (a vector of 2, 4 or 8 doubles).
//
// Each lane of a vector operation is the same IEEE-754 operation as the scalar
// one, rounded once, and nothing is fused into a multiply-add (the build passes
// -ffp-contract=off): a function written over these types gives the same bits
// for a value alone or in any lane of any width, on any processor. The vectors
// are GCC's and Clang's generic vector types, which become SSE2, AVX2 or
// AVX-512 code on x86-64 and NEON on ARM.
#include <bit>
#include <cstdint>
#include <type_traits>

// No multiply-add is fused, whatever the compiler's flags, in these headers and
// in everything that follows them in the translation unit: GCC decides per
// function after inlining, so the whole includer goes along. (Clang's own
// -ffp-contract=fast disregards the pragma; the build passes -ffp-contract=off,
// and a test disassembles the built signal path: docs/dsp.md.)
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// Always inlined, so that a caller compiled for a wider instruction set (see
// CDSPBlock.cpp) gets them in that instruction set.
#define TOLVARINE_INLINE inline __attribute__((always_inline))
#define TOLVARINE_INLINE_LAMBDA __attribute__((always_inline))

namespace lanes
{
// (Spelled out per width: the compilers take no vector size from a template argument.)
using D2 = double __attribute__((vector_size(16)));
using D4 = double __attribute__((vector_size(32)));
using D8 = double __attribute__((vector_size(64)));

template <int N> struct Types;
template <> struct Types<1>
{
    using Int = std::int64_t;
    using UInt = std::uint64_t;
};
template <> struct Types<2>
{
    using Int = std::int64_t __attribute__((vector_size(16)));
    using UInt = std::uint64_t __attribute__((vector_size(16)));
    using Floats = float __attribute__((vector_size(8)));
};
template <> struct Types<4>
{
    using Int = std::int64_t __attribute__((vector_size(32)));
    using UInt = std::uint64_t __attribute__((vector_size(32)));
    using Floats = float __attribute__((vector_size(16)));
};
template <> struct Types<8>
{
    using Int = std::int64_t __attribute__((vector_size(64)));
    using UInt = std::uint64_t __attribute__((vector_size(64)));
    using Floats = float __attribute__((vector_size(32)));
};

template <class D> inline constexpr int widthOf = sizeof(D) / sizeof(double);
template <class D> using IntOf = typename Types<widthOf<D>>::Int;   // for signed comparisons
template <class D> using UIntOf = typename Types<widthOf<D>>::UInt; // bits: wrapping, never overflowing
// A comparison gives a bool for scalars, a lane of all ones or zeros for vectors.
template <class D> using MaskOf = std::conditional_t<widthOf<D> == 1, bool, IntOf<D>>;

template <class D> TOLVARINE_INLINE D splat(double v) noexcept { return D{} + v; }

template <class D> TOLVARINE_INLINE UIntOf<D> splatBits(std::uint64_t v) noexcept { return UIntOf<D>{} + v; }

// (Vectors are reinterpreted with the compilers' vector casts: std::bit_cast of
// a vector trips GCC 12's undefined-behaviour sanitizer, wrongly.)
template <class V, class From> TOLVARINE_INLINE V reinterpret(From v) noexcept
{
    if constexpr (std::is_scalar_v<From>)
        return std::bit_cast<V>(v);
    else
        return (V)v;
}

template <class D> TOLVARINE_INLINE UIntOf<D> bits(D v) noexcept { return reinterpret<UIntOf<D>>(v); }

template <class D> TOLVARINE_INLINE D fromBits(UIntOf<D> v) noexcept { return reinterpret<D>(v); }

// a where the mask is set, b elsewhere.
template <class D> TOLVARINE_INLINE D select(MaskOf<D> m, D a, D b) noexcept { return m ? a : b; }

// |v|, by clearing the sign bit (NaN payloads kept).
template <class D> TOLVARINE_INLINE D abs(D v) noexcept
{
    return fromBits<D>(bits(v) & splatBits<D>(0x7fffffffffffffff));
}

// Lane by lane the value with the larger bits: for values with the sign bit
// clear (magnitudes) the larger value, with NaN above infinity above the rest.
template <class D> TOLVARINE_INLINE D largerBits(D a, D b) noexcept
{
    return reinterpret<IntOf<D>>(a) > reinterpret<IntOf<D>>(b) ? a : b;
}

// A mask's halves or'ed (or and'ed) down to two lanes.
template <bool orHalves, class M> TOLVARINE_INLINE M combine(M a, M b) noexcept
{
    if constexpr (orHalves)
        return a | b;
    else
        return a & b;
}

template <bool orHalves, class M> TOLVARINE_INLINE auto halve(M m) noexcept
{
    constexpr int n = sizeof(M) / 8;
    if constexpr (n == 2)
        return m;
    else if constexpr (n == 4)
        return combine<orHalves>(__builtin_shufflevector(m, m, 0, 1), __builtin_shufflevector(m, m, 2, 3));
    else
        return halve<orHalves>(
            combine<orHalves>(__builtin_shufflevector(m, m, 0, 1, 2, 3), __builtin_shufflevector(m, m, 4, 5, 6, 7)));
}

// Whether any (all) lanes of a mask are set. On x86-64 the last two lanes'
// sign bits are read with one instruction (SSE2, present on every x86-64).
template <class D> TOLVARINE_INLINE bool any(MaskOf<D> m) noexcept
{
    if constexpr (widthOf<D> == 1)
        return m;
    else
    {
        const auto two = halve<true>(m);
#if defined(__x86_64__)
        return __builtin_ia32_movmskpd((D2)two) != 0;
#else
        return (two[0] | two[1]) != 0;
#endif
    }
}

template <class D> TOLVARINE_INLINE bool all(MaskOf<D> m) noexcept
{
    if constexpr (widthOf<D> == 1)
        return m;
    else
    {
        const auto two = halve<false>(m);
#if defined(__x86_64__)
        return __builtin_ia32_movmskpd((D2)two) == 3;
#else
        return (two[0] & two[1]) != 0;
#endif
    }
}

// The largest magnitude of all lanes (NaN above infinity above the rest),
// halves onto halves.
template <class D> TOLVARINE_INLINE double largest(D magnitudes) noexcept
{
    constexpr int n = widthOf<D>;
    if constexpr (n == 1)
        return magnitudes;
    else if constexpr (n == 2)
        return largerBits(magnitudes, __builtin_shufflevector(magnitudes, magnitudes, 1, 0))[0];
    else if constexpr (n == 4)
        return largest(largerBits(__builtin_shufflevector(magnitudes, magnitudes, 0, 1),
                                  __builtin_shufflevector(magnitudes, magnitudes, 2, 3)));
    else
        return largest(largerBits(__builtin_shufflevector(magnitudes, magnitudes, 0, 1, 2, 3),
                                  __builtin_shufflevector(magnitudes, magnitudes, 4, 5, 6, 7)));
}

// table[index] in each lane.
template <class D> TOLVARINE_INLINE D lookup(const double* table, UIntOf<D> index) noexcept
{
    if constexpr (widthOf<D> == 1)
        return table[index];
    else
    {
        D out;
        for (int i = 0; i < widthOf<D>; ++i)
            out[i] = table[index[i]];
        return out;
    }
}

// f of each lane, for a scalar function f (compiled out of line: its argument
// is passed alike whatever instruction set the caller is compiled for).
template <class D> TOLVARINE_INLINE D eachLane(D x, double (*f)(double) noexcept) noexcept
{
    if constexpr (widthOf<D> == 1)
        return f(x);
    else
    {
        for (int l = 0; l < widthOf<D>; ++l)
            x[l] = f(x[l]);
        return x;
    }
}

// Consecutive doubles, from memory aligned to the lane type's size (the block
// form's buffers are aligned to 64 bytes).
template <class D> TOLVARINE_INLINE D load(const double* p) noexcept
{
    return *static_cast<const D*>(__builtin_assume_aligned(p, sizeof(D)));
}

template <class D> TOLVARINE_INLINE void store(double* p, D v) noexcept
{
    *static_cast<D*>(__builtin_assume_aligned(p, sizeof(D))) = v;
}

// The host's samples (float or double, any alignment) as doubles, and back,
// each rounded once as a static_cast would.
template <class D, class Sample> TOLVARINE_INLINE D loadSamples(const Sample* p) noexcept
{
    if constexpr (std::is_same_v<Sample, double>)
    {
        D v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }
    else
    {
        typename Types<widthOf<D>>::Floats f;
        __builtin_memcpy(&f, p, sizeof f);
        return __builtin_convertvector(f, D);
    }
}

template <class D, class Sample> TOLVARINE_INLINE void storeSamples(Sample* p, D v) noexcept
{
    if constexpr (std::is_same_v<Sample, double>)
        __builtin_memcpy(p, &v, sizeof v);
    else
    {
        const auto f = __builtin_convertvector(v, typename Types<widthOf<D>>::Floats);
        __builtin_memcpy(p, &f, sizeof f);
    }
}
} // namespace lanes
