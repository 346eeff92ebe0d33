#include "sim/ribbon.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace sim {

namespace ribbon {
namespace {

// Quads whose start lies farther behind the head than this stand at full height for good (the
// head never comes back more than one sample spacing), and no own-trail grace reaches them.
constexpr float settled_arc = 4.5f;

std::int32_t bucket_of(float coordinate) {
    return math::saturate_cast<std::int32_t>(std::floor(coordinate / bucket_size));
}

// Inclusive bucket range of [lo, hi] on one axis.
struct BucketRange {
    std::int32_t first = 0;
    std::int32_t last = 0;

    [[nodiscard]] std::uint64_t count() const {
        return last < first
                   ? 0
                   : static_cast<std::uint64_t>(static_cast<std::int64_t>(last) - first) + 1;
    }
    [[nodiscard]] bool overlaps(BucketRange other) const {
        return first <= other.last && other.first <= last;
    }
};

BucketRange bucket_range(float lo, float hi) {
    return {bucket_of(lo), bucket_of(hi)};
}

// Whether the buckets of both ranges together number more than `limit` (the product of two
// counts of up to 2^32 each could overflow, hence the division).
bool area_exceeds(BucketRange x, BucketRange z, std::uint64_t limit) {
    const std::uint64_t nx = x.count();
    const std::uint64_t nz = z.count();
    return nx != 0 && nz > limit / nx;
}

struct BucketBox {
    BucketRange x;
    BucketRange z;
};

// The range of no bucket: spanning it with a range gives that range, clipping to it gives none.
constexpr BucketRange no_buckets{std::numeric_limits<std::int32_t>::max(),
                                 std::numeric_limits<std::int32_t>::min()};
constexpr BucketBox no_box{no_buckets, no_buckets};

BucketRange span(BucketRange a, BucketRange b) {
    return {std::min(a.first, b.first), std::max(a.last, b.last)};
}

BucketBox span(BucketBox a, BucketBox b) {
    return {span(a.x, b.x), span(a.z, b.z)};
}

BucketRange clip(BucketRange a, BucketRange b) {
    return {std::max(a.first, b.first), std::min(a.last, b.last)};
}

BucketBox bucket_box(const RibbonSegment& s) {
    const Vec3 corners[4] = {s.start, s.end, s.end + s.end_up * s.end_height,
                             s.start + s.start_up * s.start_height};
    float xmin = corners[0].x, xmax = corners[0].x, zmin = corners[0].z, zmax = corners[0].z;
    for (const Vec3& c : corners) {
        xmin = std::min(xmin, c.x);
        xmax = std::max(xmax, c.x);
        zmin = std::min(zmin, c.z);
        zmax = std::max(zmax, c.z);
    }
    return {bucket_range(xmin, xmax), bucket_range(zmin, zmax)};
}

std::uint64_t bucket_key(std::int64_t x, std::int64_t z) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) |
           static_cast<std::uint32_t>(z);
}

BucketBox box_of_key(std::uint64_t key) {
    const auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32));
    const auto z = static_cast<std::int32_t>(static_cast<std::uint32_t>(key));
    return {{x, x}, {z, z}};
}

// Laid quads are a metre or two long; only a corrupt corner spans more buckets than this, and
// such a quad is offered to every sweep instead of flooding the buckets.
constexpr std::uint64_t max_buckets_per_segment = 4096;

thread_local std::vector<std::uint32_t> scratch_candidates;

}  // namespace

namespace detail {

// Segments 0 to first_tail − 1 are settled: full-height quads between stored samples, kept
// from one update to the next and found through the buckets. The rest, near the head, are
// rebuilt on every update with their exact arcs and heights.
class SegmentIndex {
  public:
    std::uint32_t count = 0;       // segments offered, settled and tail together
    std::uint32_t first_tail = 0;  // index of the first tail segment
    float first_tail_arc = 0.0f;   // exact arc of the tail's first point

