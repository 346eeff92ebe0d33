/*
 * Tests the ribbon a bike lays: a list of stored samples plus a head that follows the latest
 * position, from which a height profile and wall segments are derived. Segments come from a cache
 * that is brought up to date when read, and sweeps use a grid of 4 m buckets to find the nearby
 * ones. The main safeguard is a slow reference built from the profile, against which the cache is
 * compared after growth, truncation, collapse, reseeding, copying and the dropping of old samples.
 * Further tests cover the sample cap, the growth and collapse of the wall, and reading from
 * callbacks and from several threads.
 */
#include "sim/ribbon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

using namespace sim;

namespace {

constexpr Vec3 forward_z{0.0f, 0.0f, 1.0f};
constexpr Vec3 up_y{0.0f, 1.0f, 0.0f};

Ribbon ribbon_at(Vec3 rear) {
    return Ribbon(7, RibbonSample{rear, forward_z, up_y, 0.0f});
}

// A straight ribbon along +z with a sample every `step` metres, head on the last sample.
Ribbon straight_ribbon(int samples, float step = 0.5f) {
    Ribbon r = ribbon_at({0, 0, 0});
    for (int i = 1; i < samples; ++i) {
        r.track({0, 0, static_cast<float>(i) * step}, forward_z, up_y, 0.0f);
    }
    return r;
}

// Turns the visited segments back into indices by matching both end points against a copy of the
// full list. This needs a ribbon without two identical segments, since a repeated one would be
// reported under both indices.
std::vector<std::uint32_t> visited_starts(const Ribbon& r, Vec3 from, Vec3 to, float margin) {
    std::vector<std::uint32_t> seen;
    const std::vector<RibbonSegment> all = r.segments();
    r.visit_sweep(from, to, margin, [&](const RibbonSegment& s) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].start == s.start && all[i].end == s.end) {
                seen.push_back(static_cast<std::uint32_t>(i));
            }
        }
    });
    return seen;
}

TEST(RibbonTest, TrackStoresASampleEveryHalfMetreOrSo) {
    struct Case {
        float distance;
        std::size_t samples;
    };
    // Storing starts at 0.45. A jump of 3.0 adds a single sample and nothing in between, while the
    // head moves to the new place in all three cases.
    for (const Case c : {Case{0.44f, 1}, Case{0.45f, 2}, Case{3.0f, 2}}) {
        SCOPED_TRACE(c.distance);
        Ribbon r = ribbon_at({1, 0, 1});
        r.track({1 + c.distance, 0, 1}, forward_z, up_y, 0.25f);
        EXPECT_EQ(r.samples().size(), c.samples);
        EXPECT_EQ(r.head().rear, (Vec3{1 + c.distance, 0, 1}));
        EXPECT_EQ(r.head().lean, 0.25f);
    }
}

TEST(RibbonTest, TheCapDropsTheOldestFiveHundredTwelve) {
    Ribbon r = straight_ribbon(24000);
    ASSERT_EQ(r.samples().size(), 24000u);
    r.track({0, 0, 24000 * 0.5f}, forward_z, up_y, 0.0f);
    // The sample that goes past the cap triggers the drop: 24,001 - 512 = 23,489. Dropping a block
    // at a time means the next 511 samples need no further drop.
    ASSERT_EQ(r.samples().size(), 23489u);
    EXPECT_EQ(r.samples().front().rear.z, 512 * 0.5f);
    EXPECT_EQ(r.samples().back().rear.z, 24000 * 0.5f);
    // The count of dropped samples keeps sample numbers fixed: the front is still number 512.
    EXPECT_EQ(r.dropped(), 512u);
    // A copy has to take the dropped count along, or its sample numbers would start from 0 while
    // its samples start from 512.
    Ribbon copy = r;
    EXPECT_EQ(copy.dropped(), 512u);
    // A ribbon laid afresh numbers from 0 again; so does one emptied by its collapse.
    copy.seed({0, 0, 0}, forward_z, up_y, 0.0f);
    EXPECT_EQ(copy.dropped(), 0u);
    r.begin_collapse(10);
    r.update_collapse(10 + 60);
    ASSERT_TRUE(r.samples().empty());
    EXPECT_EQ(r.dropped(), 0u);
}

