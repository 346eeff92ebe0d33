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
    return bits < 0 ? -static_cast<i64>(bits & 0x7fffffff) : bits;
}

float from_ordered(i64 k) {
    const auto magnitude = static_cast<std::uint32_t>(k < 0 ? -k : k);
    return std::bit_cast<float>(k < 0 ? magnitude | 0x80000000u : magnitude);
}

i64 ulps_apart(float a, float b) {
    const i64 d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

// |got - want| in units of the f32 spacing at `want` (subnormal spacing below the normals).
double ulp_error(float got, double want) {
    int e = 0;
    std::frexp(want, &e);
    const double ulp = std::ldexp(1.0, std::max(e, -125) - 24);
    if (std::isinf(got) ||
        std::abs(want) > static_cast<double>(std::numeric_limits<float>::max())) {
        return static_cast<double>(ulps_apart(got, static_cast<float>(want)));
    }
    return std::abs(static_cast<double>(got) - want) / ulp;
}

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
        apart = std::max(apart, off);
        const double err = ulp_error(got, want);
        if (err > error) {
            error = err;
            x = at_x;
            y = at_y;
        }
    }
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
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    constexpr i64 chunk = 1 << 20;
    std::atomic<i64> next{first};
    std::vector<Worst> worst(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (i64 begin = next.fetch_add(chunk); begin <= last; begin = next.fetch_add(chunk)) {
                body(begin, std::min(begin + chunk - 1, last), worst[t]);
            }
        });
    }
    Worst all;
    for (unsigned t = 0; t < threads; ++t) {
        pool[t].join();
        all.merge(worst[t]);
    }
    return all;
}

// Every float in [lo, hi] (every sweep_stride-th one in the sanitizer build, ends included).
Worst sweep(float lo, float hi, float (*f)(float), double (*reference)(double)) {
    const i64 first = ordered(lo);
    const i64 last = ordered(hi);
    return in_parallel(first, last, [&](i64 begin, i64 end, Worst& worst) {
        for (i64 k = begin; k <= end; ++k) {
            if ((k - first) % sweep_stride != 0 && k != last) {
                continue;
            }
            const float x = from_ordered(k);
            worst.add(f(x), reference(static_cast<double>(x)), x);
        }
    });
}

void report(const char* what, const Worst& w) {
    std::printf(
        "%s: %lld values, worst %.3f ulp at x = %.9g (%a) y = %.9g; at most %lld ulp from "
        "the correctly rounded f32\n",
        what, static_cast<long long>(w.count), w.error, static_cast<double>(w.x),
        static_cast<double>(w.x), static_cast<double>(w.y), static_cast<long long>(w.apart));
}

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

TEST(MathSweep, SinIsWithinTwoUlpOnEveryFloatUpToEight) {
    const Worst w = sweep(-8.0f, 8.0f, math::sin, ref_sin);
    report("sin [-8, 8]", w);
    EXPECT_LE(w.apart, 2);
}

TEST(MathSweep, CosIsWithinTwoUlpOnEveryFloatUpToEight) {
    const Worst w = sweep(-8.0f, 8.0f, math::cos, ref_cos);
    report("cos [-8, 8]", w);
    EXPECT_LE(w.apart, 2);
}

TEST(MathSweep, ExpIsWithinTwoUlpOnEveryFloatUpToTwenty) {
    const Worst w = sweep(-20.0f, 20.0f, math::exp, ref_exp);
    report("exp [-20, 20]", w);
    EXPECT_LE(w.apart, 2);
}

TEST(MathSweep, AsinIsWithinTwoUlpOnEveryFloatOfItsDomain) {
    const Worst w = sweep(-1.0f, 1.0f, math::asin, ref_asin);
    report("asin [-1, 1]", w);
    EXPECT_LE(w.apart, 2);
}

// Large arguments go through the exact reduction: a stride over the rest of the float range,
// up to the largest finite float, whose reduction needs the deepest bits of 2/pi.
TEST(MathSweep, SinAndCosStayAccurateForLargeArguments) {
    const i64 stride = 997 * sweep_stride;
    const i64 first = ordered(8.0f);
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
        report(cosine ? "cos beyond 8" : "sin beyond 8", w);
        EXPECT_LE(w.apart, 2);
    }
}

// The rest of exp's finite range: results from the subnormals to the edge of overflow.
TEST(MathSweep, ExpStaysAccurateToUnderflowAndOverflow) {
    Worst all;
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
            const float v = std::ldexp(1.0f + static_cast<float>(m) / 64.0f, e);
            values.push_back(v);
            values.push_back(-v);
        }
    }
    const auto n = static_cast<i64>(values.size());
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
    report("atan2 grid (x = y, y = x)", w);
    EXPECT_LE(w.apart, 2);
}

