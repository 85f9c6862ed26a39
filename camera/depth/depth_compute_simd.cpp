// Vectorised phase-to-depth arithmetic, compiled once per instruction set and dispatched at
// run time. Every output equals the reference loop's bit for bit.
#include <cstddef>
#include <cstdint>

#include "camera/depth/depth_compute.h"
#include "camera/depth/depth_formula.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "camera/depth/depth_compute_simd.cpp"
// One build per instruction set the exhaustive test covers; AVX3 code serves the later AVX-512
// CPUs too.
#define HWY_DISABLED_TARGETS \
    (HWY_SSSE3 | HWY_AVX3_DL | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Quorvex {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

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

#if HWY_TARGET != HWY_SCALAR

using WordTag = hn::ScalableTag<int16_t>;
using IntTag = hn::Repartition<int32_t, WordTag>;
using FloatTag = hn::Repartition<float, WordTag>;
using DoubleTag = hn::Repartition<double, WordTag>;

// Lower (half 0) or upper (half 1) half of v, as a vector of tag dh.
template <class DH, class V>
HWY_INLINE hn::Vec<DH> halfOf(DH dh, V v, size_t half) {
    return half == 0 ? hn::LowerHalf(dh, v) : hn::UpperHalf(dh, v);
}

// atan2(q, i) of integers below 2^15 in magnitude, split as octants * pi/4 + atan(num / den)
// with |num / den| <= 0.4143, just above tan(pi/8), and den >= 1; all three exact integers.
struct ReducedAngle {
    hn::Vec<IntTag> num, den, octants;
};

HWY_INLINE ReducedAngle reduceAngle(hn::Vec<IntTag> q, hn::Vec<IntTag> i) {
    const IntTag di;
    const auto y = hn::Abs(q), x = hn::Abs(i);
    // First quadrant: atan(y/x) below pi/8, pi/4 + atan((y-x)/(y+x)) up to 3pi/8, and
    // pi/2 - atan(x/y) above. The thresholds tan(pi/8) and tan(3pi/8), rounded to 2^-14 and
    // compared exactly, only need to keep the reduced ratio within the interval above.
    const auto scaledY = hn::ShiftLeft<14>(y);
    const auto middle = hn::Gt(scaledY, hn::Mul(x, hn::Set(di, 6786)));
    const auto steep = hn::Gt(scaledY, hn::Mul(x, hn::Set(di, 39554)));
    auto num = hn::IfThenElse(steep, hn::Neg(x), hn::IfThenElse(middle, hn::Sub(y, x), y));
    const auto den = hn::IfThenElse(steep, y, hn::IfThenElse(middle, hn::Add(y, x), x));
    // steep implies middle, and a true lane is -1: octants 0, 1 or 2.
    auto octants = hn::Neg(hn::Add(hn::VecFromMask(di, middle), hn::VecFromMask(di, steep)));
    // Left half plane: pi - angle. Lower half plane: -angle (atan2(0, i) is 0 or pi).
    const auto left = hn::Lt(i, hn::Zero(di));
    num = hn::IfThenElse(left, hn::Neg(num), num);
    octants = hn::IfThenElse(left, hn::Sub(hn::Set(di, 4), octants), octants);
    const auto below = hn::Lt(q, hn::Zero(di));
    num = hn::IfThenElse(below, hn::Neg(num), num);
    octants = hn::IfThenElse(below, hn::Neg(octants), octants);
    // den is 0 only for q = i = 0, where num is 0 and atan2 gives 0.
    return {num, hn::Max(den, hn::Set(di, 1)), octants};
}

// octants * pi/4 + atan(num / den) in double for |num / den| <= 0.4143, as t + t^3 P(t^2)
// where P, of degree 8, interpolates (atan(t) - t) / t^3 at Chebyshev nodes.
//
// Error bound: num and den are exact and t = num / den is rounded once (relative error 2^-53).
// t^3 P(t^2) is within 2^-47.69 of atan(t) - t relative to atan(t), coefficient rounding
// included; evaluating it adds under 2^-52 as it is at most 6% of t. Adding octants * pi/4
// (at least twice |atan(t)| when not 0) adds the constant's and the sum's roundings, 2^-53
// each. So the result is within 2^-47.5 of atan2 relative, under 48 double ulps, with or
// without fused multiply-add (measured over all pairs of the domain: 27.2 ulps at most).
HWY_INLINE hn::Vec<DoubleTag> angleOf(hn::Vec<DoubleTag> num, hn::Vec<DoubleTag> den,
                                      hn::Vec<DoubleTag> octants) {
    const DoubleTag d;
    const auto t = hn::Div(num, den);
    const auto u = hn::Mul(t, t);
    // Estrin's scheme: short dependency chains, so that neighbouring vectors overlap.
    const auto u2 = hn::Mul(u, u);
    const auto u4 = hn::Mul(u2, u2);
    const auto p01 =
        hn::MulAdd(hn::Set(d, 0.19999999997718826), u, hn::Set(d, -0.33333333333330917));
    const auto p23 =
        hn::MulAdd(hn::Set(d, 0.11111089607586865), u, hn::Set(d, -0.1428571392957232));
    const auto p45 =
        hn::MulAdd(hn::Set(d, 0.07681030866520958), u, hn::Set(d, -0.09090254900583579));
    const auto p67 =
        hn::MulAdd(hn::Set(d, 0.051684188643544904), u, hn::Set(d, -0.06550799909154226));
    const auto p68 = hn::MulAdd(hn::Set(d, -0.02722637470397208), u2, p67);
    const auto p48 = hn::MulAdd(p68, u2, p45);
    const auto p03 = hn::MulAdd(p23, u2, p01);
    const auto p = hn::MulAdd(p48, u4, p03);
    const auto atanT = hn::MulAdd(hn::Mul(t, u), p, t);
    return hn::MulAdd(octants, hn::Set(d, 0.7853981633974483), atanT);
}

// True in lanes whose double lies near the midpoint between two floats: there angleOf (within
// 48 ulps of the true angle) and the C library's atan2 (within 1 or 2) may round to different
// floats. Elsewhere both round alike. The margin of 1024 double ulps is far wider than the two
// error bounds, yet flags only 54 of the 16.8 million angles a frame can hold.
HWY_INLINE hn::Mask<DoubleTag> nearFloatMidpoint(hn::Vec<DoubleTag> value) {
    const DoubleTag d;
    const hn::RebindToSigned<DoubleTag> di;
    constexpr int64_t kMargin = 1024;
    constexpr int64_t kDroppedBits = (int64_t{1} << 29) - 1;  // below float precision
    constexpr int64_t kHalf = int64_t{1} << 28;
    // The low bits of the difference are the difference of the low bits, modulo 2^29.
    const auto offset = hn::And(hn::Sub(hn::BitCast(di, value), hn::Set(di, kHalf - kMargin)),
                                hn::Set(di, kDroppedBits));
    return hn::RebindMask(d, hn::Lt(offset, hn::Set(di, 2 * kMargin + 1)));
}

// Depth and amplitude of the pixels of one WordTag vector from first on. Q and I are computed
// at full width in 16 bits, then the halves are widened to 32 bits (amplitude, angle
// reduction) and to double (the angle) and narrowed back to float for the stores.
HWY_INLINE void computeVector(const PhaseImages &phases, float *depth, float *amplitude,
                              size_t first, const DepthConstants &c, int bitShift) {
    const hn::RebindToUnsigned<WordTag> dw;
    const hn::Half<WordTag> dwh;
    const IntTag di;
    const hn::Half<IntTag> dih;
    const FloatTag df;
    const hn::Half<FloatTag> dfh;
    const DoubleTag d;
    const auto words = [&](int k) {
        return reinterpret_cast<const uint16_t *>(phases.phase[k]) + first;
    };
    const auto s0 = convertSamples(dw, words(0), bitShift);
    const auto s1 = convertSamples(dw, words(1), bitShift);
    const auto s2 = convertSamples(dw, words(2), bitShift);
    const auto s3 = convertSamples(dw, words(3), bitShift);
    // The differences stay within 16 bits; their squares' sum within 31.
    const auto qw = c.quarterShifted ? hn::Sub(s1, s3) : hn::Sub(s2, s0);
    const auto iw = c.quarterShifted ? hn::Sub(s2, s0) : hn::Sub(s3, s1);
#pragma GCC unroll 2
    for (size_t half = 0; half < 2; ++half) {
        const size_t p = first + half * hn::Lanes(df);
        const auto q = hn::PromoteTo(di, halfOf(dwh, qw, half));
        const auto i = hn::PromoteTo(di, halfOf(dwh, iw, half));
        // Q and I are multiples of 16, so Q^2 + I^2 = 256 m with m < 2^23, exact in float, and
        // its float square root equals the double one rounded to float. They could differ only
        // if the double root landed on a midpoint between floats; but a midpoint x in [2^e,
        // 2^(e+1)) has x^2 at least 2^(2e-48) from any integer, so x lies at least 2^(e-50),
        // four double ulps, from every root of an integer.
        const auto squares = hn::ConvertTo(df, hn::Add(hn::Mul(i, i), hn::Mul(q, q)));
        hn::StoreU(hn::Mul(hn::Sqrt(squares), hn::Set(df, 0.5f)), df, amplitude + p);

        const ReducedAngle r = reduceAngle(q, i);
        hn::Vec<DoubleTag> angles[2];
        for (size_t quarter = 0; quarter < 2; ++quarter) {
            angles[quarter] = angleOf(hn::PromoteTo(d, halfOf(dih, r.num, quarter)),
                                      hn::PromoteTo(d, halfOf(dih, r.den, quarter)),
                                      hn::PromoteTo(d, halfOf(dih, r.octants, quarter)));
        }
        auto phase = hn::Combine(df, hn::DemoteTo(dfh, angles[1]), hn::DemoteTo(dfh, angles[0]));
        phase = hn::IfThenElse(hn::Lt(phase, hn::Zero(df)), hn::Add(phase, hn::Set(df, c.twoPi)),
                               phase);
        hn::StoreU(hn::Mul(phase, hn::Set(df, c.scale)), df, depth + p);
        const auto unsure = hn::Or(nearFloatMidpoint(angles[0]), nearFloatMidpoint(angles[1]));
        if (HWY_UNLIKELY(!hn::AllFalse(d, unsure))) {
            computeDepthPixels(phases, depth, amplitude, p, p + hn::Lanes(df), c,
                               static_cast<uint8_t>(bitShift));
        }
    }
}

void ComputeDepthVector(const PhaseImages &phases, float *depth, float *amplitude,
                        int pixelCount, const DepthParams &params) {
    const DepthConstants c = depthConstants(params);
    const size_t lanes = hn::Lanes(WordTag());
    const size_t n = pixelCount > 0 ? static_cast<size_t>(pixelCount) : 0;
    size_t p = 0;
    for (; p + lanes <= n; p += lanes) computeVector(phases, depth, amplitude, p, c, params.bitShift);
    computeDepthPixels(phases, depth, amplitude, p, n, c, params.bitShift);
}

#else  // one lane: the reference loop serves it

void ComputeDepthVector(const PhaseImages &phases, float *depth, float *amplitude,
                        int pixelCount, const DepthParams &params) {
    if (pixelCount <= 0) return;
    computeDepthPixels(phases, depth, amplitude, 0, static_cast<size_t>(pixelCount),
                       depthConstants(params), params.bitShift);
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

void computeDepth(const PhaseImages &phases, float *depth, float *amplitude, int pixelCount,
                  const DepthParams &params) {
    HWY_DYNAMIC_DISPATCH(ComputeDepthVector)(phases, depth, amplitude, pixelCount, params);
}

std::vector<int64_t> depthTargets() { return hwy::SupportedAndGeneratedTargets(); }

const char *depthTargetName() { return HWY_DYNAMIC_DISPATCH(TargetName)(); }

}  // namespace Quorvex
#endif