TEST(RibbonTest, ThePointsEndWithTheHeadOnlyWhenItHasMovedOn) {
    Ribbon r = straight_ribbon(3);
    EXPECT_EQ(r.points().size(), 3u);
    // 0.2 is below the storing distance, so the head becomes a fourth point of its own. With the
    // head exactly on the last sample, as before, adding it would create a segment of zero length.
    r.track({0, 0, 1.2f}, forward_z, up_y, 0.0f);  // 0.2 m past the last sample
    const auto profile = r.profile();
    ASSERT_EQ(profile.size(), 4u);
    EXPECT_EQ(profile[3].arc, 0.0f);
    EXPECT_FLOAT_EQ(profile[3].height, 0.22f);
    // Arc is measured from the head, so the whole wall shifts as the head moves on: the last
    // sample, formerly at 0, is now at 0.2, and the first at 1.2.
    EXPECT_FLOAT_EQ(profile[2].arc, 0.2f);
    EXPECT_FLOAT_EQ(profile[0].arc, 1.2f);

    // An empty ribbon still has its head as its one point.
    Ribbon empty;
    EXPECT_EQ(empty.points().size(), 1u);
}

TEST(RibbonTest, TheWallGrowsFromItsHeadToFullHeight) {
    struct Case {
        float arc;
        float height;
    };
    // The height rises as 0.22 + 0.98 * (1 - (1 - arc / 2.05)^3). At arc 1 the bracket is about
    // 0.512 and its cube 0.134, which gives roughly 1.07. From 2.05 on it stays at 1.2, and a
    // negative arc counts as 0.
    const float at_one_metre =
        0.22f +
        0.98f * (1.0f - (1.0f - 1.0f / 2.05f) * (1.0f - 1.0f / 2.05f) * (1.0f - 1.0f / 2.05f));
    for (const Case c : {Case{0.0f, 0.22f}, Case{-1.0f, 0.22f}, Case{1.0f, at_one_metre},
                         Case{2.05f, 1.2f}, Case{40.0f, 1.2f}}) {
        SCOPED_TRACE(c.arc);
        EXPECT_FLOAT_EQ(ribbon::ribbon_height_at(c.arc), c.height);
    }
    EXPECT_NEAR(at_one_metre, 1.07f, 0.005f);
}

