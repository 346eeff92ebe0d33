// The drawing side of ribbon replication: a wall profile from the replicated segments of one
// bike plus its live pose, so that every client draws what the server replicated.

#include <algorithm>

#include "sim/bike.hpp"
#include "sim/ribbon_net.hpp"

namespace sim {

namespace ribbon_net {
namespace {

// The live sample counts when it has moved on from the last segment end, but not when it is
// so far away that it must belong to a fresh ribbon (a respawn) whose segments are not in yet.
constexpr float live_min_distance = 0.05f;
constexpr float live_max_distance = 6.0f;
// A segment's start within this (squared) distance of the previous end is the same point.
constexpr float joint_tolerance_sq = 1e-6f;
// The stub drawn behind a bike that has no replicated segment yet.
constexpr float stub_length = 0.45f;

}  // namespace

RibbonSample fresh_sample(Vec3 position, float heading, float pitch, float roll, float lean) {
    const bike::Axes axes = bike::bike_axes(heading, pitch, roll + lean);
    return RibbonSample{position - bike::rear_offset * axes.forward, axes.forward, axes.up, lean};
}

std::vector<RibbonPoint> presented_profile(std::span<const NetSegment> segments, std::uint8_t owner,
                                           const RibbonSample& live, float height_scale) {
    if (height_scale <= 0.0f) {
        return {};
    }
    std::vector<RibbonSample> samples;
    for (const NetSegment& segment : segments) {
        if (segment.owner != owner) {
            continue;
        }
        // The forward axis is not sent; the segment's own direction stands in for it.
        const Vec3 direction = segment.end - segment.start;
        if (samples.empty() ||
            length_squared(samples.back().rear - segment.start) > joint_tolerance_sq) {
            samples.push_back({segment.start, direction, segment.start_up, segment.start_lean});
        }
        samples.push_back({segment.end, direction, segment.end_up, segment.end_lean});
    }

    if (samples.empty()) {
        RibbonSample stub = live;
        stub.rear = live.rear - stub_length * live.forward;
        samples = {stub, live};
    } else {
        const float gap = length(live.rear - samples.back().rear);
        if (gap > live_min_distance && gap <= live_max_distance) {
            samples.push_back(live);
        } else if (samples.size() == 1) {
            return {};
        }
    }

    std::vector<RibbonPoint> points(samples.size());
    float arc = 0.0f;
    for (std::size_t i = samples.size(); i-- > 0;) {
        if (i + 1 < samples.size()) {
            arc += length(samples[i + 1].rear - samples[i].rear);
        }
        points[i] = {samples[i], arc, ribbon::ribbon_height_at(arc) * height_scale};
    }
    return points;
}

}  // namespace ribbon_net

}  // namespace sim