    // Settled quads by index; start_arc is filled in when offered. May run past first_tail
    // after the head came back: the tail's versions of those stand.
    std::vector<RibbonSegment> settled;
    // Running length along the stored samples from the first, for the settled quads' arcs.
    std::vector<float> running;
    // Bucket → settled segment numbers, ascending. Numbers count from the ribbon's first sample
    // ever laid (`dropped` of them are gone), so dropping the oldest samples renumbers nothing.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> buckets;
    // Bounds of every bucket that holds a number, so a sweep looks up only the part of its box
    // the settled wall can occupy instead of every empty bucket between it and the wall.
    BucketBox occupied = ribbon::no_box;
    std::vector<std::uint32_t> oversized;  // settled numbers of quads too large to bucket
    std::uint32_t dropped = 0;

    std::vector<RibbonSegment> tail;
    std::vector<BucketBox> tail_boxes;
    std::vector<float> arcs;  // scratch: exact arcs of the tail's points

    void forget_oldest(std::size_t n);
    void settle(const RibbonSegment& segment);
};

void SegmentIndex::settle(const RibbonSegment& segment) {
    const auto number = static_cast<std::uint32_t>(dropped + settled.size());
    settled.push_back(segment);
    const BucketBox box = bucket_box(segment);
    if (area_exceeds(box.x, box.z, max_buckets_per_segment)) {
        oversized.push_back(number);
        return;
    }
    occupied = span(occupied, box);
    for (std::int64_t x = box.x.first; x <= box.x.last; ++x) {
        for (std::int64_t z = box.z.first; z <= box.z.last; ++z) {
            buckets[bucket_key(x, z)].push_back(number);
        }
    }
}

void SegmentIndex::forget_oldest(std::size_t n) {
    const std::size_t gone = std::min(n, settled.size());
    settled.erase(settled.begin(), settled.begin() + static_cast<std::ptrdiff_t>(gone));
    running.erase(running.begin(),
                  running.begin() + static_cast<std::ptrdiff_t>(std::min(n, running.size())));
    if (!running.empty()) {
        const float origin = running.front();
        for (float& r : running) {
            r -= origin;
        }
    }
    // With fewer quads settled than samples dropped the store is empty now and restarts at the
    // new first sample, which the numbering below agrees with.
    dropped += static_cast<std::uint32_t>(n);
    const auto stale = [this](std::uint32_t number) { return number < dropped; };
    occupied = no_box;
    for (auto it = buckets.begin(); it != buckets.end();) {
        auto& numbers = it->second;
        numbers.erase(numbers.begin(), std::find_if_not(numbers.begin(), numbers.end(), stale));
        if (numbers.empty()) {
            it = buckets.erase(it);
            continue;
        }
        occupied = span(occupied, box_of_key(it->first));
        ++it;
    }
    oversized.erase(std::remove_if(oversized.begin(), oversized.end(), stale), oversized.end());
}

ScratchList::ScratchList() : list_(std::exchange(scratch_candidates, {})) {}

ScratchList::~ScratchList() {
    list_.clear();
    if (list_.capacity() > scratch_candidates.capacity()) {
        scratch_candidates = std::move(list_);
    }
}

}  // namespace detail

float ribbon_height_at(float arc) {
    const float rest = 1.0f - std::clamp(arc / grow_distance, 0.0f, 1.0f);
    return (1.0f - rest * rest * rest) * 0.98f + min_height;
}

float collapse_scale(std::uint64_t start, std::uint64_t now) {
    const std::uint64_t elapsed = now > start ? now - start : 0;
    return std::clamp(1.0f - static_cast<float>(elapsed) / 60.0f, 0.0f, 1.0f);
}

}  // namespace ribbon

using ribbon::detail::SegmentIndex;

Ribbon::Ribbon(std::uint32_t owner, const RibbonSample& first)
    : samples_{first}, head_(first), owner_(owner) {}

Ribbon::Ribbon() = default;
Ribbon::~Ribbon() = default;

