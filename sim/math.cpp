#include "sim/math.hpp"

#include <bit>
#include <cstdint>

namespace sim {

// Every function here is built only from IEEE 754 operations that are correctly rounded (+, -,
// *, /, sqrt) or exact (integer arithmetic, bit moves, fmod), evaluated in the order written:
// the sim is built with -ffp-contract=off and without fast-math, so no compiler may fuse or
// reorder them. The polynomials are minimax fits made for this module, rounded to f32.

namespace math {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i64 = std::int64_t;

constexpr u32 sign_mask = 0x80000000u;
constexpr u32 magnitude_mask = 0x7fffffffu;
constexpr u32 infinity_bits = 0x7f800000u;
constexpr float quiet_nan = std::bit_cast<float>(0x7fc00000u);
constexpr float infinity = std::bit_cast<float>(infinity_bits);

constexpr u32 bits_of(float x) {
    return std::bit_cast<u32>(x);
}
constexpr float from_bits(u32 b) {
    return std::bit_cast<float>(b);
}
constexpr float magnitude(float x) {
    return from_bits(bits_of(x) & magnitude_mask);
}
// |v| with the sign bit of `sign` (v must be non-negative).
constexpr float with_sign_of(float v, float sign) {
    return from_bits(bits_of(v) | (bits_of(sign) & sign_mask));
}
// 2^k for k in [-126, 127], built exactly.
constexpr float pow2(int k) {
    return from_bits(static_cast<u32>(k + 127) << 23);
}

// Adding and subtracting 1.5 * 2^23 rounds |v| < 2^22 to the nearest integer, ties to even.
constexpr float round_shifter = 0x1.8p23f;
float round_to_integer(float v) {
    return (v + round_shifter) - round_shifter;
}

// An unevaluated sum hi + lo that carries about twice the precision of one f32.
struct Pair {
    float hi = 0.0f;
    float lo = 0.0f;
};

// hi + lo == a + b exactly (Knuth), whatever the magnitudes.
Pair two_sum(float a, float b) {
    const float s = a + b;
    const float b_part = s - a;
    const float a_part = s - b_part;
    return {s, (a - a_part) + (b - b_part)};
}

// The same when |a| >= |b| (Dekker): three operations instead of six.
Pair fast_two_sum(float a, float b) {
    const float s = a + b;
    return {s, b - (s - a)};
}

// Veltkamp's split into two halves of 12 bits whose products are exact in f32.
Pair split(float a) {
    const float c = 4097.0f * a;
    const float hi = c - (c - a);
    return {hi, a - hi};
}

// hi + lo == a * b exactly (Dekker) while nothing overflows or underflows: without fused
// multiply-add the error term is rebuilt from the split halves.
Pair two_product(float a, float b) {
    const float p = a * b;
    const Pair as = split(a);
    const Pair bs = split(b);
    const float e = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
    return {p, e};
}

// (num.hi + num.lo) / (den.hi + den.lo) to about 40 bits with one division: the quotient from
// the reciprocal may be an ulp off, the exact remainder puts that right in the low part.
Pair divide(Pair num, Pair den) {
    const float inverse = 1.0f / den.hi;
    const float q = num.hi * inverse;
    const Pair back = two_product(q, den.hi);
    const float rest = (((num.hi - back.hi) - back.lo) + num.lo) - q * den.lo;
    return {q, rest * inverse};
}

// ---- sine and cosine ----------------------------------------------------------------------

// x = quadrant * pi/2 + (hi + lo), |hi + lo| <= pi/4; only quadrant mod 4 matters.
struct Reduced {
    int quadrant = 0;
    float hi = 0.0f;
    float lo = 0.0f;
};

// The bits of 2/pi, 32 to a word, after one word of zeros (2/pi = 0.A2F9836E...h): enough for
// the largest finite float, whose window starts 134 bits in.
constexpr u32 two_over_pi_words[] = {
    0x00000000, 0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0,
    0xDB629599, 0x3C439041, 0xFE5163AB, 0xDEBBC561, 0xB7246E3A,
};

// floor(pi/2 * 2^63).
constexpr u64 half_pi_q63 = 0xC90FDAA22168C234u;

// The high 64 bits of the 128-bit product a * b.
u64 multiply_high(u64 a, u64 b) {
    const u64 a0 = a & 0xffffffffu;
    const u64 a1 = a >> 32;
    const u64 b0 = b & 0xffffffffu;
    const u64 b1 = b >> 32;
    const u64 p00 = a0 * b0;
    const u64 p01 = a0 * b1;
    const u64 p10 = a1 * b0;
    const u64 p11 = a1 * b1;
    const u64 middle = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
    return p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}

// Payne-Hanek reduction in integer arithmetic, exact to about 2^-64 before the final rounding,
// for any finite |x| >= pi/4 given by its bits. With |x| = m * 2^e (m a 24-bit integer), only the
// bits of 2/pi from weight 2^(1-e) on can change x * 2/pi mod 4; a 96-bit window of them times m
// gives that product with 94 fraction bits.
Reduced reduce_exactly(u32 magnitude_bits) {
    const int e = static_cast<int>(magnitude_bits >> 23) - 150;
    const u64 m = (magnitude_bits & 0x7fffffu) | 0x800000u;
    const int first_bit = e + 30;
    const int word = first_bit >> 5;
    const int shift = first_bit & 31;
    const auto window = [&](int k) {
        const u64 pair =
            (static_cast<u64>(two_over_pi_words[word + k]) << 32) | two_over_pi_words[word + k + 1];
        return (pair << shift) >> 32;
    };
    const u64 p2 = m * window(0);
    const u64 p1 = m * window(1);
    const u64 p0 = m * window(2);
    const u64 low = p0 + (p1 << 32);
    const u64 carry = low < p0 ? 1u : 0u;
    const u64 high = (p2 + (p1 >> 32) + carry) & 0xffffffffu;  // bits 64..95 of the product
    // The fraction in units of 2^-64, read as signed: rounding to the nearest quadrant.
    const u64 fraction = (high << 34) | (low >> 30);
    const int quadrant = static_cast<int>(high >> 30) + static_cast<int>(fraction >> 63);
    const i64 signed_fraction = std::bit_cast<i64>(fraction);
    const u64 size = signed_fraction < 0 ? u64{0} - fraction : fraction;
    if (size == 0) {
        return {quadrant, 0.0f, 0.0f};  // no float is a multiple of pi/2; kept for safety
    }
    const int leading = std::countl_zero(size);
    u64 product = multiply_high(size << leading, half_pi_q63);
    int exponent = -63 - leading;  // |r| = product * 2^exponent
    if ((product >> 63) == 0) {
        product <<= 1;
        exponent -= 1;
    }
    const auto hi24 = static_cast<float>(static_cast<u32>(product >> 40));
    const auto lo24 = static_cast<float>(static_cast<u32>(product >> 16) & 0xffffffu);
    const float hi = hi24 * pow2(exponent + 40);
    const float lo = lo24 * pow2(exponent + 16);
    if (signed_fraction < 0) {
        return {quadrant, -hi, -lo};
    }
    return {quadrant, hi, lo};
}

// Cody-Waite reduction for |x| < 256 (quadrants up to 163): pi/2 in four parts, the
// first three short enough that their products with the quadrant are exact, each subtraction kept
// with its rounding error. Where r is small every step but the last product is exact; no float
// in the range has |r| below 2^-28, so r is good to far below an ulp everywhere.
constexpr float cody_waite_limit = 256.0f;
constexpr float two_over_pi = 0x1.45f306p-1f;
constexpr float half_pi_part1 = 0x1.922p+0f;     // 12 bits
constexpr float half_pi_part2 = -0x1.2aeep-18f;  // 16 bits
constexpr float half_pi_part3 = -0x1.e974p-35f;  // 15 bits
constexpr float half_pi_part4 = 0x1.1a6264p-54f;

Reduced reduce_moderately(float ax) {
    const float fn = round_to_integer(ax * two_over_pi);
    const float t = ax - fn * half_pi_part1;  // exact (Sterbenz)
    // Fast two-sums suffice: each first term is a multiple of the ulp of the second, which keeps
    // them exact even where the second is the larger.
    const Pair first = fast_two_sum(t, -(fn * half_pi_part2));
    const Pair second = fast_two_sum(first.hi, -(fn * half_pi_part3));
    // The rest stays within a few ulp of the head: no renormalising needed for the kernels.
    const float rest = (first.lo + second.lo) - fn * half_pi_part4;
    return {static_cast<int>(fn), second.hi, rest};
}

// Below 2^-12, sin x rounds to x and cos x to 1.
constexpr u32 tiny_angle_bits = 0x39800000u;

Reduced reduce(u32 magnitude_bits) {
    const float ax = from_bits(magnitude_bits);
    if (ax < cody_waite_limit) {
        return reduce_moderately(ax);
    }
    return reduce_exactly(magnitude_bits);
}

// sin(hi + lo) for |hi + lo| <= pi/4, lo far below hi: sin(hi) + lo * cos(hi).
float sin_kernel(float hi, float lo) {
    const float z = hi * hi;
    const float p =
        -0.166666672f + z * (0.00833332911f + z * (-0.000198393129f + z * 2.71812155e-06f));
    const float tail = hi * z * p;
    return hi + (tail + lo * (1.0f - 0.5f * z));
}

// cos(hi + lo) for |hi + lo| <= pi/4: 1 - z/2 is formed with its rounding error kept.
float cos_kernel(float hi, float lo) {
    const float z = hi * hi;
    const float half_z = 0.5f * z;
    const float w = 1.0f - half_z;
    const float tail = z * z * (0.0416666456f + z * (-0.00138873165f + z * 2.44331568e-05f));
    return w + (((1.0f - w) - half_z) + (tail - hi * lo));
}

// |x| at or below this (the f32 just above pi/4) needs no reduction.
constexpr u32 quarter_pi_bits = 0x3f490fdbu;

// sin(|x|) when `cosine` is false, cos(|x|) when true.
float sin_or_cos(u32 magnitude_bits, bool cosine) {
    if (magnitude_bits <= quarter_pi_bits) {
        const float ax = from_bits(magnitude_bits);
        return cosine ? cos_kernel(ax, 0.0f) : sin_kernel(ax, 0.0f);
    }
    const Reduced r = reduce(magnitude_bits);
    const int quadrant = (r.quadrant + (cosine ? 1 : 0)) & 3;
    // Both kernels, then a choice: cheaper than a branch that random angles mispredict.
    const float s = sin_kernel(r.hi, r.lo);
    const float c = cos_kernel(r.hi, r.lo);
    const float v = (quadrant & 1) == 0 ? s : c;
    return quadrant >= 2 ? -v : v;
}

// ---- arcsine and arctangent ---------------------------------------------------------------

constexpr float half_pi_lo = -0x1.777a5cp-25f;  // pi/2 - half_pi

// (asin(x) - x) / x^3 as a polynomial in z = x^2, for z in [0, 1/4].
float asin_tail(float z) {
    return 0.166666597f + z * (0.0750050396f +
                               z * (0.0445169546f +
                                    z * (0.0318077207f + z * (0.0144385919f + z * 0.0375164673f))));
}

// atan(t) for |t| <= tan(pi/8) as hi + lo: hi is t's own high part.
Pair atan_kernel(Pair t) {
    const float z = t.hi * t.hi;
    const float p =
        -0.333333313f +
        z * (0.199999034f +
             z * (-0.142820075f + z * (0.110446915f + z * (-0.0847626999f + z * 0.0474405065f))));
    return {t.hi, t.hi * z * p + (t.lo - t.lo * z)};
}

// k * pi/4 as hi + lo, for k = 0..4.
constexpr Pair quarter_turns[] = {
    {0.0f, 0.0f},
    {0x1.921fb6p-1f, -0x1.777a5cp-26f},
    {0x1.921fb6p+0f, -0x1.777a5cp-25f},
    {0x1.2d97c8p+1f, -0x1.99bc5cp-28f},
    {0x1.921fb6p+1f, -0x1.777a5cp-24f},
};

constexpr float tan_eighth_pi = 0x1.a8279ap-2f;

// atan2 for finite, non-zero y and x, given |y| and |x|; non-negative.
float angle_of(float ay, float ax, bool x_negative) {
    const bool steep = ay > ax;
    float n = steep ? ax : ay;
    float d = steep ? ay : ax;
    // The angle is k * pi/4 + sign * tau, tau = atan of a reduced ratio.
    int k = 0;
    Pair tau;
    const int exponent_gap =
        static_cast<int>(bits_of(d) >> 23) - static_cast<int>(bits_of(n) >> 23);
    if (exponent_gap > 40) {
        // The ratio is below 2^-39, where atan(t) = t far below an ulp. Dividing the unscaled
        // values lets a ratio that small round into the subnormals as it should.
        tau = {n / d, 0.0f};
    } else {
        // A common power of two keeps the ratio and brings both into the range where the
        // exact products of `divide` neither overflow nor underflow.
        if (d >= 0x1p64f) {
            n *= 0x1p-96f;
            d *= 0x1p-96f;
        } else if (d < 0x1p-64f) {
            n *= 0x1p96f;
            d *= 0x1p96f;
        }
        if (n > tan_eighth_pi * d) {
            // atan(n/d) = pi/4 + atan((n - d) / (n + d)), the new ratio in [-tan(pi/8), 0].
            k = 1;
            tau = atan_kernel(divide(two_sum(n, -d), two_sum(n, d)));
        } else {
            tau = atan_kernel(divide({n, 0.0f}, {d, 0.0f}));
        }
    }
    // Fold the octant: pi/2 - angle when |y| > |x|, then pi - angle when x < 0.
    bool negate = false;
    if (steep) {
        k = 2 - k;
        negate = true;
    }
    if (x_negative) {
        k = 4 - k;
        negate = !negate;
    }
    if (negate) {
        tau = {-tau.hi, -tau.lo};
    }
    const Pair base = quarter_turns[k];
    const Pair sum = two_sum(base.hi, tau.hi);
    return sum.hi + ((sum.lo + base.lo) + tau.lo);
}

// ---- exponential --------------------------------------------------------------------------

constexpr float inv_ln2 = 0x1.715476p+0f;
constexpr float ln2_hi = 0x1.62e4p-1f;  // 15 bits: n * ln2_hi is exact for |n| < 512
constexpr float ln2_lo = 0x1.7f7d1cp-20f;

// v * 2^n for n in [-150, 128], rounding once even when the result is subnormal.
float scale_by_pow2(float v, int n) {
    if (n > 127) {
        return v * 0x1p127f * pow2(n - 127);
    }
    if (n < -126) {
        return v * 0x1p-100f * pow2(n + 100);
    }
    return v * pow2(n);
}

}  // namespace

float sin(float x) {
    const u32 magnitude_bits = bits_of(x) & magnitude_mask;
    if (magnitude_bits >= infinity_bits) {
        return quiet_nan;
    }
    if (magnitude_bits < tiny_angle_bits) {
        return x;
    }
    const float v = sin_or_cos(magnitude_bits, false);
    return (bits_of(x) & sign_mask) != 0 ? -v : v;
}

float cos(float x) {
    const u32 magnitude_bits = bits_of(x) & magnitude_mask;
    if (magnitude_bits >= infinity_bits) {
        return quiet_nan;
    }
    if (magnitude_bits < tiny_angle_bits) {
        return 1.0f;
    }
    return sin_or_cos(magnitude_bits, true);
}

float exp(float x) {
    if (x != x) {
        return quiet_nan;
    }
    if (x > 88.8f) {
        return infinity;
    }
    if (x < -104.0f) {
        return 0.0f;
    }
    if (magnitude(x) < 0x1p-25f) {
        return 1.0f;  // e^x is within a quarter ulp of 1
    }
    // x = n ln2 + r, |r| <= ln2/2; x - n * ln2_hi is exact (Sterbenz), the rest kept as hi + lo.
    // That difference is a multiple of 2^-25 and the correction's ulp is below 2^-36, which keeps
    // the fast two-sum exact even where the correction is the larger term.
    const float fn = round_to_integer(x * inv_ln2);
    const Pair r = fast_two_sum(x - fn * ln2_hi, -(fn * ln2_lo));
    const float h = r.hi;
    const float p =
        0.5f +
        h * (0.166666657f + h * (0.0416662954f +
                                 h * (0.00833349675f + h * (0.00139446487f + h * 0.00019790353f))));
    const float tail = h * h * p + r.lo * (1.0f + h);
    const Pair one_plus = fast_two_sum(1.0f, h);
    return scale_by_pow2(one_plus.hi + (one_plus.lo + tail), static_cast<int>(fn));
}

float asin(float x) {
    const float ax = magnitude(x);
    if (!(ax <= 1.0f)) {
        return quiet_nan;
    }
    if (ax < 0x1p-12f) {
        return x;  // asin x rounds to x
    }
    if (ax <= 0.5f) {
        const float z = x * x;
        return x + x * z * asin_tail(z);
    }
    if (ax == 1.0f) {
        return with_sign_of(half_pi, x);
    }
    // asin(x) = pi/2 - 2 asin(s), s = sqrt((1 - x) / 2), with s split into an exact 12-bit head
    // f and a correction c, so that pi/2 - 2f is exact and the rounding of s is not lost.
    const float z = (1.0f - ax) * 0.5f;
    const float s = std::sqrt(z);
    const float f = from_bits(bits_of(s) & 0xfffff000u);
    const float c = (z - f * f) / (s + f);
    const float head = half_pi - 2.0f * f;
    const float rest = half_pi_lo - (2.0f * c + 2.0f * s * z * asin_tail(z));
    return with_sign_of(head + rest, x);
}

float atan2(float y, float x) {
    if (x != x || y != y) {
        return quiet_nan;
    }
    const bool x_negative = (bits_of(x) & sign_mask) != 0;
    const float ay = magnitude(y);
    const float ax = magnitude(x);
    if (ay == 0.0f) {
        return x_negative ? with_sign_of(pi, y) : y;
    }
    if (ax == infinity) {
        if (ay == infinity) {
            return with_sign_of(x_negative ? 0x1.2d97c8p+1f : 0x1.921fb6p-1f, y);
        }
        return with_sign_of(x_negative ? pi : 0.0f, y);
    }
    if (ax == 0.0f || ay == infinity) {
        return with_sign_of(half_pi, y);
    }
    return with_sign_of(angle_of(ay, ax, x_negative), y);
}

float wrap_angle(float a) {
    // std::fmod is exact: IEEE 754 defines the remainder of two floats as a float with no
    // rounding at all, so every conforming library gives the same bits, unlike sin or exp.
    float r = std::fmod(a, two_pi);
    if (r > pi) {
        r -= two_pi;
    } else if (r <= -pi) {
        r += two_pi;
    }
    return r;
}

}  // namespace math

}  // namespace sim
