/*
 * Turns the bikes' ribbons into GPU samples every frame, queues the bytes that changed and has the
 * walls cut into chunks. `sync_ribbons` drives it: it takes a bike's points from the local
 * simulation or the replicated segments, `update_samples` brings the kept list up to them and
 * reports the lowest changed index, and `upload_bytes` copies from there on. The samples persist
 * in `RibbonGpu` and the chunks in `ChunkSet`. Each chunk's `seen` mark is cleared before the
 * bikes are visited and `remove_unseen` must follow the last walk, because a bike that is skipped
 * loses its chunks that way.
 */
#include "client/ribbon_view.hpp"

#include <algorithm>
#include <cstring>

#include <glm/geometric.hpp>

#include "client/camera.hpp"
#include "client/net.hpp"
#include "client/sim_driver.hpp"
#include "client/upload.hpp"
#include "engine/hierarchy.hpp"
#include "engine/render_app.hpp"
#include "sim/ribbon_net.hpp"

namespace client::ribbon_view::gpu {

namespace {

glm::vec3 vec(sim::Vec3 v) {
    return {v.x, v.y, v.z};
}

GpuSample convert(const Source& point, float arc, color::Rgb rgb) {
    GpuSample s;
    s.position_arc = glm::vec4(point.position, arc);
    s.up_bank = glm::vec4(normalised_axis(point.up), point.lean);
    s.tangent_pad = glm::vec4(normalised_axis(point.forward), 0.0f);
    s.color = glm::vec4(rgb[0], rgb[1], rgb[2], 1.0f);
    return s;
}

// Sample i of the list as it would be built from `point` behind sample i − 1.
GpuSample convert_at(const std::vector<GpuSample>& samples, std::size_t i, const Source& point,
                     color::Rgb rgb) {
    if (i == 0) {
        return convert(point, 0.0f, rgb);
    }
    // The arc is a running sum over the stored list, so sample i − 1 must already be final: behind
    // an arc of 10, a point 0.5 m further on gets 10.5.
    const GpuSample& before = samples[i - 1];
    const float arc =
        before.position_arc.w + glm::distance(glm::vec3(before.position_arc), point.position);
    return convert(point, arc, rgb);
}

// No tolerance: the smallest move of the first point makes `update_samples` rebuild the whole
// list.
bool same_position(const GpuSample& s, glm::vec3 p) {
    return s.position_arc.x == p.x && s.position_arc.y == p.y && s.position_arc.z == p.z;
}

}  // namespace

glm::vec3 normalised_axis(glm::vec3 axis) {
    // Dividing by a length near zero would put infinities or NaN into the buffer. A NaN length
    // fails the comparison as well and yields the fallback.
    const float length = glm::length(axis);
    return length > 1e-8f ? axis / length : glm::vec3(0.0f, 1.0f, 0.0f);
}

Source source_from_sample(const sim::RibbonSample& sample) {
    return {vec(sample.rear), vec(sample.up), vec(sample.forward), sample.lean};
}

Source source_from_point(const sim::RibbonPoint& point) {
    return source_from_sample(point.sample);
}

std::vector<Source> offline_points(const sim::Ribbon& ribbon) {
    const std::vector<sim::RibbonSample>& laid = ribbon.samples();
    std::vector<Source> points;
    if (laid.empty()) {
        return points;
    }
    points.reserve(laid.size() + 1);
    for (const sim::RibbonSample& s : laid) {
        points.push_back(source_from_sample(s));
    }
    const glm::vec3 head = vec(ribbon.head().rear);
    // Compared as squares, 1e-8 being (1e-4 m)². A head standing on the last laid sample would
    // only add a segment of almost no length.
    const glm::vec3 gap = head - points.back().position;
    if (glm::dot(gap, gap) > 1e-8f) {
        points.push_back(source_from_sample(ribbon.head()));
    }
    return points;
}

std::optional<std::size_t> update_samples(BikeGpu& bike, std::span<const Source> points,
                                          color::Rgb color) {
    std::vector<GpuSample>& samples = bike.samples;
    const std::size_t n = points.size();
    // The generation stays as it is here: `sync_ribbons` does not walk a bike with fewer than two
    // samples, so its chunks go in the same frame and a later refill gets new ones.
    if (n < 2) {
        samples.clear();
        return std::nullopt;
    }
    // Being one sample too long is no reason to rebuild, since the head drops out of the points
    // when it meets the last laid sample. With 10 held samples, 9 points continue incrementally
    // and 8 points rebuild.
    const std::size_t k = samples.size();
    const bool rebuild = color != bike.color ||
                         (k > 0 && !same_position(samples.front(), points.front().position)) ||
                         k > n + 1;
    if (rebuild || k == 0) {
        if (rebuild) {
            bike.color = color;
            ++bike.generation;
        }
        samples.clear();
        samples.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            samples.push_back(convert_at(samples, i, points[i], color));
        }
        return 0;
    }
    // Incremental: everything before the previous head is taken as laid for good; the previous
    // head itself is checked again, since several ticks in one frame may have laid a sample
    // where it stood and moved the head on.
    samples.resize(std::min(k, n));
    std::optional<std::size_t> first;
    // Cannot underflow: k is at least 1 and n at least 2 here, so one sample or more is left after
    // the resize.
    const std::size_t last_held = samples.size() - 1;
    const GpuSample rechecked = convert_at(samples, last_held, points[last_held], color);
    if (!(rechecked == samples[last_held])) {
        samples[last_held] = rechecked;
        first = last_held;
    }
    // With 5 held and 7 points, index 4 was rechecked above and 5 and 6 are appended; the result
    // is 4 if the recheck changed it, otherwise 5.
    for (std::size_t i = samples.size(); i < n; ++i) {
        samples.push_back(convert_at(samples, i, points[i], color));
        first = first.value_or(i);
    }
    return first;
}