Ribbon::Ribbon(const Ribbon& other)
    : collapse_start_(other.collapse_start_),
      samples_(other.samples_),
      head_(other.head_),
      owner_(other.owner_),
      scale_(other.scale_),
      dropped_(other.dropped_) {}

Ribbon& Ribbon::operator=(const Ribbon& other) {
    if (this != &other) {
        collapse_start_ = other.collapse_start_;
        samples_ = other.samples_;
        head_ = other.head_;
        owner_ = other.owner_;
        scale_ = other.scale_;
        dropped_ = other.dropped_;
        reset_cache();
    }
    return *this;
}

Ribbon::Ribbon(Ribbon&& other) noexcept
    : collapse_start_(std::exchange(other.collapse_start_, std::nullopt)),
      samples_(std::exchange(other.samples_, {})),
      head_(std::exchange(other.head_, RibbonSample{})),
      owner_(other.owner_),
      scale_(std::exchange(other.scale_, 1.0f)),
      dropped_(std::exchange(other.dropped_, 0)),
      index_(std::exchange(other.index_, nullptr)),
      valid_(std::exchange(other.valid_, false)) {}

Ribbon& Ribbon::operator=(Ribbon&& other) noexcept {
    if (this != &other) {
        collapse_start_ = std::exchange(other.collapse_start_, std::nullopt);
        samples_ = std::exchange(other.samples_, {});
        head_ = std::exchange(other.head_, RibbonSample{});
        owner_ = other.owner_;
        scale_ = std::exchange(other.scale_, 1.0f);
        dropped_ = std::exchange(other.dropped_, 0);
        const std::lock_guard lock(cache_mutex_);
        index_ = std::exchange(other.index_, nullptr);
        valid_ = std::exchange(other.valid_, false);
    }
    return *this;
}

void Ribbon::track(Vec3 rear, Vec3 forward, Vec3 up, float lean) {
    const RibbonSample sample{rear, forward, up, lean};
    if (samples_.empty()) {
        samples_.push_back(sample);
        collapse_start_.reset();
        scale_ = 1.0f;
    } else if (length_squared(rear - samples_.back().rear) >=
               ribbon::sample_spacing * ribbon::sample_spacing) {
        const bool full = samples_.size() >= ribbon::max_samples;
        samples_.push_back(sample);
        if (full) {
            samples_.erase(samples_.begin(),
                           samples_.begin() + static_cast<std::ptrdiff_t>(ribbon::trim_count));
            dropped_ += ribbon::trim_count;
            const std::lock_guard lock(cache_mutex_);
            if (index_) {
                index_->forget_oldest(ribbon::trim_count);
            }
        }
    }
    head_ = sample;
    invalidate_cache();
}

void Ribbon::seed(Vec3 rear, Vec3 forward, Vec3 up, float lean) {
    samples_.clear();
    samples_.push_back({rear, forward, up, lean});
    dropped_ = 0;
    head_ = samples_.back();
    collapse_start_.reset();
    scale_ = 1.0f;
    reset_cache();
}

void Ribbon::begin_collapse(std::uint64_t tick) {
    if (collapse_start_) {
        return;
    }
    collapse_start_ = tick;
    scale_ = 1.0f;
    invalidate_cache();
}

void Ribbon::clear_collapse() {
    collapse_start_.reset();
    scale_ = 1.0f;
    invalidate_cache();
}

void Ribbon::update_collapse(std::uint64_t now) {
    if (!collapse_start_) {
        scale_ = 1.0f;
        return;
    }
    const std::uint64_t elapsed = now > *collapse_start_ ? now - *collapse_start_ : 0;
    constexpr float tick_fraction = 1.0f / 60.0f;
    const float collapsed = static_cast<float>(elapsed) * tick_fraction;
    scale_ = std::clamp(1.0f - collapsed, 0.0f, 1.0f);
    // In single precision this ends the collapse at 59 ticks, with 2/60 left on the tick before.
    if (collapsed + tick_fraction >= 1.0f || scale_ <= 0.0f) {
        samples_.clear();
        dropped_ = 0;
        head_ = RibbonSample{};
        scale_ = 0.0f;
        reset_cache();
    }
}

