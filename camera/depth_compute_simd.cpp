// Vectorised phase-to-depth arithmetic, compiled once per instruction set and dispatched at
// run time. Every output equals the reference loop's bit for bit.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "camera/depth_compute.h"
#include "camera/depth_formula.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "camera/depth_compute_simd.cpp"
// One build per ISA Sleef has an atan2 for; AVX3 code serves the later AVX-512 CPUs too.
#define HWY_DISABLED_TARGETS \
    (HWY_SSSE3 | HWY_AVX3_DL | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

// Sleef's 3.5-ulp double atan2. Declared here rather than through sleef.h, which hides each
// variant unless the whole file is compiled for its instruction set.
#ifndef QUORVEX_SLEEF_DECLARED
#define QUORVEX_SLEEF_DECLARED
#if HWY_ARCH_X86
#include <immintrin.h>
#elif HWY_ARCH_ARM_A64
#include <arm_neon.h>
#endif
extern "C" {
#if HWY_ARCH_X86
__m128d Sleef_atan2d2_u35sse4(__m128d y, __m128d x);
__m256d Sleef_atan2d4_u35avx2(__m256d y, __m256d x);
__m512d Sleef_atan2d8_u35avx512f(__m512d y, __m512d x);
#elif HWY_ARCH_ARM_A64
float64x2_t Sleef_atan2d2_u35advsimd(float64x2_t y, float64x2_t x);
#endif
}
#endif

HWY_BEFORE_NAMESPACE();
namespace Quorvex {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#undef QUORVEX_SLEEF_ATAN2
#if HWY_TARGET == HWY_AVX3
#define QUORVEX_SLEEF_ATAN2 Sleef_atan2d8_u35avx512f
#elif HWY_TARGET == HWY_AVX2
#define QUORVEX_SLEEF_ATAN2 Sleef_atan2d4_u35avx2
#elif HWY_TARGET == HWY_SSE4
#define QUORVEX_SLEEF_ATAN2 Sleef_atan2d2_u35sse4
#elif HWY_TARGET == HWY_NEON && HWY_ARCH_ARM_A64
#define QUORVEX_SLEEF_ATAN2 Sleef_atan2d2_u35advsimd
#endif

using DoubleTag = hn::ScalableTag<double>;

// Converted samples of the words a vector of tag d holds.
template <class D>
hn::Vec<hn::RebindToSigned<D>> convertSamples(D d, const uint16_t *words, int bitShift) {
    const hn::RebindToSigned<D> ds;
    const auto v = hn::BitCast(ds, hn::ShiftRightSame(hn::LoadU(d, words), bitShift));
    return hn::ShiftRight<1>(hn::ShiftLeft<5>(v));
}

// Converts count words from source into target; count is at least one vector's lanes.
HWY_INLINE void convertRun(const uint16_t *source, int16_t *target, size_t count, int bitShift) {
    const hn::ScalableTag<uint16_t> d;
    const hn::RebindToSigned<decltype(d)> ds;
    const size_t lanes = hn::Lanes(d);
    for (size_t j = 0; j + lanes <= count; j += lanes) {
        hn::StoreU(convertSamples(d, source + j, bitShift), ds, target + j);
    }
    if (count % lanes != 0) {
        // The last whole vector overlaps the previous one: same values, written twice.
        hn::StoreU(convertSamples(d, source + count - lanes, bitShift), ds, target + count - lanes);
    }
}

void ConvertRawVector(const uint8_t *group, int16_t *raw, int width, int height, uint8_t bitShift) {
    if (width < static_cast<int>(hn::Lanes(hn::ScalableTag<uint16_t>()))) {
        convertRawReference(group, raw, width, height, bitShift);
        return;
    }
    const auto *words = reinterpret_cast<const uint16_t *>(group);
    const size_t pixelCount = static_cast<size_t>(width) * height;
    for (int r = 0; r < height; ++r) {
        for (int k = 0; k < 4; ++k) {
            convertRun(words + k * pixelCount + static_cast<size_t>(r) * width,
                       raw + (static_cast<size_t>(4) * r + k) * width, width, bitShift);
        }
    }
}

#ifdef QUORVEX_SLEEF_ATAN2

// True in lanes whose double lies near the midpoint between two floats: there Sleef's atan2
// (within 3.5 ulps of the true angle) and the C library's (within 1) may round to different
// floats. Elsewhere both round alike. The margin of 1024 double ulps is far wider than the two
// error bounds, yet flags only 54 of the 16.8 million angles a frame can hold.
HWY_INLINE hn::Mask<DoubleTag> nearFloatMidpoint(hn::Vec<DoubleTag> value) {
    const DoubleTag d;
    const hn::RebindToSigned<DoubleTag> di;
    constexpr int64_t kMargin = 1024;
    constexpr int64_t kDroppedBits = (int64_t{1} << 29) - 1;  // below float precision
    constexpr int64_t kHalf = int64_t{1} << 28;
    const auto dropped = hn::And(hn::BitCast(di, value), hn::Set(di, kDroppedBits));
    const auto offset =
        hn::And(hn::Sub(dropped, hn::Set(di, kHalf - kMargin)), hn::Set(di, kDroppedBits));
    return hn::RebindMask(d, hn::Lt(offset, hn::Set(di, 2 * kMargin + 1)));
}

// Pixels per pass of the depth kernel: a multiple of every target's lane count, small enough
// for the stack.
constexpr size_t kBlock = 256;

// Depth and amplitude of count pixels from first on (count a multiple of the lane count), in
// three passes so that the atan2 calls run back to back, free of the surrounding arithmetic.
HWY_INLINE void computeBlock(const uint8_t *group, float *depth, float *amplitude, size_t n,
                             size_t first, size_t count, const DepthConstants &c, int bitShift) {
    const DoubleTag d;
    const hn::Rebind<uint16_t, DoubleTag> dw;
    const hn::Rebind<int32_t, DoubleTag> di;
    const hn::Rebind<float, DoubleTag> df;
    const size_t lanes = hn::Lanes(d);
    const auto *words = reinterpret_cast<const uint16_t *>(group) + first;
    HWY_ALIGN double q[kBlock];
    HWY_ALIGN double i[kBlock];
    HWY_ALIGN double angles[kBlock];
    for (size_t j = 0; j < count; j += lanes) {
        const auto s0 = convertSamples(dw, words + j, bitShift);
        const auto s1 = convertSamples(dw, words + n + j, bitShift);
        const auto s2 = convertSamples(dw, words + 2 * n + j, bitShift);
        const auto s3 = convertSamples(dw, words + 3 * n + j, bitShift);
        // The differences stay within 16 bits; their squares' sum within 31.
        const auto qj = hn::PromoteTo(di, c.quarterShifted ? hn::Sub(s1, s3) : hn::Sub(s2, s0));
        const auto ij = hn::PromoteTo(di, c.quarterShifted ? hn::Sub(s2, s0) : hn::Sub(s3, s1));
        hn::Store(hn::PromoteTo(d, qj), d, q + j);
        hn::Store(hn::PromoteTo(d, ij), d, i + j);
        // Q and I are multiples of 16, so Q^2 + I^2 = 256 m with m < 2^23, exact in float, and
        // its float square root equals the double one rounded to float. They could differ only
        // if the double root landed on a midpoint between floats; but a midpoint x in [2^e,
        // 2^(e+1)) has x^2 at least 2^(2e-48) from any integer, so x lies at least 2^(e-50),
        // four double ulps, from every root of an integer.
        const auto squares = hn::ConvertTo(df, hn::Add(hn::Mul(ij, ij), hn::Mul(qj, qj)));
        hn::StoreU(hn::Mul(hn::Sqrt(squares), hn::Set(df, 0.5f)), df, amplitude + first + j);
    }
    for (size_t j = 0; j < count; j += lanes) {
        hn::Store(
            hn::Vec<DoubleTag>{QUORVEX_SLEEF_ATAN2(hn::Load(d, q + j).raw, hn::Load(d, i + j).raw)},
            d, angles + j);
    }
    for (size_t j = 0; j < count; j += lanes) {
        const auto angle = hn::Load(d, angles + j);
        auto phase = hn::DemoteTo(df, angle);
        phase = hn::IfThenElse(hn::Lt(phase, hn::Zero(df)), hn::Add(phase, hn::Set(df, c.twoPi)),
                               phase);
        hn::StoreU(hn::Mul(phase, hn::Set(df, c.scale)), df, depth + first + j);
        if (HWY_UNLIKELY(!hn::AllFalse(d, nearFloatMidpoint(angle)))) {
            const size_t p = first + j;
            computeDepthPixels(group, depth, amplitude, n, p, p + lanes, c,
                               static_cast<uint8_t>(bitShift));
        }
    }
}

void ComputeDepthVector(const uint8_t *group, float *depth, float *amplitude, int pixelCount,
                        const DepthParams &params) {
    const DepthConstants c = depthConstants(params);
    const size_t lanes = hn::Lanes(DoubleTag());
    const size_t n = pixelCount > 0 ? static_cast<size_t>(pixelCount) : 0;
    size_t p = 0;
    while (n - p >= lanes) {
        const size_t count = std::min(kBlock, (n - p) / lanes * lanes);
        computeBlock(group, depth, amplitude, n, p, count, c, params.bitShift);
        p += count;
    }
    computeDepthPixels(group, depth, amplitude, n, p, n, c, params.bitShift);
}

#else  // no vector atan2 for this target: the reference loop serves it

void ComputeDepthVector(const uint8_t *group, float *depth, float *amplitude, int pixelCount,
                        const DepthParams &params) {
    computeDepthReference(group, depth, amplitude, pixelCount, params);
}

#endif

const char *TargetName() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace Quorvex
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Quorvex {

HWY_EXPORT(ConvertRawVector);
HWY_EXPORT(ComputeDepthVector);
HWY_EXPORT(TargetName);

void convertRaw(const uint8_t *group, int16_t *raw, int width, int height, uint8_t bitShift) {
    HWY_DYNAMIC_DISPATCH(ConvertRawVector)(group, raw, width, height, bitShift);
}

void computeDepth(const uint8_t *group, float *depth, float *amplitude, int pixelCount,
                  const DepthParams &params) {
    HWY_DYNAMIC_DISPATCH(ComputeDepthVector)(group, depth, amplitude, pixelCount, params);
}

std::vector<int64_t> depthTargets() { return hwy::SupportedAndGeneratedTargets(); }

const char *depthTargetName() { return HWY_DYNAMIC_DISPATCH(TargetName)(); }

}  // namespace Quorvex
#endif
