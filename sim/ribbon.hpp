#pragma once
// A bike's light wall: the samples it has laid, the head that follows the bike between samples,
// the collapse that shrinks the wall after a death or at a round's end, and a cache of wall quads
// bucketed on a 4 m grid for the swept collision tests.
//
// Reading a ribbon changes nothing but its segment cache, which is guarded by a mutex of its own,
// so several threads may read one ribbon at once. The lock is held only while the cache is
// brought up to date, never while a visitor runs: a visitor may read the same ribbon (even sweep
// it again) without deadlocking. That is safe because the cache only changes after the ribbon
// itself changed, and changing a ribbon needs exclusive access to it.
//
// The cache is kept incrementally, since every living bike lays its ribbon every tick and a full
// rebuild of a 24,000-sample wall costs milliseconds: a wall quad more than 4.5 m behind the head
// stands at full height and never changes until its samples go, so only the few quads near the
// head are rebuilt after a tick.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "sim/math.hpp"

namespace sim {

// One laid point. The default value is the reset head: at the origin, facing +z, up +y.
struct RibbonSample {
    Vec3 rear;                       // the bike's rear point when laid
    Vec3 forward{0.0f, 0.0f, 1.0f};  // unit forward axis (heading and pitch)
    Vec3 up{0.0f, 1.0f, 0.0f};       // unit up axis (heading, pitch, roll plus lean)
    float lean = 0.0f;

    friend bool operator==(const RibbonSample&, const RibbonSample&) = default;
};
static_assert(sizeof(RibbonSample) == 40);

// A sample of the height profile, with its distance behind the head and its wall height (m).
struct RibbonPoint {
    RibbonSample sample;
    float arc = 0.0f;
    float height = 0.0f;
};

// One wall quad between consecutive profile points; its corners are start, end,
// end + end_up · end_height and start + start_up · start_height.
struct RibbonSegment {
    Vec3 start;
    Vec3 end;
    Vec3 start_up;
    Vec3 end_up;
    float start_height = 0.0f;
    float end_height = 0.0f;
    float start_arc = 0.0f;  // distance of `start` behind the head

    friend bool operator==(const RibbonSegment&, const RibbonSegment&) = default;
};

namespace ribbon {

inline constexpr float sample_spacing = 0.45f;
inline constexpr std::size_t max_samples = 24000;
// Samples dropped at once at the cap, so the remaining ones move rarely.
inline constexpr std::size_t trim_count = 512;
inline constexpr float bucket_size = 4.0f;
inline constexpr float min_height = 0.22f;
inline constexpr float full_height = 1.2f;
inline constexpr float grow_distance = 2.05f;

// Wall height (m, before the collapse scale) at `arc` metres behind the head.
[[nodiscard]] float ribbon_height_at(float arc);

// Height scale of a collapse begun at `start`, seen at `now`: 1 falling to 0 over 60 ticks.
[[nodiscard]] float collapse_scale(std::uint64_t start, std::uint64_t now);

namespace detail {
// The bucketed wall quads of one ribbon (defined with the ribbon's code).
class SegmentIndex;

// Borrows this thread's candidate list for one visit; a nested visit gets a list of its own.
class ScratchList {
  public:
    ScratchList();
    ~ScratchList();
    ScratchList(const ScratchList&) = delete;
    ScratchList& operator=(const ScratchList&) = delete;
    std::vector<std::uint32_t>& list() { return list_; }

  private:
    std::vector<std::uint32_t> list_;
};
}  // namespace detail

}  // namespace ribbon

class Ribbon {
  public:
    // An empty ribbon: no samples, the reset head, standing.
    Ribbon();
    // A fresh ribbon of one sample laid by bike `owner`.
    Ribbon(std::uint32_t owner, const RibbonSample& first);

    // Copies share nothing: the copy starts with an empty cache and a free lock.
    Ribbon(const Ribbon& other);
    Ribbon& operator=(const Ribbon& other);
    // A move hands the cache over; the source is left an empty ribbon.
    Ribbon(Ribbon&& other) noexcept;
    Ribbon& operator=(Ribbon&& other) noexcept;
    ~Ribbon();

