/*
 * Checks the f32 functions of sim's math namespace against the double-precision standard library,
 * against required special results and against recorded bit patterns. The dense accuracy tests
 * treat a float range as a run of consecutive integers, which in_parallel hands out in chunks to
 * several threads. Each thread fills its own Worst, and these are merged once the threads are
 * joined. Worst holds two measures: the steps from the correctly rounded f32, which the tests
 * limit to 2, and the error in ulp, which is only printed. Later tests cover angle wrapping,
 * headings and saturating conversion.
 */
#include "sim/math.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

using namespace sim;

namespace {

using i64 = std::int64_t;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The sanitizer build runs the sweeps on a stride: it is tens of times slower, and the dense
// sweep of the normal build already covers every float.
#ifdef ZARVO_SANITIZE_BUILD
constexpr i64 sweep_stride = 4099;
#else
constexpr i64 sweep_stride = 1;
#endif

// Floats in order as integers: neighbouring floats differ by one, -0 and +0 meet at 0.
i64 ordered(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    // A float's bits below the sign already grow with its magnitude, so negating them for negative
    // floats gives one rising scale: 1.0f maps to 1065353216 and -1.0f to -1065353216. The result
    // is 64 bits wide because a distance such as -inf to +inf, 4278190080 steps, overflows 32
    // bits.
    return bits < 0 ? -static_cast<i64>(bits & 0x7fffffff) : bits;
}

float from_ordered(i64 k) {
    const auto magnitude = static_cast<std::uint32_t>(k < 0 ? -k : k);
    // Inverts ordered() except at zero: k = 0 gives +0, so a sweep across the origin never visits
    // -0. The special-value tests cover that input.
    return std::bit_cast<float>(k < 0 ? magnitude | 0x80000000u : magnitude);
}

i64 ulps_apart(float a, float b) {
    // Infinity lies one step beyond the largest finite float, so overflowing too early counts as
    // 1. A NaN's bits lie above infinity's, so NaN against 1.0f is over a billion steps away and
    // fails any small limit.
    const i64 d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

// |got - want| in units of the f32 spacing at `want` (subnormal spacing below the normals).
double ulp_error(float got, double want) {
    int e = 0;
    std::frexp(want, &e);
    // frexp gives want = m * 2^e with m in [0.5, 1), so the 24-bit f32 spacing there is 2^(e -
    // 24): for 1.0, e is 1 and the spacing 2^-23. Holding e at -125 or more keeps the spacing at
    // 2^-149 throughout the subnormals.
    const double ulp = std::ldexp(1.0, std::max(e, -125) - 24);
    // An infinite result, or a reference beyond the f32 range, has no useful distance in ulp.
    // Counting float steps keeps the figure finite: the largest float where infinity was due
    // scores 1.
    if (std::isinf(got) ||
        std::abs(want) > static_cast<double>(std::numeric_limits<float>::max())) {
        return static_cast<double>(ulps_apart(got, static_cast<float>(want)));
    }
    return std::abs(static_cast<double>(got) - want) / ulp;
}

// Running summary of the comparisons made by one thread, or by a whole test after merging. x and y
// are the arguments behind the largest error and stay 0 while every result is correctly rounded.
struct Worst {
    double error = 0.0;  // against the double-precision value
    i64 apart = 0;       // from the correctly rounded f32
    float x = 0.0f;
    float y = 0.0f;
    i64 count = 0;

    void add(float got, double want, float at_x, float at_y = 0.0f) {
        ++count;
        const i64 off = ulps_apart(got, static_cast<float>(want));
        if (off == 0) {
            return;  // within half an ulp; the worst error is among the others when there are any
        }
        // Updated apart from the ulp error because a NaN result makes err NaN, which loses the
        // comparison below. The failure then shows up in apart alone, and that is the value the
        // tests check.
        apart = std::max(apart, off);
        const double err = ulp_error(got, want);
        if (err > error) {
            error = err;
            x = at_x;
            y = at_y;
        }
    }
    // Combines two summaries without revisiting any values. The arguments travel together with the
    // error they belong to, and on a tie those already held stay.
    void merge(const Worst& other) {
        count += other.count;
        apart = std::max(apart, other.apart);
        if (other.error > error) {
            error = other.error;
            x = other.x;
            y = other.y;
        }
    }
};

// Runs body(begin, end, worst) over [first, last] in chunks on several threads.
Worst in_parallel(i64 first, i64 last, const std::function<void(i64, i64, Worst&)>& body) {
    // hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into one
    // thread, so the work still gets done.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    constexpr i64 chunk = 1 << 20;
    // The shared cursor gives each chunk to exactly one thread, and quicker threads simply take
    // more. With first = 0 and last = 2500000 the chunks begin at 0, 1048576 and 2097152, the
    // third cut short at 2500000. Each thread overshoots last once before it stops, which i64
    // leaves room for.
    std::atomic<i64> next{first};
    // One slot per thread, sized before the first thread starts and not resized afterwards, so the
    // references handed to body stay valid and no lock is needed.
    std::vector<Worst> worst(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // rest is captured by reference, which holds because every thread is joined before this
        // function returns.
        pool.emplace_back([&, t] {
            for (i64 begin = next.fetch_add(chunk); begin <= last; begin = next.fetch_add(chunk)) {
                body(begin, std::min(begin + chunk - 1, last), worst[t]);
            }
        });
    }
    Worst all;
    for (unsigned t = 0; t < threads; ++t) {
        // The join must come before the merge: only then has the thread finished writing worst[t].
        pool[t].join();
        all.merge(worst[t]);
    }
    return all;
}

// Every float in [lo, hi], or every sweep_stride-th one and the ends in the sanitizer build.
template <class Check>
Worst sweep(float lo, float hi, const Check& check) {
    // The work is split by index rather than by float value, so lo must not be above hi. check is
    // called from several threads at once and should write only to the Worst it is given.
    const i64 first = ordered(lo);
    const i64 last = ordered(hi);
    Worst w = in_parallel(0, (last - first) / sweep_stride, [&](i64 begin, i64 end, Worst& worst) {
        for (i64 i = begin; i <= end; ++i) {
            check(from_ordered(first + i * sweep_stride), worst);
        }
    });
    // The division above truncates, so a stride above 1 can stop short of hi; this call makes sure
    // the end is tested. With stride 1 it tests hi a second time, so the count is one more than
    // the number of floats.
    check(hi, w);
    return w;
}

Worst sweep_unary(float lo, float hi, float (*f)(float), double (*reference)(double)) {
    return sweep(lo, hi, [&](float x, Worst& worst) {
        // Each f32 is exactly representable in double, so both functions see the same argument and
        // the difference comes from the results alone.
        worst.add(f(x), reference(static_cast<double>(x)), x);
    });
}

void report(const char* what, const Worst& w, bool two_arguments = false) {
    // With no misrounded result, error and the arguments were never set, so there is no worst case
    // to print.
    if (w.apart == 0) {
        std::printf("%s: %lld values, every one correctly rounded\n", what,
                    static_cast<long long>(w.count));
        return;
    }
    std::printf("%s: %lld values, worst %.3f ulp at %.9g (%a)", what,
                static_cast<long long>(w.count), w.error, static_cast<double>(w.x),
                static_cast<double>(w.x));
    // The atan2 tests pass y as at_x and x as at_y, so the two numbers print in the order of the
    // call. The %a form gives the exact float for reproducing a case.
    if (two_arguments) {
        std::printf(", %.9g (%a)", static_cast<double>(w.y), static_cast<double>(w.y));
    }
    std::printf("; at most %lld ulp from the correctly rounded f32\n",
                static_cast<long long>(w.apart));
}

// These wrappers provide plain double functions for sweep_unary, since std::sin and its like are
// overloaded and the standard does not promise that their addresses can be taken.
double ref_sin(double x) {
    return std::sin(x);
}
double ref_cos(double x) {
    return std::cos(x);
}
double ref_exp(double x) {
    return std::exp(x);
}
double ref_asin(double x) {
    return std::asin(x);
}

// ---- accuracy sweeps ----------------------------------------------------------------------

// Sine and cosine sweep past [-8, 8] to the whole range of their quick reduction; the exact
// one beyond it is checked on a stride below.
TEST(MathSweep, SinIsWithinTwoUlpOnEveryFloatUpTo256) {
    const Worst w = sweep_unary(-256.0f, 256.0f, math::sin, ref_sin);
    report("sin [-256, 256]", w);
    // The limit applies to whole float steps from the rounded reference, not to the printed ulp
    // error, so a NaN result fails here too.
    EXPECT_LE(w.apart, 2);
}

TEST(MathSweep, CosIsWithinTwoUlpOnEveryFloatUpTo256) {
    const Worst w = sweep_unary(-256.0f, 256.0f, math::cos, ref_cos);
    report("cos [-256, 256]", w);
    EXPECT_LE(w.apart, 2);
}

TEST(MathSweep, ExpIsWithinTwoUlpOnEveryFloatUpToTwenty) {
    const Worst w = sweep_unary(-20.0f, 20.0f, math::exp, ref_exp);
    report("exp [-20, 20]", w);
    EXPECT_LE(w.apart, 2);
}

TEST(MathSweep, AsinIsWithinTwoUlpOnEveryFloatOfItsDomain) {
    const Worst w = sweep_unary(-1.0f, 1.0f, math::asin, ref_asin);
    report("asin [-1, 1]", w);
    EXPECT_LE(w.apart, 2);
}

// Large arguments go through the exact reduction: a stride over the rest of the float range,
// up to the largest finite float, whose reduction needs the deepest bits of 2/pi.
TEST(MathSweep, SinAndCosStayAccurateForLargeArguments) {
    // In the normal build this gives about a million magnitudes, each tried with both signs. The
    // stride is odd, so successive arguments keep changing their lowest mantissa bits instead of
    // repeating one pattern.
    const i64 stride = 997 * sweep_stride;
    const i64 first = ordered(256.0f);
    const i64 last = ordered(std::numeric_limits<float>::max());
    for (const bool cosine : {false, true}) {
        const Worst w =
            in_parallel(0, (last - first) / stride, [&](i64 begin, i64 end, Worst& worst) {
                for (i64 i = begin; i <= end; ++i) {
                    for (const float x :
                         {from_ordered(first + i * stride), -from_ordered(first + i * stride)}) {
                        const double dx = static_cast<double>(x);
                        worst.add(cosine ? math::cos(x) : math::sin(x),
                                  cosine ? std::cos(dx) : std::sin(dx), x);
                    }
                }
            });
        report(cosine ? "cos beyond 256" : "sin beyond 256", w);
        EXPECT_LE(w.apart, 2);
    }
}

// The rest of exp's finite range: results from the subnormals to the edge of overflow.
TEST(MathSweep, ExpStaysAccurateToUnderflowAndOverflow) {
    Worst all;
    // Both ranges reach past the finite results: exp(-104) is below half the smallest subnormal
    // and rounds to 0, while exp(89) exceeds the largest float and rounds to infinity. Returning
    // exactly those values counts as zero steps. The two summaries merge so that one limit covers
    // both.
    for (const auto& [lo, hi] : {std::pair{-104.0f, -20.0f}, std::pair{20.0f, 89.0f}}) {
        const i64 stride = 31 * sweep_stride;
        const i64 first = ordered(lo);
        const i64 last = ordered(hi);
        all.merge(in_parallel(0, (last - first) / stride, [&](i64 begin, i64 end, Worst& worst) {
            for (i64 i = begin; i <= end; ++i) {
                const float x = from_ordered(first + i * stride);
                worst.add(math::exp(x), std::exp(static_cast<double>(x)), x);
            }
        }));
    }
    report("exp [-104, -20] and [20, 89]", all);
    EXPECT_LE(all.apart, 2);
}

// A grid of both signs and magnitudes from 2^-12 to 2^12 with 64 mantissas each: every
// octant, ratios from 2^-24 to 2^24, equal magnitudes and the octant edges.
TEST(MathSweep, Atan2IsWithinTwoUlpOnAGrid) {
    std::vector<float> values;
    for (int e = -12; e <= 12; ++e) {
        for (int m = 0; m < 64; ++m) {
            // The sum and the scaling are both exact, so the grid holds precisely the intended
            // values: m = 32 and e = 1 give 3. With both signs there are 25 * 64 * 2 = 3200
            // values, or 10240000 pairs in the normal build.
            const float v = std::ldexp(1.0f + static_cast<float>(m) / 64.0f, e);
            values.push_back(v);
            values.push_back(-v);
        }
    }
    const auto n = static_cast<i64>(values.size());
    // Values alternate between v and -v, so the odd row stride of the sanitizer build still takes
    // y with both signs. It keeps 53 of the 3200 rows and runs every x in each of them.
    const i64 row_stride = sweep_stride == 1 ? 1 : 61;
    const Worst w = in_parallel(0, (n - 1) / row_stride, [&](i64 begin, i64 end, Worst& worst) {
        for (i64 i = begin; i <= end; ++i) {
            const float y = values[static_cast<std::size_t>(i * row_stride)];
            for (const float x : values) {
                worst.add(math::atan2(y, x),
                          std::atan2(static_cast<double>(y), static_cast<double>(x)), y, x);
            }
        }
    });
    report("atan2 grid", w, true);
    EXPECT_LE(w.apart, 2);
}

// Every float slope from 1/16 to 16 on both sides of the origin: the arctangent's kernels and
// its octant folding at full density.
TEST(MathSweep, Atan2IsWithinTwoUlpAlongLinesThroughTheOrigin) {
    for (const float x : {1.0f, -1.0f}) {
        const double dx = static_cast<double>(x);
        // Only positive y is swept; the body also tests -y, so together with x = 1 and x = -1 all
        // four quadrants are covered. Each swept y therefore adds two to the count.
        const Worst w = sweep(0.0625f, 16.0f, [&](float y, Worst& worst) {
            worst.add(math::atan2(y, x), std::atan2(static_cast<double>(y), dx), y, x);
            worst.add(math::atan2(-y, x), std::atan2(-static_cast<double>(y), dx), -y, x);
        });
        report(x > 0.0f ? "atan2(y, 1)" : "atan2(y, -1)", w, true);
        EXPECT_LE(w.apart, 2);
    }
}

// Extreme magnitudes: subnormals, the largest floats, and ratios far beyond 2^24.
TEST(MathSweep, Atan2HandlesExtremeMagnitudes) {
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float huge = std::numeric_limits<float>::max();
    // The list includes the floats on either side of the subnormal border, 1.1754942e-38 and
    // 1.17549435e-38. Pairs such as tiny and huge have a quotient that overflows or underflows
    // f32, though the double reference can still represent it.
    const float values[] = {tiny,   3 * tiny, 1e-40f, 1.1754942e-38f, 1.17549435e-38f,
                            1e-30f, 3e-20f,   0.7f,   1.0f,           1.3f,
                            5e9f,   1e19f,    2e30f,  1.7e38f,        huge};
    Worst w;
    for (const float ay : values) {
        for (const float ax : values) {
            for (const float sy : {1.0f, -1.0f}) {
                for (const float sx : {1.0f, -1.0f}) {
                    const float y = sy * ay;
                    const float x = sx * ax;
                    w.add(math::atan2(y, x),
                          std::atan2(static_cast<double>(y), static_cast<double>(x)), y, x);
                }
            }
        }
    }
    report("atan2 extremes", w, true);
    EXPECT_LE(w.apart, 2);
}

// ---- special values -----------------------------------------------------------------------

bool same_bits(float a, float b) {
    // Comparing with == would accept -0 for +0 and reject NaN against NaN; the bits keep the two
    // zeros distinct.
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

::testing::AssertionResult has_bits(float got, float want) {
    // Any NaN satisfies an expected NaN here, whatever its sign or payload. The exact NaN pattern
    // is checked separately in NanComesOutAsTheOneQuietNan.
    if (same_bits(got, want) || (std::isnan(got) && std::isnan(want))) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "got " << got << " (" << std::hexfloat << got << "), want " << std::defaultfloat
           << want << " (" << std::hexfloat << want << ")";
}

struct UnaryCase {
    const char* name;
    float (*f)(float);
    float x;
    float want;
};

TEST(MathSpecial, UnaryEdgesGiveTheStandardResults) {
    const float tiny = std::numeric_limits<float>::denorm_min();
    // Several inputs sit close to a boundary. exp overflows just above 88.72, so 88.73 must give
    // infinity; exp(-103.27) rounds to the smallest subnormal; 1.00000012 is the next float after
    // 1, already outside asin's domain. The subnormal sine case fails if small values are flushed
    // to zero.
    const UnaryCase cases[] = {
        {"sin +0", math::sin, 0.0f, 0.0f},
        {"sin -0", math::sin, -0.0f, -0.0f},
        {"sin subnormal", math::sin, -tiny, -tiny},
        {"sin +inf", math::sin, inf, nan},
        {"sin -inf", math::sin, -inf, nan},
        {"sin nan", math::sin, nan, nan},
        {"cos +0", math::cos, 0.0f, 1.0f},
        {"cos -0", math::cos, -0.0f, 1.0f},
        {"cos +inf", math::cos, inf, nan},
        {"cos nan", math::cos, -nan, nan},
        {"exp +0", math::exp, 0.0f, 1.0f},
        {"exp -0", math::exp, -0.0f, 1.0f},
        {"exp +inf", math::exp, inf, inf},
        {"exp -inf", math::exp, -inf, 0.0f},
        {"exp nan", math::exp, nan, nan},
        {"exp past overflow", math::exp, 88.73f, inf},
        {"exp past underflow", math::exp, -104.0f, 0.0f},
        {"exp smallest subnormal", math::exp, -103.27f, tiny},
        {"asin +0", math::asin, 0.0f, 0.0f},
        {"asin -0", math::asin, -0.0f, -0.0f},
        {"asin 1", math::asin, 1.0f, math::half_pi},
        {"asin -1", math::asin, -1.0f, -math::half_pi},
        {"asin above 1", math::asin, 1.00000012f, nan},
        {"asin below -1", math::asin, -1.00000012f, nan},
        {"asin inf", math::asin, inf, nan},
        {"asin nan", math::asin, nan, nan},
    };
    for (const UnaryCase& c : cases) {
        EXPECT_TRUE(has_bits(c.f(c.x), c.want)) << c.name;
    }
}

TEST(MathSpecial, NanComesOutAsTheOneQuietNan) {
    // This NaN has its sign bit and a payload set, so a function that merely passes its argument
    // through fails. sin(inf) and asin(2) create a NaN instead, and processors differ in the sign
    // they give one, so those results need the fixed pattern as well.
    const float payload_nan = std::bit_cast<float>(0xffc01234u);
    for (const float v : {math::sin(payload_nan), math::cos(payload_nan), math::exp(payload_nan),
                          math::asin(payload_nan), math::atan2(payload_nan, 1.0f),
                          math::atan2(1.0f, payload_nan), math::sin(inf), math::asin(2.0f)}) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0x7fc00000u);
    }
}

TEST(MathSpecial, Atan2ZerosAndInfinitiesFollowTheStandard) {
    const float pi = math::pi;
    const float half = math::half_pi;
    const float quarter = 0.785398185f;
    const float three_quarters = 2.3561945f;
    struct Case {
        float y, x, want;
    };
    // The sign of a zero matters in both arguments: y passes its sign to the result, and x = -0
    // counts as the negative side, so atan2(+0, -0) is pi while atan2(+0, +0) is 0.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f},
        {-0.0f, 0.0f, -0.0f},
        {0.0f, -0.0f, pi},
        {-0.0f, -0.0f, -pi},
        {0.0f, 3.0f, 0.0f},
        {-0.0f, 3.0f, -0.0f},
        {0.0f, -3.0f, pi},
        {-0.0f, -3.0f, -pi},
        {2.0f, 0.0f, half},
        {2.0f, -0.0f, half},
        {-2.0f, 0.0f, -half},
        {-2.0f, -0.0f, -half},
        {inf, 5.0f, half},
        {-inf, -5.0f, -half},
        {inf, 0.0f, half},
        {inf, inf, quarter},
        {-inf, inf, -quarter},
        {inf, -inf, three_quarters},
        {-inf, -inf, -three_quarters},
        {4.0f, inf, 0.0f},
        {-4.0f, inf, -0.0f},
        {4.0f, -inf, pi},
        {-4.0f, -inf, -pi},
        {0.0f, inf, 0.0f},
        {-0.0f, -inf, -pi},
        {1.0f, 1.0f, quarter},
        {-1.0f, -1.0f, -three_quarters},
        {nan, 1.0f, nan},
        {1.0f, nan, nan},
        {nan, nan, nan},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(has_bits(math::atan2(c.y, c.x), c.want))
            << "atan2(" << c.y << ", " << c.x << ")";
    }
}