TEST(RibbonTest, CollapseShrinksTheWallAndEmptiesItAfterFiftyNineTicks) {
    constexpr std::uint64_t start = 1000;
    struct Case {
        std::uint64_t now;
        float scale;
        bool samples_left;
    };
    // The scale falls by 1/60 per tick, so 30 ticks give 0.5 and 58 give about 0.033. At 59 the
    // ribbon is emptied and reports 0 instead of the remaining 1/60. A tick before the start must
    // count as no time passed, as the unsigned difference would wrap.
    const Case cases[] = {
        {start - 5, 1.0f, true},   {start, 1.0f, true},
        {start + 30, 0.5f, true},  {start + 58, 1.0f - 58.0f * (1.0f / 60.0f), true},
        {start + 59, 0.0f, false}, {start + 500, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        Ribbon r = straight_ribbon(10);
        r.begin_collapse(start);
        r.update_collapse(c.now);
        EXPECT_FLOAT_EQ(r.scale(), c.scale);
        EXPECT_EQ(!r.samples().empty(), c.samples_left);
        EXPECT_TRUE(r.collapsing());
        // Segments are gone from the first tick of the collapse, while the samples remain to be
        // drawn until the ribbon is emptied.
        EXPECT_TRUE(r.segments().empty());
        if (!c.samples_left) {
            EXPECT_EQ(r.head(), RibbonSample{});
            EXPECT_TRUE(r.profile().empty());
        }
    }
    // The drawing side's smooth scale agrees until the ribbon is emptied, then reaches 0 at 60.
    EXPECT_FLOAT_EQ(ribbon::collapse_scale(start, start + 30), 0.5f);
    EXPECT_NEAR(ribbon::collapse_scale(start, start + 59), 1.0f / 60.0f, 1e-6f);
    EXPECT_EQ(ribbon::collapse_scale(start, start + 60), 0.0f);
    EXPECT_EQ(ribbon::collapse_scale(start, start - 1), 1.0f);
}

TEST(RibbonTest, ASecondCollapseChangesNothingAndLayingRaisesACollapsedWall) {
    Ribbon r = straight_ribbon(10);
    r.begin_collapse(100);
    r.begin_collapse(110);
    // The second call must not move the start. Counted from 110, tick 159 would be only 49 ticks
    // in and the samples would still be there.
    EXPECT_EQ(r.collapse_start(), 100u);
    r.update_collapse(159);
    ASSERT_TRUE(r.samples().empty());
    r.update_collapse(300);
    EXPECT_EQ(r.collapse_start(), 100u);  // stays down until something raises it

    // Tracking onto the emptied ribbon ends the collapse and begins a new wall with one sample;
    // nothing joins it to the old one.
    r.track({5, 0, 5}, forward_z, up_y, 0.0f);
    EXPECT_FALSE(r.collapsing());
    EXPECT_EQ(r.scale(), 1.0f);
    EXPECT_EQ(r.samples().size(), 1u);

    r.begin_collapse(400);
    r.clear_collapse();
    EXPECT_FALSE(r.collapsing());
    EXPECT_EQ(r.scale(), 1.0f);
}

TEST(RibbonTest, SegmentsJoinConsecutiveProfilePoints) {
    Ribbon one = ribbon_at({0, 0, 0});
    // A lone sample with the head on top of it is a single point, and a segment needs two.
    EXPECT_TRUE(one.segments().empty());

    Ribbon r = straight_ribbon(6);  // 2.5 m long, head on the last sample
    const auto profile = r.profile();
    const auto segments = r.segments();
    ASSERT_EQ(segments.size(), 5u);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].start, profile[i].sample.rear);
        EXPECT_EQ(segments[i].end, profile[i + 1].sample.rear);
        EXPECT_EQ(segments[i].start_height, profile[i].height);
        EXPECT_EQ(segments[i].end_height, profile[i + 1].height);
        EXPECT_EQ(segments[i].start_arc, profile[i].arc);
        EXPECT_EQ(segments[i].start_up, up_y);
    }
    // The first point lies 2.5 from the head, beyond the 2.05 at which the wall is full height.
    // The last segment ends at the head itself, at arc 0.
    EXPECT_FLOAT_EQ(segments[0].start_height, 1.2f);
    EXPECT_FLOAT_EQ(segments[4].end_height, 0.22f);
}

TEST(RibbonTest, TheCacheFollowsEveryChange) {
    Ribbon r = straight_ribbon(4);
    EXPECT_EQ(r.segments().size(), 3u);
    EXPECT_TRUE(r.cache_valid());
    r.track({0, 0, 3.0f}, forward_z, up_y, 0.0f);
    // A change only marks the cache as out of date. The rebuild happens at the next read, which is
    // why segments() is right straight afterwards.
    EXPECT_FALSE(r.cache_valid());
    EXPECT_EQ(r.segments().size(), 4u);
    r.truncate_samples(2);
    // The samples at 0 and 0.5 remain, but the head stays at 3.0. The second segment therefore
    // runs from 0.5 to 3.0.
    EXPECT_EQ(r.segments().size(), 2u);  // two samples and the head beyond them
    r.seed({9, 0, 9}, forward_z, up_y, 0.0f);
    EXPECT_TRUE(r.segments().empty());
}

TEST(RibbonTest, VisitSweepOffersTheNearbySegmentsInIndexOrder) {
    const Ribbon r = straight_ribbon(201);  // 100 m along +z
    std::vector<std::uint32_t> every(200);
    for (std::uint32_t i = 0; i < 200; ++i) {
        every[i] = i;
    }
    EXPECT_TRUE(visited_starts(r, {60, 0, 50}, {61, 0, 50}, 2.3f).empty());
    // The box spans 452 buckets per side, far more than twice the 200 segments, so all segments
    // are offered without looking into buckets.
    EXPECT_EQ(visited_starts(r, {-900, 0, -900}, {900, 0, 900}, 2.3f), every);
}