    // Moves the head to the new rear point, storing a sample when it lies 0.45 m or more from the
    // last one; past 24000 samples the 512 oldest go.
    void track(Vec3 rear, Vec3 forward, Vec3 up, float lean);
    // Restarts the ribbon with this single sample, standing.
    void seed(Vec3 rear, Vec3 forward, Vec3 up, float lean);

    // Starts the collapse at `tick` unless one runs.
    void begin_collapse(std::uint64_t tick);
    // Ends any collapse: the wall stands again at full height.
    void clear_collapse();
    // Brings the height scale to tick `now`; at the collapse's end the ribbon is emptied.
    void update_collapse(std::uint64_t now);
    // Drops every sample after the first `count`.
    void truncate_samples(std::size_t count);

    [[nodiscard]] const std::vector<RibbonSample>& samples() const { return samples_; }
    // How many samples the cap has dropped from the front since the ribbon was last seeded or
    // emptied: samples()[k] is the ribbon's sample number dropped() + k. Readers that follow a
    // ribbon over time (the server's segment log) count in these numbers, which trims never
    // shift.
    [[nodiscard]] std::uint64_t dropped() const { return dropped_; }
    [[nodiscard]] const RibbonSample& head() const { return head_; }
    [[nodiscard]] std::optional<std::uint64_t> collapse_start() const { return collapse_start_; }
    [[nodiscard]] bool collapsing() const { return collapse_start_.has_value(); }
    [[nodiscard]] std::uint32_t owner() const { return owner_; }
    [[nodiscard]] float scale() const { return scale_; }

    // The stored samples, then the head when it lies more than 0.1 mm beyond the last one.
    [[nodiscard]] std::vector<RibbonSample> points() const;
    // The points with their arcs behind the head and their scaled wall heights.
    [[nodiscard]] std::vector<RibbonPoint> profile() const;

    // Brings the segment cache up to date. Thread-safe against other readers.
    void ensure_cache() const;
    [[nodiscard]] bool cache_valid() const;
    // A copy of every wall quad; none while collapsing.
    [[nodiscard]] std::vector<RibbonSegment> segments() const;

    // Calls `visit(const RibbonSegment&)` with every segment near the sweep from → to (widened by
    // `margin`), in ascending index order. The cache lock is not held while `visit` runs.
    // The start_arc of a segment more than 4.5 m behind the head comes from running lengths and
    // may differ from the head-ward sum in its last bits (segments() gives that exact sum); it
    // is more than 4.5 whenever the exact one is.
    template <typename Visitor>
    void visit_sweep(Vec3 from, Vec3 to, float margin, Visitor&& visit) const {
        const ribbon::detail::SegmentIndex& index = current_index();
        ribbon::detail::ScratchList scratch;
        gather_candidates(index, from, to, margin, scratch.list());
        for (const std::uint32_t k : scratch.list()) {
            visit(segment_at(index, k));
        }
    }

  private:
    // The tail of the cache is stale (a new head, sample, scale or collapse state).
    void invalidate_cache();
    // Every cached quad is stale (samples removed or rewritten).
    void reset_cache();
    // The cache, brought up to date if needed.
    [[nodiscard]] const ribbon::detail::SegmentIndex& current_index() const;
    // Indices of the segments whose buckets the sweep's box, widened by `margin`, touches,
    // ascending and without duplicates; every index when that box spans too many buckets.
    static void gather_candidates(const ribbon::detail::SegmentIndex& index, Vec3 from, Vec3 to,
                                  float margin, std::vector<std::uint32_t>& out);
    [[nodiscard]] static RibbonSegment segment_at(const ribbon::detail::SegmentIndex& index,
                                                  std::uint32_t k);

    std::optional<std::uint64_t> collapse_start_;
    std::vector<RibbonSample> samples_;
    RibbonSample head_;
    std::uint32_t owner_ = 0;
    float scale_ = 1.0f;
    std::uint64_t dropped_ = 0;

    mutable std::mutex cache_mutex_;
    // Built on the first query; valid_ says whether it matches the ribbon's content.
    mutable std::unique_ptr<ribbon::detail::SegmentIndex> index_;
    mutable bool valid_ = false;
};

}  // namespace sim
