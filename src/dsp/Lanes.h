#pragma once

// Lanes of doubles: the signal path's arithmetic written once, for one value
// (plain double) or for several side by side (a vector of 2, 4 or 8 doubles).
//
// Each lane of a vector operation is the same IEEE-754 operation as the scalar
// one, rounded once, and nothing is ever fused into a multiply-add (the build
// passes -ffp-contract=off): a function written over these types gives the same
// bits for a value whether it runs alone or in any lane of any width, on any
// processor. The vectors are the compiler's generic vector types (GCC and
// Clang), which become SSE2, AVX2 or AVX-512 code on x86-64 and NEON on ARM.
#include <bit>
#include <cstdint>
#include <type_traits>

// The lane functions are always inlined, so that each caller compiled for a
// wider instruction set (see CDSPBlock.cpp) gets them in that instruction set.
#if defined(__GNUC__)
#define TOLVARINE_INLINE inline __attribute__((always_inline))
#else
#define TOLVARINE_INLINE inline
#endif

namespace lanes
{
// (Spelled out per width: the compilers take no vector size from a template
// argument.)
using D2 = double __attribute__((vector_size(16)));
using D4 = double __attribute__((vector_size(32)));
using D8 = double __attribute__((vector_size(64)));

template <int N> struct IntLanes;
template <> struct IntLanes<2>
{
    using Int = std::int64_t __attribute__((vector_size(16)));
    using UInt = std::uint64_t __attribute__((vector_size(16)));
    using Floats = float __attribute__((vector_size(8)));
};
template <> struct IntLanes<4>
{
    using Int = std::int64_t __attribute__((vector_size(32)));
    using UInt = std::uint64_t __attribute__((vector_size(32)));
    using Floats = float __attribute__((vector_size(16)));
};
template <> struct IntLanes<8>
{
    using Int = std::int64_t __attribute__((vector_size(64)));
    using UInt = std::uint64_t __attribute__((vector_size(64)));
    using Floats = float __attribute__((vector_size(32)));
};

// Width and integer types of a lane type. Bits are handled as unsigned numbers
// (wrapping, never overflowing); signed ones are for arithmetic shifts.
template <class D> struct Traits
{
    static constexpr int width = sizeof(D) / sizeof(double);
    using Int = typename IntLanes<width>::Int;
    using UInt = typename IntLanes<width>::UInt;
};
template <> struct Traits<double>
{
    static constexpr int width = 1;
    using Int = std::int64_t;
    using UInt = std::uint64_t;
};
template <class D> using IntOf = typename Traits<D>::Int;
template <class D> using UIntOf = typename Traits<D>::UInt;
template <class D> inline constexpr int widthOf = Traits<D>::width;

// A lane type filled with one value.
template <class D> TOLVARINE_INLINE D splat(double v) noexcept
{
    if constexpr (widthOf<D> == 1)
        return v;
    else
        return D{} + v;
}
template <class D> TOLVARINE_INLINE UIntOf<D> splatBits(std::uint64_t v) noexcept
{
    if constexpr (widthOf<D> == 1)
        return v;
    else
        return UIntOf<D>{} + v;
}

// The bits of each lane, and back.
template <class D> TOLVARINE_INLINE UIntOf<D> bits(D v) noexcept
{
    if constexpr (widthOf<D> == 1)
        return std::bit_cast<std::uint64_t>(v);
    else
        return (UIntOf<D>)v;
}
template <class D> TOLVARINE_INLINE D fromBits(UIntOf<D> v) noexcept
{
    if constexpr (widthOf<D> == 1)
        return std::bit_cast<double>(v);
    else
        return (D)v;
}

// The same bits as signed numbers (two's complement), and back.
template <class D> TOLVARINE_INLINE IntOf<D> toSigned(UIntOf<D> v) noexcept
{
    return (IntOf<D>)v;
}
template <class D> TOLVARINE_INLINE UIntOf<D> toUnsigned(IntOf<D> v) noexcept
{
    return (UIntOf<D>)v;
}

// Masks: a comparison of scalars is a bool, of vectors a lane of all ones (true)
// or zeros. select(mask, a, b) takes a where the mask is set, b elsewhere.
template <class D> using MaskOf = std::conditional_t<widthOf<D> == 1, bool, IntOf<D>>;

template <class D> TOLVARINE_INLINE D select(MaskOf<D> m, D a, D b) noexcept
{
    return m ? a : b;
}

// Whether any or all lanes of a mask are set: halves folded onto each other.
template <class U> TOLVARINE_INLINE std::uint64_t foldedOr(U m) noexcept
{
    constexpr int n = sizeof(U) / sizeof(std::uint64_t);
#if defined(__clang__)
    if constexpr (n == 8)
        m |= __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3);
    if constexpr (n == 8)
        m |= __builtin_shufflevector(m, m, 2, 3, 0, 1, 6, 7, 4, 5);
    else if constexpr (n == 4)
        m |= __builtin_shufflevector(m, m, 2, 3, 0, 1);
    if constexpr (n == 8)
        m |= __builtin_shufflevector(m, m, 1, 0, 3, 2, 5, 4, 7, 6);
    else if constexpr (n == 4)
        m |= __builtin_shufflevector(m, m, 1, 0, 3, 2);
    else
        m |= __builtin_shufflevector(m, m, 1, 0);
#else
    if constexpr (n == 8)
        m |= __builtin_shuffle(m, U{4, 5, 6, 7, 0, 1, 2, 3});
    if constexpr (n == 8)
        m |= __builtin_shuffle(m, U{2, 3, 0, 1, 6, 7, 4, 5});
    else if constexpr (n == 4)
        m |= __builtin_shuffle(m, U{2, 3, 0, 1});
    if constexpr (n == 8)
        m |= __builtin_shuffle(m, U{1, 0, 3, 2, 5, 4, 7, 6});
    else if constexpr (n == 4)
        m |= __builtin_shuffle(m, U{1, 0, 3, 2});
    else
        m |= __builtin_shuffle(m, U{1, 0});
#endif
    return m[0];
}