TEST(RibbonTest, VisitSweepMissesNoSegmentNearTheSweep) {
    // A winding ribbon, and sweeps all over it: every segment whose box comes within the margin
    // of the sweep's box must be offered, each once, in index order.
    Ribbon r = ribbon_at({0, 0, 0});
    for (int i = 1; i < 400; ++i) {
        const float a = static_cast<float>(i) * 0.05f;
        // Neighbouring points are more than 1.4 apart, so all 400 positions are stored and the
        // wall has 399 segments.
        r.track({30.0f * std::sin(a) + 0.1f * static_cast<float>(i), 0, 30.0f * std::cos(a)},
                forward_z, up_y, 0.0f);
    }
    const std::vector<RibbonSegment> all = r.segments();
    constexpr float margin = 2.3f;
    for (int k = 0; k < 60; ++k) {
        const float a = static_cast<float>(k) * 0.7f;
        const Vec3 from{35.0f * std::sin(a), 0, 35.0f * std::cos(1.3f * a)};
        const Vec3 to = from + Vec3{3.0f * std::cos(a), 0, -2.0f};
        std::vector<std::uint32_t> near;
        for (std::uint32_t i = 0; i < all.size(); ++i) {
            const RibbonSegment& s = all[i];
            const float top_x = s.end.x + s.end_up.x * s.end_height;
            const float lo_x = std::min({s.start.x, s.end.x, top_x});
            const float hi_x = std::max({s.start.x, s.end.x, top_x});
            const float lo_z = std::min(s.start.z, s.end.z);
            const float hi_z = std::max(s.start.z, s.end.z);
            if (hi_x >= std::min(from.x, to.x) - margin &&
                lo_x <= std::max(from.x, to.x) + margin &&
                hi_z >= std::min(from.z, to.z) - margin &&
                lo_z <= std::max(from.z, to.z) + margin) {
                near.push_back(i);
            }
        }
        const auto seen = visited_starts(r, from, to, margin);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
        // Only a superset is asked for, because whole buckets are searched and segments somewhat
        // outside the margin may be offered as well. std::includes needs sorted input, which the
        // check above establishes for `seen`; `near` is sorted as built.
        EXPECT_TRUE(std::includes(seen.begin(), seen.end(), near.begin(), near.end())) << k;
    }
}

// ---- The cache against a reference built from scratch out of the profile.

std::vector<RibbonSegment> reference_segments(const Ribbon& r) {
    std::vector<RibbonSegment> out;
    if (r.collapsing()) {
        return out;
    }
    const auto p = r.profile();
    // Written as i + 1 < size because size - 1 would wrap around on an empty profile.
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        out.push_back({p[i].sample.rear, p[i + 1].sample.rear, p[i].sample.up, p[i + 1].sample.up,
                       p[i].height, p[i + 1].height, p[i].arc});
    }
    return out;
}

// Floor, not a plain cast, keeps the buckets equally wide around zero: -0.5 belongs to bucket -1,
// while a cast would put it into bucket 0 together with 0.5.
std::int32_t bucket(float v) {
    return static_cast<std::int32_t>(std::floor(v / 4.0f));
}

// Every segment sharing a 4 m bucket with the widened sweep, or all of them when the sweep's
// buckets outnumber twice the segments.
std::vector<std::uint32_t> reference_visit(const std::vector<RibbonSegment>& segments, Vec3 from,
                                           Vec3 to, float margin) {
    const std::int32_t x0 = bucket(std::min(from.x, to.x) - margin);
    const std::int32_t x1 = bucket(std::max(from.x, to.x) + margin);
    const std::int32_t z0 = bucket(std::min(from.z, to.z) - margin);
    const std::int32_t z1 = bucket(std::max(from.z, to.z) + margin);
    const auto area =
        static_cast<std::uint64_t>(x1 - x0 + 1) * static_cast<std::uint64_t>(z1 - z0 + 1);
    std::vector<std::uint32_t> out;
    for (std::uint32_t k = 0; k < segments.size(); ++k) {
        const RibbonSegment& s = segments[k];
        // The top corners count as well, since a leaning wall can reach into a bucket that its
        // foot does not touch.
        const Vec3 c[4] = {s.start, s.end, s.end + s.end_up * s.end_height,
                           s.start + s.start_up * s.start_height};
        float lx = c[0].x, hx = c[0].x, lz = c[0].z, hz = c[0].z;
        for (const Vec3& v : c) {
            lx = std::min(lx, v.x);
            hx = std::max(hx, v.x);
            lz = std::min(lz, v.z);
            hz = std::max(hz, v.z);
        }
        // The limit has to match the ribbon's own: below it a segment must share a bucket, above
        // it all are offered. With a different limit the two lists would disagree for large
        // sweeps.
        if (area > 2 * segments.size() ||
            (bucket(lx) <= x1 && bucket(hx) >= x0 && bucket(lz) <= z1 && bucket(hz) >= z0)) {
            out.push_back(k);
        }
    }
    return out;
}