std::vector<std::byte> upload_bytes(std::span<const GpuSample> samples, std::size_t first) {
    // Samples past the buffer's capacity stay in the list but are never copied, and the check
    // below keeps `end - first` from wrapping.
    const std::size_t end = std::min(samples.size(), buffer_samples);
    if (first >= end) {
        return {};
    }
    std::vector<std::byte> bytes((end - first) * sizeof(GpuSample));
    std::memcpy(bytes.data(), samples.data() + first, bytes.size());
    return bytes;
}

float networked_height_scale(bool alive, std::optional<std::uint64_t> died_at,
                             std::optional<std::uint64_t> round_over_at, std::uint64_t now) {
    // A dead bike without a recorded death tick counts as having died at `now`.
    const float death = alive ? 1.0f : sim::ribbon::collapse_scale(died_at.value_or(now), now);
    float round = 1.0f;
    // The round's collapse starts 240 ticks after its end: with the round over at tick 1000,
    // `round` stays 1 up to tick 1239.
    if (round_over_at && now >= *round_over_at + 240) {
        round = sim::ribbon::collapse_scale(*round_over_at + 240, now);
    }
    return std::min(death, round);
}

void sync_ribbons(engine::World& world) {
    const auto camera =
        world.query<const camera::ChaseCam, const engine::Camera3d, const engine::GlobalTransform>()
            .single();
    auto* gpu = world.try_resource_mut<RibbonGpu>();
    const auto* cs = world.try_resource<sim_driver::ClientSim>();
    if (!camera || gpu == nullptr || cs == nullptr) {
        return;
    }
    const glm::vec3 eye = std::get<3>(*camera).translation();
    const NetPlay idle_play;
    const NetPlay* play = world.try_resource<NetPlay>();
    if (play == nullptr) {
        play = &idle_play;
    }
    const color::PlayerColor default_player;
    const auto* player = world.try_resource<color::PlayerColor>();
    if (player == nullptr) {
        player = &default_player;
    }
    auto& buffers = world.resource_mut<engine::Assets<engine::StorageBuffer>>();
    auto* transfers = world.try_resource_mut<upload::RibbonTransfers>();
    ChunkSet& set = world.insert_resource_if_absent(ChunkSet{});

    for (ChunkSlot& chunk : set.chunks) {
        chunk.seen = false;
    }
    const sim::Sim& sim = cs->sim;
    for (const sim::Bike& bike : sim.bikes) {
        const std::uint32_t id = bike.id;
        const color::Rgb rgb = color::rider_rgb(id, *player, play->teams, play->seat_colors);
        const float scale = play->idle()
                                ? bike.ribbon.scale()
                                : networked_height_scale(bike.books.alive, bike.books.died_at,
                                                         sim.round_over_at, sim.tick);
        // Written as a negation so that a NaN scale is skipped too. Emptying the list makes a
        // later return of the wall start from index 0 and upload everything.
        if (!(scale > 0.0f)) {
            if (id < gpu->bikes.size()) {
                gpu->bikes[id].samples.clear();
            }
            continue;
        }
        // The resize may move the elements, so the reference to the bike's entry is taken only
        // afterwards.
        if (gpu->bikes.size() <= id) {
            gpu->bikes.resize(std::size_t{id} + 1);
        }
        BikeGpu& entry = gpu->bikes[id];
        if (!buffers.contains(entry.buffer)) {
            entry.buffer = buffers.add(engine::StorageBuffer{buffer_bytes});
        }
        std::vector<Source> points;
        if (play->idle()) {
            points = offline_points(bike.ribbon);
        } else {
            const sim_driver::Pose pose = sim_driver::pose_of_bike(bike);
            const sim::RibbonSample live = sim::ribbon_net::fresh_sample(
                pose.pos, pose.heading, pose.pitch, pose.roll, pose.lean);
            for (const sim::RibbonPoint& p : sim::ribbon_net::presented_profile(
                     play->ribbon.segments, static_cast<std::uint8_t>(id), live, scale)) {
                points.push_back(source_from_point(p));
            }
        }
        const std::optional<std::size_t> first = update_samples(entry, points, rgb);
        if (entry.samples.size() < 2) {
            continue;
        }
        // The job's offset is in bytes: a first changed sample of 100 starts at 100 × 64 = 6400.
        if (first && transfers != nullptr) {
            std::vector<std::byte> bytes = upload_bytes(entry.samples, *first);
            if (!bytes.empty()) {
                transfers->queue({entry.buffer, *first * sizeof(GpuSample), std::move(bytes)});
            }
        }
        walk_chunks(world, set, *gpu, id, scale, eye);
    }
    remove_unseen(world, set);
}

}  // namespace client::ribbon_view::gpu
