#include "sim/ribbon.hpp"

#include <algorithm>
#include <limits>

namespace ribbon {
namespace {

// Cache snapshot shared by every ribbon that has no segments (collapsing, empty or one point).
constexpr std::uint64_t max_buckets_per_segment = 4096;

const std::shared_ptr<const SegmentCache>& empty_cache() {
    static const auto empty = std::make_shared<const SegmentCache>();
    return empty;
}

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

thread_local std::vector<std::uint32_t> scratch_candidates;

}  // namespace

float ribbon_height_at(float arc) {
    const float rest = 1.0f - std::clamp(arc / grow_distance, 0.0f, 1.0f);
    return (1.0f - rest * rest * rest) * 0.98f + min_height;
}

float collapse_scale(std::uint64_t start, std::uint64_t now) {
    const std::uint64_t elapsed = now > start ? now - start : 0;
    return std::clamp(1.0f - static_cast<float>(elapsed) / 60.0f, 0.0f, 1.0f);
}

SegmentCache build_segment_cache(const std::vector<RibbonPoint>& profile) {
    SegmentCache cache;
    if (profile.size() < 2) {
        return cache;
    }
    cache.segments.reserve(profile.size() - 1);
    for (std::size_t i = 0; i + 1 < profile.size(); ++i) {
        const RibbonPoint& a = profile[i];
        const RibbonPoint& b = profile[i + 1];
        cache.segments.push_back(
            {a.sample.rear, b.sample.rear, a.sample.up, b.sample.up, a.height, b.height, a.arc});
    }
    cache.bucket_keys.reserve(cache.segments.size() * 2);
    for (std::size_t k = 0; k < cache.segments.size(); ++k) {
        const RibbonSegment& s = cache.segments[k];
        const Vec3 corners[4] = {s.start, s.end, s.end + s.end_up * s.end_height,
                                 s.start + s.start_up * s.start_height};
        float xmin = corners[0].x, xmax = corners[0].x, zmin = corners[0].z, zmax = corners[0].z;
        for (const Vec3& c : corners) {
            xmin = std::min(xmin, c.x);
            xmax = std::max(xmax, c.x);
            zmin = std::min(zmin, c.z);
            zmax = std::max(zmax, c.z);
        }
        const BucketRange bx = bucket_range(xmin, xmax);
        const BucketRange bz = bucket_range(zmin, zmax);
        // Laid segments are a metre or two long; only a corrupt corner spans more buckets than
        // this, and such a segment is offered to every sweep instead of flooding the key list.
        if (area_exceeds(bx, bz, max_buckets_per_segment)) {
            cache.oversized.push_back(static_cast<std::uint32_t>(k));
            continue;
        }
        for (std::int64_t x = bx.first; x <= bx.last; ++x) {
            for (std::int64_t z = bz.first; z <= bz.last; ++z) {
                cache.bucket_keys.push_back({static_cast<std::int32_t>(x),
                                             static_cast<std::int32_t>(z),
                                             static_cast<std::uint32_t>(k)});
            }
        }
    }
    std::sort(cache.bucket_keys.begin(), cache.bucket_keys.end());
    return cache;
}

namespace detail {

void gather_candidates(const SegmentCache& cache, Vec3 from, Vec3 to, float margin,
                       std::vector<std::uint32_t>& out) {
    out.clear();
    const std::size_t count = cache.segments.size();
    if (count == 0) {
        return;
    }
    const BucketRange bx =
        bucket_range(std::min(from.x, to.x) - margin, std::max(from.x, to.x) + margin);
    const BucketRange bz =
        bucket_range(std::min(from.z, to.z) - margin, std::max(from.z, to.z) + margin);
    if (area_exceeds(bx, bz, 2 * static_cast<std::uint64_t>(count))) {
        out.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = static_cast<std::uint32_t>(i);
        }
        return;
    }
    const auto& keys = cache.bucket_keys;
    for (std::int64_t bucket_x = bx.first; bucket_x <= bx.last; ++bucket_x) {
        for (std::int64_t bucket_z = bz.first; bucket_z <= bz.last; ++bucket_z) {
            const auto x = static_cast<std::int32_t>(bucket_x);
            const auto z = static_cast<std::int32_t>(bucket_z);
            auto it = std::lower_bound(keys.begin(), keys.end(), BucketKey{x, z, 0});
            for (; it != keys.end() && it->x == x && it->z == z; ++it) {
                out.push_back(it->segment);
            }
        }
    }
    out.insert(out.end(), cache.oversized.begin(), cache.oversized.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    out.erase(
        std::remove_if(out.begin(), out.end(), [count](std::uint32_t i) { return i >= count; }),
        out.end());
}

ScratchList::ScratchList() : list_(std::exchange(scratch_candidates, {})) {}

ScratchList::~ScratchList() {
    list_.clear();
    if (list_.capacity() > scratch_candidates.capacity()) {
        scratch_candidates = std::move(list_);
    }
}

}  // namespace detail
}  // namespace ribbon

