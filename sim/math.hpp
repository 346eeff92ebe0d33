#pragma once
// Portable single-precision maths for the simulation.
//
// Every value the simulation computes must come out bit-identical on every compiler and
// processor, so this module owns the vector type and (below it) the transcendental functions
// the simulation uses; nothing in sim/ calls the platform's libm for them.

#include <cfloat>
#include <cmath>

static_assert(FLT_EVAL_METHOD == 0, "the simulation needs float arithmetic done in single precision");

// Three f32: a position, a direction or a velocity, in metres with y up.
struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    friend constexpr bool operator==(const Vec3&, const Vec3&) = default;
};

constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
constexpr Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Vec3 operator*(float s, Vec3 a) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Vec3 operator/(Vec3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
constexpr Vec3& operator+=(Vec3& a, Vec3 b) { return a = a + b; }
constexpr Vec3& operator-=(Vec3& a, Vec3 b) { return a = a - b; }
constexpr Vec3& operator*=(Vec3& a, float s) { return a = a * s; }

// The sum is written out in a fixed order: with contraction off it rounds the same everywhere.
constexpr float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
constexpr float length_squared(Vec3 a) { return dot(a, a); }
// Square root is correctly rounded by IEEE 754, so std::sqrt is portable, unlike sin or exp.
inline float length(Vec3 a) { return std::sqrt(length_squared(a)); }
// A zero vector stays zero rather than turning into NaNs.
inline Vec3 normalize_or_zero(Vec3 a) {
    const float len = length(a);
    return len > 0.0f ? a / len : Vec3{};
}