// ---- pinned bits --------------------------------------------------------------------------

// Results pinned bit for bit, a few on every path (small, moderate and huge angles, both arcsine
// branches, every octant of atan2). The sweeps allow any result within 2 ulp; these catch a
// change that stays accurate yet moves bits, which would change every match replay and break
// client-server agreement between builds. After a deliberate change to a kernel, regenerate
// the table from the new build and renew the pinned replays with it.
enum class Fn { sin, cos, exp, asin, wrap_angle };

// Lets the pinned table name a function by enumerator. The switch has no default, so compiler
// warnings can point out a new enumerator without a case; the final return is reached only by a
// value outside the enum.
float call(Fn f, float x) {
    switch (f) {
        case Fn::sin:
            return math::sin(x);
        case Fn::cos:
            return math::cos(x);
        case Fn::exp:
            return math::exp(x);
        case Fn::asin:
            return math::asin(x);
        case Fn::wrap_angle:
            return math::wrap_angle(x);
    }
    return 0.0f;
}

TEST(MathPinned, ResultsKeepTheirBits) {
    struct Case {
        Fn f;
        // Arguments are stored as bits too, so no decimal conversion can shift an input; the
        // decimals beside the rows are only for reading.
        std::uint32_t x, want;
    };
    const Case cases[] = {
        {Fn::sin, 0x3e99999au, 0x3e974e6du},  // 0.300000012
        {Fn::cos, 0x3e99999au, 0x3f7490efu},
        {Fn::sin, 0xbf49096cu, 0xbf350067u},  // -0.785300016
        {Fn::cos, 0xbf49096cu, 0x3f35097fu},
        {Fn::sin, 0x3f666666u, 0x3f48881du},  // 0.899999976
        {Fn::cos, 0x3f666666u, 0x3f1f21d5u},
        {Fn::sin, 0x40200000u, 0x3f193578u},  // 2.5
        {Fn::cos, 0x40200000u, 0xbf4d17bfu},
        {Fn::sin, 0xc0490fdbu, 0x33bbbd2eu},  // -3.14159274
        {Fn::cos, 0xc0490fdbu, 0xbf800000u},
        {Fn::sin, 0x40c00000u, 0xbe8f0f8cu},  // 6
        {Fn::cos, 0x40c00000u, 0x3f75cdb8u},
        {Fn::sin, 0x42c90000u, 0xbcfd9fc2u},  // 100.5
        {Fn::cos, 0x42c90000u, 0x3f7fe095u},
        {Fn::sin, 0xc37fe666u, 0x3f7d808eu},  // -255.899994
        {Fn::cos, 0xc37fe666u, 0xbe0eb263u},
        {Fn::sin, 0x43960000u, 0xbf7ff000u},  // 300
        {Fn::cos, 0x43960000u, 0xbcb503f8u},
        {Fn::sin, 0x4640e6b6u, 0xbf344b08u},  // 12345.6777
        {Fn::cos, 0x4640e6b6u, 0x3f35be20u},
        {Fn::sin, 0xc7c35000u, 0xbd126d55u},  // -100000
        {Fn::cos, 0xc7c35000u, 0xbf7fd61cu},
        {Fn::sin, 0x6f78cce8u, 0x3f7fa81eu},  // 7.69999989e+28
        {Fn::cos, 0x6f78cce8u, 0xbd540cbfu},
        {Fn::sin, 0x7f61b1e6u, 0x3f5ff9c4u},  // 3.00000001e+38
        {Fn::cos, 0x7f61b1e6u, 0xbef7f57cu},
        {Fn::exp, 0xbd0b4396u, 0x3f77713bu},         // -0.0340000018
        {Fn::exp, 0x3f000000u, 0x3fd3094cu},         // 0.5
        {Fn::exp, 0xc0a80000u, 0x3babf360u},         // -5.25
        {Fn::exp, 0x41200000u, 0x46ac14eeu},         // 10
        {Fn::exp, 0x42b16666u, 0x7f7a37fcu},         // 88.6999969
        {Fn::exp, 0xc2b40000u, 0x0008ec28u},         // -90
        {Fn::exp, 0xc2ce0000u, 0x00000001u},         // -103
        {Fn::asin, 0x3c23d70au, 0x3c23d7bdu},        // 0.00999999978
        {Fn::asin, 0xbefae148u, 0xbf031851u},        // -0.49000001
        {Fn::asin, 0x3f028f5cu, 0x3f0901dfu},        // 0.50999999
        {Fn::asin, 0xbf7851ecu, 0xbfa9a12bu},        // -0.970000029
        {Fn::asin, 0x3f7fffffu, 0x3fc9048au},        // 0.99999994
        {Fn::wrap_angle, 0x404ccccdu, 0xc04552e9u},  // 3.20000005
        {Fn::wrap_angle, 0xc1180000u, 0x40443f6cu},  // -9.5
        {Fn::wrap_angle, 0x447a1000u, 0x3f9c9becu},  // 1000.25
    };
    for (const Case& c : cases) {
        const float x = std::bit_cast<float>(c.x);
        // Compares integers, so even a changed sign of zero is caught. The message prints the
        // enumerator's position: function 3 is asin.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(call(c.f, x)), c.want)
            << "function " << static_cast<int>(c.f) << " of " << x;
    }
    struct Case2 {
        std::uint32_t y, x, want;
    };
    const Case2 atan2_cases[] = {
        {0x3e4ccccdu, 0x40400000u, 0x3d8854e4u},  // atan2(0.200000003, 3)
        {0x40400000u, 0x3e4ccccdu, 0x3fc08a8cu},  // atan2(3, 0.200000003)
        {0xbfc00000u, 0xbfb33333u, 0xc0149726u},  // atan2(-1.5, -1.39999998)
        {0x3f333333u, 0xc0000000u, 0x403383c6u},  // atan2(0.699999988, -2)
        {0xc0000000u, 0x3f666666u, 0xbf92efc7u},  // atan2(-2, 0.899999976)
        {0x1e3ce508u, 0xe0ad78ecu, 0x40490fdbu},  // atan2(9.99999968e-21, -1.00000002e+20)
        {0x3d4ccccdu, 0x3f800000u, 0x3d4ca12du},  // atan2(0.0500000007, 1)
    };
    for (const Case2& c : atan2_cases) {
        const float y = std::bit_cast<float>(c.y);
        const float x = std::bit_cast<float>(c.x);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(math::atan2(y, x)), c.want)
            << "atan2(" << y << ", " << x << ")";
    }
}

