#pragma once
// Portable single-precision maths for the simulation.
//
// Every value the simulation computes must come out bit-identical on every compiler and
// processor, so this module owns the vector type and (below it) the transcendental functions
// the simulation uses; nothing in sim/ calls the platform's libm for them.

#include <cfloat>
#include <cmath>
#include <concepts>
#include <limits>
#include <type_traits>

namespace sim {

static_assert(FLT_EVAL_METHOD == 0,
              "the simulation needs float arithmetic done in single precision");

// Three f32: a position, a direction or a velocity, in metres with y up.
struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    friend constexpr bool operator==(const Vec3&, const Vec3&) = default;
};

constexpr Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
constexpr Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
constexpr Vec3 operator-(Vec3 a) {
    return {-a.x, -a.y, -a.z};
}
constexpr Vec3 operator*(Vec3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
constexpr Vec3 operator*(float s, Vec3 a) {
    return {a.x * s, a.y * s, a.z * s};
}
constexpr Vec3 operator/(Vec3 a, float s) {
    return {a.x / s, a.y / s, a.z / s};
}
constexpr Vec3& operator+=(Vec3& a, Vec3 b) {
    return a = a + b;
}
constexpr Vec3& operator-=(Vec3& a, Vec3 b) {
    return a = a - b;
}
constexpr Vec3& operator*=(Vec3& a, float s) {
    return a = a * s;
}

// The sum is written out in a fixed order: with contraction off it rounds the same everywhere.
constexpr float dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
constexpr Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
constexpr float length_squared(Vec3 a) {
    return dot(a, a);
}
// Square root is correctly rounded by IEEE 754, so std::sqrt is portable, unlike sin or exp.
inline float length(Vec3 a) {
    return std::sqrt(length_squared(a));
}
// A zero vector stays zero rather than turning into NaNs.
inline Vec3 normalize_or_zero(Vec3 a) {
    const float len = length(a);
    return len > 0.0f ? a / len : Vec3{};
}

namespace math {

// The f32 nearest to each constant (pi rounds up, to 3.14159274).
inline constexpr float pi = 3.14159274f;
inline constexpr float two_pi = 6.28318548f;
inline constexpr float half_pi = 1.57079637f;

// Sine and cosine in radians. Accurate for every finite argument (the reduction by pi/2 is
// exact, not just for small angles); infinities and NaN give NaN.
[[nodiscard]] float sin(float x);
[[nodiscard]] float cos(float x);
// e^x; overflows to +inf above about 88.72 and underflows through the subnormals to 0.
[[nodiscard]] float exp(float x);
// Arcsine in [-pi/2, pi/2]; NaN outside [-1, 1].
[[nodiscard]] float asin(float x);
// The angle of (x, y) in [-pi, pi], with the standard results for signed zeros and infinities.
[[nodiscard]] float atan2(float y, float x);

// Every result above is within 2 ulp of the correctly rounded value and comes from single
// precision arithmetic in a fixed order, so it has the same bits on every IEEE 754 machine.
// NaN in gives the one quiet NaN 0x7fc00000 out, whatever payload came in.

// An angle wrapped into (-pi, pi]: the f32 remainder of 2pi, then one correction of 2pi.
[[nodiscard]] float wrap_angle(float a);

// The unit direction of a heading: 0 faces +z, pi/2 faces +x.
[[nodiscard]] inline Vec3 heading(float a) {
    return {math::sin(a), 0.0f, math::cos(a)};
}

// Float to integer without undefined behaviour: truncates toward zero like a cast, clamps to the
// type's range (so -0.5 gives 0 for unsigned types and +inf gives the largest value), NaN gives 0.
template <std::integral I>
requires(!std::is_same_v<I, bool>) [[nodiscard]] constexpr I saturate_cast(float v) {
    using limits = std::numeric_limits<I>;
    // Both bounds are powers of two, so they are exact in f32 even for 64-bit types, where
    // the largest value itself is not.
    constexpr float lowest = static_cast<float>(limits::min());
    constexpr float past_highest = 2.0f * static_cast<float>(I{1} << (limits::digits - 1));
    if (v != v) {
        return I{0};
    }
    if (v >= past_highest) {
        return limits::max();
    }
    if (v <= lowest) {
        return limits::min();
    }
    return static_cast<I>(v);
}

}  // namespace math

}  // namespace sim