void expect_cache_matches_reference(const Ribbon& r, std::uint32_t seed) {
    const std::vector<RibbonSegment> expected = reference_segments(r);
    // The full list must match exactly, arcs included. Only the arcs handed out by visit_sweep are
    // allowed to be slightly off, further down.
    ASSERT_EQ(r.segments(), expected);
    std::uint32_t state = seed;
    // A small generator with a fixed seed makes failures repeatable. The top 24 bits divided by
    // 2^24 give a value from 0 up to but not including 1, and 24 bits fit a float exactly.
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (int sweep = 0; sweep < 8; ++sweep) {
        // Sweeps start within 3 m of a random wall point on each horizontal axis, so that they
        // usually hit something. points() holds at least the head, so the index is valid even for
        // an emptied ribbon.
        const RibbonSample near = r.points()[static_cast<std::size_t>(
            next() * static_cast<float>(r.points().size() - 1))];
        const Vec3 from = near.rear + Vec3{next() * 6 - 3, 0.65f, next() * 6 - 3};
        const Vec3 to = from + Vec3{next() * 2 - 1, 0, next() * 2 - 1};
        std::vector<std::uint32_t> wanted = reference_visit(expected, from, to, 2.3f);
        std::vector<RibbonSegment> seen;
        r.visit_sweep(from, to, 2.3f, [&](const RibbonSegment& s) { seen.push_back(s); });
        ASSERT_EQ(seen.size(), wanted.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const RibbonSegment& want = expected[wanted[i]];
            EXPECT_EQ(seen[i].start, want.start);
            EXPECT_EQ(seen[i].end, want.end);
            EXPECT_EQ(seen[i].start_height, want.start_height);
            EXPECT_EQ(seen[i].end_height, want.end_height);
            EXPECT_EQ(seen[i].end_up, want.end_up);
            // Exact near the head, where the own-trail grace looks; on the right side of it and
            // close beyond.
            if (want.start_arc <= 4.5f) {
                EXPECT_EQ(seen[i].start_arc, want.start_arc);
            } else {
                EXPECT_GT(seen[i].start_arc, 4.5f);
                // The tolerance grows with distance, since rounding adds up along the wall: at arc
                // 100 it is 0.002 and at 10,000 about 0.1.
                EXPECT_NEAR(seen[i].start_arc, want.start_arc, 1e-3f + want.start_arc * 1e-5f);
            }
        }
    }
}

TEST(RibbonTest, TheIncrementalCacheMatchesAFreshBuildThroughEveryChange) {
    Ribbon r = ribbon_at({0, 0, 0});
    Vec3 rear{0, 0, 0};
    float heading = 0.0f;
    std::uint32_t step = 0;
    const auto ride = [&](int ticks, float turn, float speed) {
        for (int i = 0; i < ticks; ++i, ++step) {
            heading += turn;
            rear += Vec3{std::sin(heading), 0.02f * std::sin(0.1f * static_cast<float>(step)),
                         std::cos(heading)} *
                    speed;
            const Vec3 up = normalize_or_zero(Vec3{0.1f * std::sin(heading), 1, 0});
            r.track(rear, math::heading(heading), up, 0.05f);
            // Checks are spaced out so that several changes pile up between two reads, and the
            // cache has to catch up with more than one new sample at a time.
            if (i % 7 == 0) {
                expect_cache_matches_reference(r, step);
            }
        }
    };
    ride(200, 0.03f, 0.53f);
    // The head creeps back toward its last sample, so arcs behind it shrink a little.
    rear -= math::heading(heading) * 0.3f;
    // The head comes closer to its last sample without a new one being stored. Heights and arcs
    // near the head change although no segment is added.
    r.track(rear, math::heading(heading), up_y, 0.0f);
    expect_cache_matches_reference(r, 1);
    // At 0.2 per tick a sample is stored about every third tick. In between only the last segment
    // moves, a different update from the one taken by the fast ride.
    ride(40, -0.05f, 0.2f);  // slow: several ticks between samples
    r.begin_collapse(10);
    expect_cache_matches_reference(r, 2);
    r.clear_collapse();
    expect_cache_matches_reference(r, 3);
    r.truncate_samples(150);
    // The head is still where the ride ended, so the shortened wall closes with one long segment
    // from sample 150 to it.
    expect_cache_matches_reference(r, 4);
    ride(30, 0.1f, 0.6f);
    r.seed(rear, math::heading(heading), up_y, 0.0f);
    expect_cache_matches_reference(r, 5);
    ride(30, 0.0f, 0.7f);
    const Ribbon copy = r;
    expect_cache_matches_reference(copy, 6);
}