// ---- angle wrap and heading ---------------------------------------------------------------

TEST(MathWrap, KnownAnglesWrapIntoTheHalfOpenInterval) {
    struct Case {
        float a, want;
    };
    // An input keeps its sign when it wraps to zero, hence -two_pi gives -0. The last row takes
    // its expected value from fmod rather than writing 0.5, because 3 * two_pi + 0.5 is rounded to
    // f32 before it is wrapped.
    const Case cases[] = {
        {0.0f, 0.0f},
        {-0.0f, -0.0f},
        {1.0f, 1.0f},
        {math::pi, math::pi},   // the top end stays
        {-math::pi, math::pi},  // the bottom end is open
        {math::two_pi, 0.0f},
        {-math::two_pi, -0.0f},
        {4.0f, 4.0f - math::two_pi},
        {-4.0f, -4.0f + math::two_pi},
        {7.0f, 7.0f - math::two_pi},
        {3.0f * math::two_pi + 0.5f, std::fmod(3.0f * math::two_pi + 0.5f, math::two_pi)},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(has_bits(math::wrap_angle(c.a), c.want)) << "wrap_angle(" << c.a << ")";
    }
    EXPECT_TRUE(std::isnan(math::wrap_angle(nan)));
    EXPECT_TRUE(std::isnan(math::wrap_angle(inf)));
}