// Every float slope from 1/16 to 16 on both sides of the origin: the arctangent's kernels and
// its octant folding at full density.
TEST(MathSweep, Atan2IsWithinTwoUlpAlongLinesThroughTheOrigin) {
    for (const float x : {1.0f, -1.0f}) {
        const i64 first = ordered(0.0625f);
        const i64 last = ordered(16.0f);
        const Worst w = in_parallel(first, last, [&](i64 begin, i64 end, Worst& worst) {
            for (i64 k = begin; k <= end; ++k) {
                if ((k - first) % sweep_stride != 0) {
                    continue;
                }
                const float y = from_ordered(k);
                worst.add(math::atan2(y, x),
                          std::atan2(static_cast<double>(y), static_cast<double>(x)), y, x);
                worst.add(math::atan2(-y, x),
                          std::atan2(-static_cast<double>(y), static_cast<double>(x)), -y, x);
            }
        });
        report(x > 0.0f ? "atan2(y, 1)" : "atan2(y, -1)", w);
        EXPECT_LE(w.apart, 2);
    }
}

// Extreme magnitudes: subnormals, the largest floats, and ratios far beyond 2^24.
TEST(MathSweep, Atan2HandlesExtremeMagnitudes) {
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float huge = std::numeric_limits<float>::max();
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
    report("atan2 extremes", w);
    EXPECT_LE(w.apart, 2);
}

// ---- special values -----------------------------------------------------------------------

bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

::testing::AssertionResult has_bits(float got, float want) {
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

// ---- angle wrap and heading ---------------------------------------------------------------

TEST(MathWrap, KnownAnglesWrapIntoTheHalfOpenInterval) {
    struct Case {
        float a, want;
    };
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
    for (i64 k = first; k <= last; k += stride) {
        const float a = from_ordered(k);
        const float r = math::wrap_angle(a);
        const double turns =
            std::nearbyint((static_cast<double>(a) - static_cast<double>(r)) / turn);
        const bool in_range = r > -math::pi && r <= math::pi;
        // Exact in double: both terms are multiples of 2^-22 below 2^17.
        const bool congruent = static_cast<double>(a) - turns * turn == static_cast<double>(r);
        if (!in_range || !congruent) {
            if (++bad < 5) {
                ADD_FAILURE() << "wrap_angle(" << a << ") = " << r;
            }
        }
    }
    EXPECT_EQ(bad, 0);
}

TEST(MathHeading, PointsAlongSinAndCos) {
    EXPECT_EQ(math::heading(0.0f), (Vec3{0.0f, 0.0f, 1.0f}));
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
    EXPECT_EQ(math::saturate_cast<I>(std::nextafter(static_cast<float>(L::min()), -inf)), L::min());
    EXPECT_EQ(math::saturate_cast<I>(-0.5f), I{0});
    EXPECT_EQ(math::saturate_cast<I>(-0.0f), I{0});
    EXPECT_EQ(math::saturate_cast<I>(0.99f), I{0});
    EXPECT_EQ(math::saturate_cast<I>(3.75f), I{3});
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
    EXPECT_EQ(math::saturate_cast<std::int32_t>(2147483520.0f),
              2147483520);  // largest float below 2^31
    EXPECT_EQ(math::saturate_cast<std::int32_t>(2147483648.0f), 2147483647);
    EXPECT_EQ(math::saturate_cast<std::int32_t>(-2147483648.0f), -2147483647 - 1);
    EXPECT_EQ(math::saturate_cast<std::int32_t>(-2147483904.0f), -2147483647 - 1);
    EXPECT_EQ(math::saturate_cast<std::uint32_t>(4294967040.0f), 4294967040u);
    EXPECT_EQ(math::saturate_cast<std::uint32_t>(4294967296.0f), 4294967295u);
    EXPECT_EQ(math::saturate_cast<std::uint8_t>(255.9f), 255);
    EXPECT_EQ(math::saturate_cast<std::uint8_t>(256.0f), 255);
    EXPECT_EQ(math::saturate_cast<std::int8_t>(-128.9f), -128);
    EXPECT_EQ(math::saturate_cast<std::int8_t>(127.9f), 127);
    static_assert(math::saturate_cast<std::int16_t>(-40000.0f) == -32768);
}

}  // namespace