void Ribbon::truncate_samples(std::size_t count) {
    if (count < samples_.size()) {
        samples_.resize(count);
        reset_cache();
    }
}

std::vector<RibbonSample> Ribbon::points() const {
    std::vector<RibbonSample> points;
    points.reserve(samples_.size() + 1);
    points.assign(samples_.begin(), samples_.end());
    if (samples_.empty() || length_squared(head_.rear - samples_.back().rear) > 1e-8f) {
        points.push_back(head_);
    }
    return points;
}

std::vector<RibbonPoint> Ribbon::profile() const {
    std::vector<RibbonPoint> profile;
    if (scale_ <= 0.0f) {
        return profile;
    }
    const std::vector<RibbonSample> pts = points();
    profile.resize(pts.size());
    float arc = 0.0f;
    for (std::size_t i = pts.size(); i-- > 0;) {
        if (i + 1 < pts.size()) {
            arc += length(pts[i + 1].rear - pts[i].rear);
        }
        profile[i] = {pts[i], arc, ribbon::ribbon_height_at(arc) * scale_};
    }
    return profile;
}

void Ribbon::invalidate_cache() {
    const std::lock_guard lock(cache_mutex_);
    valid_ = false;
}

void Ribbon::reset_cache() {
    const std::lock_guard lock(cache_mutex_);
    index_.reset();
    valid_ = false;
}

bool Ribbon::cache_valid() const {
    const std::lock_guard lock(cache_mutex_);
    return valid_;
}

const SegmentIndex& Ribbon::current_index() const {
    const std::lock_guard lock(cache_mutex_);
    if (!index_) {
        index_ = std::make_unique<SegmentIndex>();
    }
    SegmentIndex& index = *index_;
    if (valid_) {
        return index;
    }
    valid_ = true;
    index.count = 0;
    index.first_tail = 0;
    index.tail.clear();
    index.tail_boxes.clear();
    // A collapsing ribbon is no obstacle for anything that queries segments.
    if (collapse_start_ || scale_ <= 0.0f) {
        return index;
    }
    const std::size_t stored = samples_.size();
    const bool head_counts =
        samples_.empty() || length_squared(head_.rear - samples_.back().rear) > 1e-8f;
    const std::size_t points = stored + (head_counts ? 1 : 0);
    if (points < 2) {
        return index;
    }
    const auto point = [&](std::size_t i) -> const RibbonSample& {
        return i < stored ? samples_[i] : head_;
    };

    // Exact arcs from the head back to the first point past the settled distance.
    std::vector<float>& arcs = index.arcs;
    arcs.assign(1, 0.0f);
    std::size_t first = points - 1;
    while (first > 0 && arcs.back() <= ribbon::settled_arc) {
        arcs.push_back(arcs.back() + length(point(first).rear - point(first - 1).rear));
        --first;
    }
    // arcs[j] belongs to point (points − 1 − j).
    const auto arc_of = [&](std::size_t i) { return arcs[points - 1 - i]; };

    // Settle every full-height quad behind `first` not settled yet.
    while (index.running.size() < stored) {
        const std::size_t i = index.running.size();
        index.running.push_back(
            i == 0 ? 0.0f : index.running.back() + length(samples_[i].rear - samples_[i - 1].rear));
    }
    const float full_height = ribbon::ribbon_height_at(ribbon::grow_distance) * scale_;
    if (index.settled.empty()) {
        // A wall from nothing: about one 4 m bucket per eight samples laid in a line.
        index.settled.reserve(stored);
        index.buckets.reserve(stored / 4);
    }
    while (index.settled.size() < first) {
        const std::size_t k = index.settled.size();
        index.settle({samples_[k].rear, samples_[k + 1].rear, samples_[k].up, samples_[k + 1].up,
                      full_height, full_height, 0.0f});
    }

    for (std::size_t k = first; k + 1 < points; ++k) {
        const RibbonSegment segment{point(k).rear,
                                    point(k + 1).rear,
                                    point(k).up,
                                    point(k + 1).up,
                                    ribbon::ribbon_height_at(arc_of(k)) * scale_,
                                    ribbon::ribbon_height_at(arc_of(k + 1)) * scale_,
                                    arc_of(k)};
        index.tail.push_back(segment);
        index.tail_boxes.push_back(ribbon::bucket_box(segment));
    }
    index.count = static_cast<std::uint32_t>(points - 1);
    index.first_tail = static_cast<std::uint32_t>(first);
    index.first_tail_arc = arc_of(first);
    return index;
}