// Over a stride of every float up to 1e5: the result lies in (-pi, pi] and differs from the
// input by an exact whole number of turns of two_pi.
TEST(MathWrap, ResultIsInRangeAndAWholeNumberOfTurnsAway) {
    const i64 first = ordered(-1e5f);
    const i64 last = ordered(1e5f);
    const i64 stride = 101 * sweep_stride;
    const double turn = static_cast<double>(math::two_pi);
    i64 bad = 0;
    // About 24 million values in the normal build, visited on this one thread, so bad can be a
    // plain counter.
    for (i64 k = first; k <= last; k += stride) {
        const float a = from_ordered(k);
        const float r = math::wrap_angle(a);
        // Recovers the number of turns from the result itself: for a = 4, r is about -2.283, the
        // difference is one two_pi and turns is 1. The check below then demands that removing
        // those turns gives r exactly, with no tolerance.
        const double turns =
            std::nearbyint((static_cast<double>(a) - static_cast<double>(r)) / turn);
        // The comparisons match the half-open interval: -pi is rejected and pi accepted. A NaN
        // result fails both and is counted as bad.
        const bool in_range = r > -math::pi && r <= math::pi;
        // Exact in double: both terms are multiples of 2^-22 below 2^17.
        const bool congruent = static_cast<double>(a) - turns * turn == static_cast<double>(r);
        if (!in_range || !congruent) {
            // Only the first four failures are printed in detail, so a broken wrap does not flood
            // the log; the total is checked after the loop.
            if (++bad < 5) {
                ADD_FAILURE() << "wrap_angle(" << a << ") = " << r;
            }
        }
    }
    EXPECT_EQ(bad, 0);
}