Ribbon::Ribbon(std::uint32_t owner, const RibbonSample& first)
    : samples_{first}, head_(first), owner_(owner) {}

Ribbon::Ribbon(const Ribbon& other)
    : collapse_start_(other.collapse_start_),
      samples_(other.samples_),
      head_(other.head_),
      owner_(other.owner_),
      scale_(other.scale_) {}

Ribbon& Ribbon::operator=(const Ribbon& other) {
    if (this != &other) {
        collapse_start_ = other.collapse_start_;
        samples_ = other.samples_;
        head_ = other.head_;
        owner_ = other.owner_;
        scale_ = other.scale_;
        invalidate_cache();
    }
    return *this;
}

Ribbon::Ribbon(Ribbon&& other) noexcept
    : collapse_start_(std::exchange(other.collapse_start_, std::nullopt)),
      samples_(std::exchange(other.samples_, {})),
      head_(std::exchange(other.head_, RibbonSample{})),
      owner_(other.owner_),
      scale_(std::exchange(other.scale_, 1.0f)),
      cache_(std::exchange(other.cache_, nullptr)) {}

Ribbon& Ribbon::operator=(Ribbon&& other) noexcept {
    if (this != &other) {
        collapse_start_ = std::exchange(other.collapse_start_, std::nullopt);
        samples_ = std::exchange(other.samples_, {});
        head_ = std::exchange(other.head_, RibbonSample{});
        owner_ = other.owner_;
        scale_ = std::exchange(other.scale_, 1.0f);
        const std::lock_guard lock(cache_mutex_);
        cache_ = std::exchange(other.cache_, nullptr);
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
        }
    }
    head_ = sample;
    invalidate_cache();
}

void Ribbon::seed(Vec3 rear, Vec3 forward, Vec3 up, float lean) {
    samples_.clear();
    samples_.push_back({rear, forward, up, lean});
    head_ = samples_.back();
    collapse_start_.reset();
    scale_ = 1.0f;
    invalidate_cache();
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
    // In single precision this ends the collapse at 59 ticks, one tick before the scale would
    // reach 0, and leaves 2/60 on the tick before.
    if (collapsed + tick_fraction >= 1.0f || scale_ <= 0.0f) {
        samples_.clear();
        head_ = RibbonSample{};
        scale_ = 0.0f;
    }
}

void Ribbon::truncate_samples(std::size_t count) {
    if (count < samples_.size()) {
        samples_.resize(count);
        invalidate_cache();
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
    cache_.reset();
}

bool Ribbon::cache_valid() const {
    const std::lock_guard lock(cache_mutex_);
    return cache_ != nullptr;
}

std::shared_ptr<const SegmentCache> Ribbon::current_cache() const {
    {
        const std::lock_guard lock(cache_mutex_);
        if (cache_) {
            return cache_;
        }
    }
    // Built without the lock so other readers are not held up; the first finished build wins.
    std::shared_ptr<const SegmentCache> built =
        collapse_start_ || scale_ <= 0.0f
            ? ribbon::empty_cache()
            : std::make_shared<const SegmentCache>(ribbon::build_segment_cache(profile()));
    const std::lock_guard lock(cache_mutex_);
    if (!cache_) {
        cache_ = std::move(built);
    }
    return cache_;
}

void Ribbon::ensure_cache() const {
    (void)current_cache();
}

std::vector<RibbonSegment> Ribbon::segments() const {
    return current_cache()->segments;
}