TEST(RibbonTest, TheCacheStaysRightAcrossTheDropOfTheOldestSamples) {
    Ribbon r = straight_ribbon(23990);
    expect_cache_matches_reference(r, 7);
    for (int i = 0; i < 30; ++i) {
        // Zigzag on, so the dropped part and the new part differ in their buckets.
        r.track({static_cast<float>(i % 2), 0, 23990 * 0.5f + static_cast<float>(i) * 0.5f},
                forward_z, up_y, 0.0f);
    }
    // The cap is passed only once in these 30 steps, so exactly one block of 512 is gone.
    ASSERT_EQ(r.samples().size(), 24020u - 512u);
    expect_cache_matches_reference(r, 8);
}

TEST(RibbonTest, SweepsAtAndBeyondTheEdgesOfAWallThatDroppedItsOldestFindWhatTheBucketsHold) {
    // Out along -z and back past the cap, so the wall's far end was settled long before the drop
    // and the head sits midway when it happens: the bounds kept through the drop must still
    // reach the far end on both axes.
    Ribbon r = ribbon_at({500, 0, -5});
    for (int i = 1; i < 16000; ++i) {
        r.track({500, 0, -5 - static_cast<float>(i) * 0.5f}, forward_z, up_y, 0.0f);
    }
    // The return lane lies 4 m to the side, one bucket width, so the two lanes fall into different
    // columns of the grid.
    const Vec3 turn = r.head().rear + Vec3{4, 0, 0};
    // 16,000 samples lie on the way out, so the cap is passed at i = 8000, when the head is
    // halfway back. In the end 24,100 - 512 = 23,588 samples are left.
    for (int i = 0; i < 8100; ++i) {
        r.track(turn + Vec3{0, 0, static_cast<float>(i) * 0.5f}, forward_z, up_y, 0.0f);
        r.ensure_cache();  // as every tick's sweeps do, so the drop meets a built cache
    }
    ASSERT_LT(r.samples().size(), 24000u);
    const std::vector<RibbonSegment> all = r.segments();
    const auto expect_reference = [&](Vec3 from, Vec3 to) {
        const std::vector<std::uint32_t> wanted = reference_visit(all, from, to, 2.3f);
        std::vector<RibbonSegment> seen;
        r.visit_sweep(from, to, 2.3f, [&](const RibbonSegment& s) { seen.push_back(s); });
        ASSERT_EQ(seen.size(), wanted.size()) << from.x << ' ' << from.z;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].start, all[wanted[i]].start);
            EXPECT_EQ(seen[i].end, all[wanted[i]].end);
        }
    };
    const Vec3 ends[3] = {r.samples().front().rear, turn, r.head().rear};
    // The offsets lie just past the 2.3 margin and just past the 4 m bucket width, to either side,
    // where an error of one bucket in the kept bounds would lose or add segments.
    const float offsets[5] = {-4.1f, -2.4f, 0.0f, 2.4f, 4.1f};
    for (const Vec3& end : ends) {
        for (const float dx : offsets) {
            for (const float dz : offsets) {
                const Vec3 from = end + Vec3{dx, 0.5f, dz};
                expect_reference(from, from + Vec3{0.5f, 0, 0.5f});
            }
        }
    }
    // Far from the wall: a box too small to offer everything offers nothing, and one large
    // enough still offers every segment.
    expect_reference({600, 0, 600}, {1000, 0, 1000});
    // The first box covers 102 by 102 = 10,404 buckets, below twice the 23,587 segments, 47,174.
    // This one covers 252 by 252 = 63,504 and is over it, so it offers the whole wall despite
    // lying 100 m away.
    expect_reference({600, 0, 600}, {1600, 0, 1600});
}