TEST(MathHeading, PointsAlongSinAndCos) {
    EXPECT_EQ(math::heading(0.0f), (Vec3{0.0f, 0.0f, 1.0f}));
    // half_pi is a rounded value, so its cosine is tiny but not 0. The exact comparison therefore
    // uses math::cos itself, and the next line bounds how far z may be from 0.
    EXPECT_EQ(math::heading(math::half_pi), (Vec3{1.0f, 0.0f, math::cos(math::half_pi)}));
    EXPECT_LT(std::abs(math::heading(math::half_pi).z), 1e-7f);
    const Vec3 h = math::heading(-2.5f);
    EXPECT_EQ(h, (Vec3{math::sin(-2.5f), 0.0f, math::cos(-2.5f)}));
    EXPECT_LT(std::abs(length(h) - 1.0f), 1e-6f);
}

// ---- saturating conversions ---------------------------------------------------------------

template <class I>
void expect_saturates() {
    using L = std::numeric_limits<I>;
    // Shifting by the full digit count would overflow I, so the last doubling happens in float.
    // For int32_t, digits is 31 and 2 * 2^30 gives 2^31; for uint8_t it is 2 * 128 = 256. Being
    // powers of two, these limits are exact in f32 for every type.
    const float past = 2.0f * static_cast<float>(I{1} << (L::digits - 1));  // 2^digits
    EXPECT_EQ(math::saturate_cast<I>(nan), I{0});
    EXPECT_EQ(math::saturate_cast<I>(-nan), I{0});
    EXPECT_EQ(math::saturate_cast<I>(inf), L::max());
    EXPECT_EQ(math::saturate_cast<I>(-inf), L::min());
    EXPECT_EQ(math::saturate_cast<I>(past), L::max());
    EXPECT_EQ(math::saturate_cast<I>(std::nextafter(past, inf)), L::max());
    EXPECT_EQ(
        math::saturate_cast<I>(std::nextafter(past, 0.0f)),
        static_cast<I>(std::nextafter(past, 0.0f)));  // the largest float below the limit fits
    EXPECT_EQ(math::saturate_cast<I>(static_cast<float>(L::min())), L::min());
    // One float below the minimum must still give the minimum. For unsigned types that input is
    // the negative number closest to zero, and the result is 0.
    EXPECT_EQ(math::saturate_cast<I>(std::nextafter(static_cast<float>(L::min()), -inf)), L::min());
    EXPECT_EQ(math::saturate_cast<I>(-0.5f), I{0});
    EXPECT_EQ(math::saturate_cast<I>(-0.0f), I{0});
    EXPECT_EQ(math::saturate_cast<I>(0.99f), I{0});
    EXPECT_EQ(math::saturate_cast<I>(3.75f), I{3});
    // The discarded branch is never instantiated, which matters because I{-3} is a narrowing error
    // for unsigned types. Unsigned targets clamp negative inputs to 0 instead of wrapping round.
    if constexpr (L::is_signed) {
        EXPECT_EQ(math::saturate_cast<I>(-3.75f), I{-3});
        EXPECT_EQ(math::saturate_cast<I>(-1.0f), I{-1});
    } else {
        EXPECT_EQ(math::saturate_cast<I>(-1.0f), I{0});
        EXPECT_EQ(math::saturate_cast<I>(-3.75f), I{0});
    }
}