void Ribbon::ensure_cache() const {
    (void)current_index();
}

RibbonSegment Ribbon::segment_at(const SegmentIndex& index, std::uint32_t k) {
    if (k >= index.first_tail) {
        return index.tail[k - index.first_tail];
    }
    RibbonSegment segment = index.settled[k];
    segment.start_arc = index.first_tail_arc + (index.running[index.first_tail] - index.running[k]);
    return segment;
}

std::vector<RibbonSegment> Ribbon::segments() const {
    const SegmentIndex& index = current_index();
    std::vector<RibbonSegment> all(index.count);
    if (index.count == 0) {
        return all;
    }
    std::copy(index.tail.begin(), index.tail.end(), all.begin() + index.first_tail);
    // The settled quads' arcs summed from the head, as the profile has them.
    float arc = index.first_tail_arc;
    for (std::uint32_t k = index.first_tail; k-- > 0;) {
        arc += length(samples_[k + 1].rear - samples_[k].rear);
        all[k] = index.settled[k];
        all[k].start_arc = arc;
    }
    return all;
}

void Ribbon::gather_candidates(const SegmentIndex& index, Vec3 from, Vec3 to, float margin,
                               std::vector<std::uint32_t>& out) {
    using ribbon::BucketRange;
    out.clear();
    const std::uint32_t count = index.count;
    if (count == 0) {
        return;
    }
    const BucketRange bx =
        ribbon::bucket_range(std::min(from.x, to.x) - margin, std::max(from.x, to.x) + margin);
    const BucketRange bz =
        ribbon::bucket_range(std::min(from.z, to.z) - margin, std::max(from.z, to.z) + margin);
    if (ribbon::area_exceeds(bx, bz, 2 * static_cast<std::uint64_t>(count))) {
        out.resize(count);
        for (std::uint32_t k = 0; k < count; ++k) {
            out[k] = k;
        }
        return;
    }
    const auto add_settled = [&](std::uint32_t number) {
        const std::uint32_t k = number - index.dropped;
        if (k < index.first_tail) {
            out.push_back(k);
        }
    };
    // Buckets outside the occupied bounds are empty: clipping skips them and changes no result.
    const BucketRange cx = ribbon::clip(bx, index.occupied.x);
    const BucketRange cz = ribbon::clip(bz, index.occupied.z);
    for (std::int64_t x = cx.first; x <= cx.last; ++x) {
        for (std::int64_t z = cz.first; z <= cz.last; ++z) {
            const auto it = index.buckets.find(ribbon::bucket_key(x, z));
            if (it != index.buckets.end()) {
                std::for_each(it->second.begin(), it->second.end(), add_settled);
            }
        }
    }
    std::for_each(index.oversized.begin(), index.oversized.end(), add_settled);
    for (std::size_t j = 0; j < index.tail_boxes.size(); ++j) {
        if (index.tail_boxes[j].x.overlaps(bx) && index.tail_boxes[j].z.overlaps(bz)) {
            out.push_back(static_cast<std::uint32_t>(index.first_tail + j));
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

}  // namespace sim