template <class D> TOLVARINE_INLINE bool any(MaskOf<D> m) noexcept
{
    if constexpr (widthOf<D> == 1)
        return m;
    else
        return foldedOr((UIntOf<D>)m) != 0;
}

template <class D> TOLVARINE_INLINE bool all(MaskOf<D> m) noexcept
{
    if constexpr (widthOf<D> == 1)
        return m;
    else
        return foldedOr(~(UIntOf<D>)m) == 0;
}

// The largest of the lanes' bits: for values with the sign bit clear (such as
// magnitudes), the bits of the largest value, NaN above infinity above the rest.
template <class D> TOLVARINE_INLINE std::uint64_t largestBits(D v) noexcept
{
    if constexpr (widthOf<D> == 1)
        return bits(v);
    else
    {
        using I = IntOf<D>;
        I m = (I)v;
        const auto fold = [](I a, I b) { return a > b ? a : b; };
#if defined(__clang__)
        if constexpr (widthOf<D> == 8)
            m = fold(m, __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3));
        if constexpr (widthOf<D> == 8)
            m = fold(m, __builtin_shufflevector(m, m, 2, 3, 0, 1, 6, 7, 4, 5));
        else if constexpr (widthOf<D> == 4)
            m = fold(m, __builtin_shufflevector(m, m, 2, 3, 0, 1));
        if constexpr (widthOf<D> == 8)
            m = fold(m, __builtin_shufflevector(m, m, 1, 0, 3, 2, 5, 4, 7, 6));
        else if constexpr (widthOf<D> == 4)
            m = fold(m, __builtin_shufflevector(m, m, 1, 0, 3, 2));
        else
            m = fold(m, __builtin_shufflevector(m, m, 1, 0));
#else
        if constexpr (widthOf<D> == 8)
            m = fold(m, __builtin_shuffle(m, I{4, 5, 6, 7, 0, 1, 2, 3}));
        if constexpr (widthOf<D> == 8)
            m = fold(m, __builtin_shuffle(m, I{2, 3, 0, 1, 6, 7, 4, 5}));
        else if constexpr (widthOf<D> == 4)
            m = fold(m, __builtin_shuffle(m, I{2, 3, 0, 1}));
        if constexpr (widthOf<D> == 8)
            m = fold(m, __builtin_shuffle(m, I{1, 0, 3, 2, 5, 4, 7, 6}));
        else if constexpr (widthOf<D> == 4)
            m = fold(m, __builtin_shuffle(m, I{1, 0, 3, 2}));
        else
            m = fold(m, __builtin_shuffle(m, I{1, 0}));
#endif
        return static_cast<std::uint64_t>(m[0]);
    }
}

// |v|, by clearing the sign bit (as std::fabs does, NaN payloads kept).
template <class D> TOLVARINE_INLINE D abs(D v) noexcept
{
    return fromBits<D>(bits(v) & splatBits<D>(0x7fffffffffffffff));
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

// Loads and stores of consecutive doubles, from memory aligned to the lane
// type's size (the block form's buffers are aligned to 64 bytes).
template <class D> TOLVARINE_INLINE D load(const double* p) noexcept
{
    if constexpr (widthOf<D> == 1)
        return *p;
    else
        return *reinterpret_cast<const D*>(__builtin_assume_aligned(p, sizeof(D)));
}
template <class D> TOLVARINE_INLINE void store(double* p, D v) noexcept
{
    if constexpr (widthOf<D> == 1)
        *p = v;
    else
        *reinterpret_cast<D*>(__builtin_assume_aligned(p, sizeof(D))) = v;
}
// Samples of the host's buffers (float or double, any alignment) as doubles,
// and back, each rounded once as a static_cast would.
template <class D, class Sample> TOLVARINE_INLINE D loadSamples(const Sample* p) noexcept
{
    if constexpr (widthOf<D> == 1)
        return static_cast<double>(*p);
    else if constexpr (std::is_same_v<Sample, double>)
    {
        D v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }
    else
    {
        typename IntLanes<widthOf<D>>::Floats f;
        __builtin_memcpy(&f, p, sizeof f);
        return __builtin_convertvector(f, D);
    }
}

template <class D, class Sample> TOLVARINE_INLINE void storeSamples(Sample* p, D v) noexcept
{
    if constexpr (widthOf<D> == 1)
        *p = static_cast<Sample>(v);
    else if constexpr (std::is_same_v<Sample, double>)
        __builtin_memcpy(p, &v, sizeof v);
    else
    {
        const auto f = __builtin_convertvector(v, typename IntLanes<widthOf<D>>::Floats);
        __builtin_memcpy(p, &f, sizeof f);
    }
}
} // namespace lanes