TEST(RibbonTest, ACollapsingWallOffersNothingToSweeps) {
    Ribbon r = straight_ribbon(20);
    r.begin_collapse(5);
    r.update_collapse(10);
    // Five ticks in, the samples are still there, so the zero visits below come from the collapse
    // itself and not from an empty ribbon.
    ASSERT_FALSE(r.samples().empty());
    int visits = 0;
    r.visit_sweep({-900, 0, -900}, {900, 0, 900}, 2.3f, [&](const RibbonSegment&) { ++visits; });
    EXPECT_EQ(visits, 0);
}

TEST(RibbonTest, AVisitorMayReadTheRibbonItIsVisiting) {
    const Ribbon r = straight_ribbon(50);
    int outer = 0;
    int inner = 0;
    r.visit_sweep({0, 0, 0}, {0, 0, 25}, 2.3f, [&](const RibbonSegment&) {
        ++outer;
        EXPECT_EQ(r.segments().size(), 49u);
        // The nested sweep runs while the outer one is under way. It would fail if visit_sweep
        // held a plain lock during the callback or kept its progress in the ribbon, where the
        // inner call could overwrite it.
        r.visit_sweep({0, 0, 0}, {0, 0, 1}, 0.5f, [&](const RibbonSegment&) { ++inner; });
    });
    EXPECT_EQ(outer, 49);
    EXPECT_GT(inner, 0);
}

TEST(RibbonTest, CopiesAreIndependentAndStartWithAnEmptyCache) {
    Ribbon source = straight_ribbon(30);
    source.begin_collapse(3);
    source.clear_collapse();
    ASSERT_EQ(source.segments().size(), 29u);
    ASSERT_TRUE(source.cache_valid());

    Ribbon copy = source;
    // The copy takes the samples but builds its own cache on first read, so the two never share
    // one.
    EXPECT_FALSE(copy.cache_valid());
    EXPECT_EQ(copy.samples(), source.samples());
    EXPECT_EQ(copy.owner(), source.owner());
    EXPECT_EQ(copy.segments(), source.segments());

    // The new point goes to the copy alone: 31 samples and 30 segments there, while the source
    // keeps its 29.
    copy.track({0, 0, 40}, forward_z, up_y, 0.0f);
    EXPECT_EQ(copy.segments().size(), 30u);
    EXPECT_EQ(source.segments().size(), 29u);

    Ribbon assigned;
    assigned = source;
    EXPECT_EQ(assigned.segments(), source.segments());

    Ribbon moved = std::move(copy);
    EXPECT_EQ(moved.segments().size(), 30u);
    // A moved-from ribbon has to be empty in both samples and segments; a cache left behind would
    // still offer the old wall.
    EXPECT_TRUE(copy.samples().empty());  // NOLINT(bugprone-use-after-move): defined as empty
    EXPECT_TRUE(copy.segments().empty());
}

TEST(RibbonTest, ReadersOnSeveralThreadsSeeTheSameWall) {
    // Nothing has read the ribbon yet, so its cache is not built. The threads meet at the first
    // build, which is where unguarded lazy work in a const method would go wrong.
    const Ribbon r = straight_ribbon(2000);
    std::vector<std::size_t> counts(4);
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < counts.size(); ++t) {
        readers.emplace_back([&r, &counts, t] {
            std::size_t n = r.segments().size();
            r.visit_sweep({0, 0, 0}, {0, 0, 1000}, 2.3f, [&](const RibbonSegment&) { ++n; });
            // Each thread writes its own slot of a vector sized beforehand, so the test adds no
            // data race of its own. The slots are read only after the joins.
            counts[t] = n;
        });
    }
    for (auto& thread : readers) {
        thread.join();
    }
    for (const std::size_t n : counts) {
        // 2,000 samples give 1,999 segments, counted once from the list and once from a sweep
        // along the whole wall.
        EXPECT_EQ(n, 2 * 1999u);
    }
}

}  // namespace