TEST(MathSaturate, EveryIntegerTypeClampsAndMapsNanToZero) {
    expect_saturates<std::uint8_t>();
    expect_saturates<std::int8_t>();
    expect_saturates<std::uint16_t>();
    expect_saturates<std::int16_t>();
    expect_saturates<std::uint32_t>();
    expect_saturates<std::int32_t>();
    expect_saturates<std::uint64_t>();
    expect_saturates<std::int64_t>();
}

TEST(MathSaturate, EdgesOfThirtyTwoBits) {
    // Floats just below 2^31 are 128 apart, so this is 2147483648 - 128. Just beyond -2^31 they
    // are 256 apart, which gives the -2147483904 used below.
    EXPECT_EQ(math::saturate_cast<std::int32_t>(2147483520.0f),
              2147483520);  // largest float below 2^31
    EXPECT_EQ(math::saturate_cast<std::int32_t>(2147483648.0f), 2147483647);
    // Written as a subtraction because 2147483648 does not fit a 32-bit int literal, and negation
    // would apply only after the literal had taken a wider type.
    EXPECT_EQ(math::saturate_cast<std::int32_t>(-2147483648.0f), -2147483647 - 1);
    EXPECT_EQ(math::saturate_cast<std::int32_t>(-2147483904.0f), -2147483647 - 1);
    EXPECT_EQ(math::saturate_cast<std::uint32_t>(4294967040.0f), 4294967040u);
    EXPECT_EQ(math::saturate_cast<std::uint32_t>(4294967296.0f), 4294967295u);
    EXPECT_EQ(math::saturate_cast<std::uint8_t>(255.9f), 255);
    EXPECT_EQ(math::saturate_cast<std::uint8_t>(256.0f), 255);
    // The fraction is dropped toward zero, so -128.9 gives -128 without passing the lower limit,
    // just as 255.9 gives 255 above.
    EXPECT_EQ(math::saturate_cast<std::int8_t>(-128.9f), -128);
    EXPECT_EQ(math::saturate_cast<std::int8_t>(127.9f), 127);
    // Evaluated by the compiler, so this also requires saturate_cast to stay usable in constant
    // expressions.
    static_assert(math::saturate_cast<std::int16_t>(-40000.0f) == -32768);
}

}  // namespace
