#include "engine/audio.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <variant>

#include <glm/geometric.hpp>

namespace engine {

namespace {

std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

bool has_tag(std::span<const std::uint8_t> b, std::size_t at, const char (&tag)[5]) {
    return std::memcmp(b.data() + at, tag, 4) == 0;
}

float clamp_speed(float speed) {
    // Written so that NaN lands on the slow end too: a clip must always reach its end.
    if (!(speed > audio::min_speed)) {
        return audio::min_speed;
    }
    return std::min(speed, audio::max_speed);
}

}  // namespace

namespace audio {

std::optional<AudioClip> decode_wav(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t riff_header = 12;
    constexpr std::size_t chunk_header = 8;
    if (bytes.size() < riff_header || !has_tag(bytes, 0, "RIFF") || !has_tag(bytes, 8, "WAVE")) {
        return std::nullopt;
    }
    std::optional<std::uint16_t> channels;
    std::uint32_t rate = 0;
    std::optional<std::span<const std::uint8_t>> data;
    std::size_t at = riff_header;
    while (at + chunk_header <= bytes.size()) {
        const std::uint32_t length = read_u32(bytes, at + 4);
        const std::size_t body = at + chunk_header;
        if (length > bytes.size() - body) {
            return std::nullopt;  // a chunk that runs past the end: the file is cut short
        }
        if (has_tag(bytes, at, "fmt ")) {
            if (length < 16) {
                return std::nullopt;
            }
            const std::uint16_t format = read_u16(bytes, body);
            const std::uint16_t count = read_u16(bytes, body + 2);
            rate = read_u32(bytes, body + 4);
            const std::uint16_t block = read_u16(bytes, body + 12);
            const std::uint16_t bits = read_u16(bytes, body + 14);
            if (format != 1 || bits != 16 || (count != 1 && count != 2) || rate == 0 ||
                block != count * 2) {
                return std::nullopt;
            }
            channels = count;
        } else if (has_tag(bytes, at, "data")) {
            data = bytes.subspan(body, length);
        }
        // Chunks are padded to an even length.
        at = body + length + (length & 1u);
    }
    if (!channels || !data) {
        return std::nullopt;
    }
    AudioClip clip;
    clip.sample_rate = rate;
    clip.channels = *channels;
    const std::size_t count = data->size() / (2u * *channels) * *channels;
    clip.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto code = static_cast<std::int16_t>(read_u16(*data, 2 * i));
        clip.samples[i] = static_cast<float>(code) / 32768.0f;
    }
    return clip;
}

PanGains pan_gains(const Listener& listener, const glm::vec3& position) {
    const glm::vec3 offset = position - listener.position;
    const float distance = glm::length(offset);
    if (!(distance > 1e-6f)) {
        return {};
    }
    const float side = std::clamp(glm::dot(offset / distance, listener.right), -1.0f, 1.0f);
    return {1.0f - pan_depth * std::max(side, 0.0f), 1.0f - pan_depth * std::max(-side, 0.0f)};
}

}  // namespace audio

struct Mixer::Voice {
    VoiceId id = 0;
    std::shared_ptr<const AudioClip> clip;
    std::unique_ptr<AudioStream> stream;
    float volume = 1.0f;
    double step = 1.0;      // source frames per output frame
    double position = 0.0;  // clip: frame position; stream: fraction between `prev` and `next`
    float prev = 0.0f;      // stream: the two samples that the fraction interpolates
    float next = 0.0f;
    std::optional<glm::vec3> place;
    // Gains that the last block ended on: a change of volume or position ramps across the next
    // block instead of stepping, which would click.
    float gain_left = 0.0f;
    float gain_right = 0.0f;
    bool done = false;     // no longer heard
    bool retired = false;  // handed to `ended_`: only a moved-from shell is left
};

namespace {

struct Gains {
    float left;
    float right;
};

Gains target_gains(float volume, const std::optional<glm::vec3>& place, const Listener& listener) {
    if (!place) {
        return {volume, volume};
    }
    const audio::PanGains pan = audio::pan_gains(listener, *place);
    return {volume * pan.left, volume * pan.right};
}

}  // namespace

Mixer::Mixer(std::uint32_t rate) : rate_(rate) {
    voices_.reserve(audio::max_voices);
    // Every command of a block could end a player at once (a stop, a refused play).
    ended_.reserve(audio::max_voices + audio::command_capacity);
}
Mixer::Mixer(Mixer&&) noexcept = default;
Mixer& Mixer::operator=(Mixer&&) noexcept = default;
Mixer::~Mixer() = default;

std::size_t Mixer::voice_count() const {
    return static_cast<std::size_t>(
        std::count_if(voices_.begin(), voices_.end(), [](const Voice& v) { return !v.done; }));
}

void Mixer::end_now(VoiceId id, std::shared_ptr<const AudioClip> clip,
                    std::unique_ptr<AudioStream> stream) {
    ended_.push_back({id, std::move(clip), std::move(stream)});
}

void Mixer::add_voice(Voice voice) {
    const Gains gains = target_gains(voice.volume, voice.place, listener_);
    voice.gain_left = gains.left;
    voice.gain_right = gains.right;
    voices_.push_back(std::move(voice));
}

void Mixer::play_clip(VoiceId id, std::shared_ptr<const AudioClip> clip, const PlayParams& params) {
    if (!clip || clip->channels == 0 || clip->frames() == 0) {
        end_now(id, std::move(clip), nullptr);
        return;
    }
    if (voices_.size() >= audio::max_voices) {
        ++dropped_voices_;
        end_now(id, std::move(clip), nullptr);
        return;
    }
    Voice voice;
    voice.id = id;
    voice.step = static_cast<double>(clip->sample_rate) / rate_ * clamp_speed(params.speed);
    voice.clip = std::move(clip);
    voice.volume = params.volume;
    voice.place = params.position;
    add_voice(std::move(voice));
}

void Mixer::play_stream(VoiceId id, std::unique_ptr<AudioStream> stream, const PlayParams& params) {
    if (!stream) {
        end_now(id, nullptr, nullptr);
        return;
    }
    if (voices_.size() >= audio::max_voices) {
        ++dropped_voices_;
        end_now(id, nullptr, std::move(stream));
        return;
    }
    Voice voice;
    voice.id = id;
    voice.step = static_cast<double>(stream->sample_rate()) / rate_ * clamp_speed(params.speed);
    voice.prev = stream->next_sample();
    voice.next = stream->next_sample();
    voice.stream = std::move(stream);
    voice.volume = params.volume;
    voice.place = params.position;
    add_voice(std::move(voice));
}

void Mixer::retire_done() noexcept {
    bool any = false;
    for (Voice& voice : voices_) {
        if (voice.done && !voice.retired && has_room()) {
            ended_.push_back({voice.id, std::move(voice.clip), std::move(voice.stream)});
            voice.retired = true;
            any = true;
        }
    }
    if (any) {
        std::erase_if(voices_, [](const Voice& voice) { return voice.retired; });
    }
}

void Mixer::set_position(VoiceId id, const glm::vec3& position) {
    for (Voice& voice : voices_) {
        if (voice.id == id && voice.place) {
            voice.place = position;
        }
    }
}

void Mixer::set_volume(VoiceId id, float volume) {
    for (Voice& voice : voices_) {
        if (voice.id == id) {
            voice.volume = volume;
        }
    }
}

void Mixer::stop(VoiceId id) {
    for (Voice& voice : voices_) {
        if (voice.id == id) {
            voice.done = true;
        }
    }
    retire_done();
}

void Mixer::stop_all() {
    for (Voice& voice : voices_) {
        voice.done = true;
    }
    retire_done();
}

void Mixer::set_listener(const Listener& listener) {
    listener_ = listener;
}

namespace {

// Adds one voice into `out` (interleaved stereo) with gains ramping linearly over the block.
template <typename Sample>
void add_ramped(std::span<float> out, Gains from, Gains to, Sample&& sample) {
    const std::size_t frames = out.size() / 2;
    const float inverse = 1.0f / static_cast<float>(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const float t = static_cast<float>(f + 1) * inverse;
        const auto [left, right] = sample();
        out[2 * f] += left * (from.left + (to.left - from.left) * t);
        out[2 * f + 1] += right * (from.right + (to.right - from.right) * t);
    }
}

}  // namespace

void Mixer::mix(std::span<float> out) noexcept {
    std::fill(out.begin(), out.end(), 0.0f);
    const std::size_t frames = out.size() / 2;
    if (frames == 0) {
        return;
    }
    out = out.first(frames * 2);
    for (Voice& voice : voices_) {
        if (voice.done) {
            continue;  // ended, waiting for room to be handed back
        }
        const Gains from{voice.gain_left, voice.gain_right};
        const Gains to = target_gains(voice.volume, voice.place, listener_);
        if (voice.clip) {
            const AudioClip& clip = *voice.clip;
            const std::size_t length = clip.frames();
            const float* data = clip.samples.data();
            const bool stereo = clip.channels == 2;
            const bool fold = stereo && voice.place.has_value();
            const auto end = static_cast<double>(length);
            add_ramped(out, from, to, [&]() -> std::pair<float, float> {
                if (voice.position >= end) {
                    return {0.0f, 0.0f};  // played out: the rest of the block stays silent
                }
                const auto index = static_cast<std::size_t>(voice.position);
                const float frac = static_cast<float>(voice.position - static_cast<double>(index));
                const std::size_t after = std::min(index + 1, length - 1);
                voice.position += voice.step;
                if (!stereo) {
                    const float v = data[index] + (data[after] - data[index]) * frac;
                    return {v, v};
                }
                const float l = data[2 * index] + (data[2 * after] - data[2 * index]) * frac;
                const float r =
                    data[2 * index + 1] + (data[2 * after + 1] - data[2 * index + 1]) * frac;
                if (fold) {
                    const float m = 0.5f * (l + r);
                    return {m, m};
                }
                return {l, r};
            });
            if (voice.position >= end) {
                voice.done = true;
            }
        } else {
            AudioStream& stream = *voice.stream;
            add_ramped(out, from, to, [&]() -> std::pair<float, float> {
                const auto frac = static_cast<float>(voice.position);
                const float v = voice.prev + (voice.next - voice.prev) * frac;
                voice.position += voice.step;
                while (voice.position >= 1.0) {
                    voice.position -= 1.0;
                    voice.prev = voice.next;
                    voice.next = stream.next_sample();
                }
                return {v, v};
            });
        }
        voice.gain_left = to.left;
        voice.gain_right = to.right;
    }
    retire_done();
    for (float& sample : out) {
        sample = std::clamp(sample, -1.0f, 1.0f);
    }
}

std::vector<VoiceId> Mixer::take_finished() {
    std::vector<VoiceId> ids;
    ids.reserve(ended_.size());
    for (const audio::Ended& ended : ended_) {
        ids.push_back(ended.id);
    }
    ended_.clear();
    retire_done();
    return ids;
}

namespace audio::detail {

// A fixed-capacity queue between exactly one producing and one consuming thread, without locks.
// Each side owns its index and only reads the other's; the slot a value sits in is published by
// the release store of the producer's index and handed back by the consumer's. A popped slot
// keeps the moved-from value until the producer overwrites it, so whatever the consumer thread
// is, nothing it popped is destroyed there.
template <typename T, std::size_t N>
class SpscRing {
    static_assert(std::has_single_bit(N), "the index wraps by mask");

  public:
    // Moves from `value` (a T, or what a T assigns from) only when there is room.
    template <typename U>
    [[nodiscard]] bool push(U&& value) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == N) {
            return false;
        }
        slots_[tail & (N - 1)] = std::forward<U>(value);
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    [[nodiscard]] bool pop(T& out) noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) {
            return false;
        }
        out = std::move(slots_[head & (N - 1)]);
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

  private:
    std::array<T, N> slots_{};
    // Apart, so that the two threads do not share a cache line for their indices.
    alignas(64) std::atomic<std::size_t> head_{0};  // next to pop; the consumer's
    alignas(64) std::atomic<std::size_t> tail_{0};  // next to fill; the producer's
};

struct PlayClip {
    VoiceId id = 0;
    std::shared_ptr<const AudioClip> clip;
    PlayParams params;
};
struct PlayStream {
    VoiceId id = 0;
    std::unique_ptr<AudioStream> stream;
    PlayParams params;
};
struct SetPosition {
    VoiceId id = 0;
    glm::vec3 position{0.0f};
};
struct SetVolume {
    VoiceId id = 0;
    float volume = 1.0f;
};
struct Stop {
    VoiceId id = 0;
};
struct SetListener {
    Listener listener;
};
using Command = std::variant<PlayClip, PlayStream, SetPosition, SetVolume, Stop, SetListener>;

// Room for twice as many ended players as can sound: the main thread takes them once a frame.
inline constexpr std::size_t ended_capacity = 2 * max_voices;

struct Shared {
    SpscRing<Command, command_capacity> commands;  // main thread -> audio thread
    SpscRing<Ended, ended_capacity> ended;         // audio thread -> main thread
    Mixer mixer;                                   // touched only by the audio thread
    std::atomic<std::uint64_t> dropped_voices{0};  // the mixer's count, for the main thread
};

namespace {

void apply(Mixer& mixer, Command& command) {
    struct Visitor {
        Mixer& mixer;
        void operator()(PlayClip& c) { mixer.play_clip(c.id, std::move(c.clip), c.params); }
        void operator()(PlayStream& c) { mixer.play_stream(c.id, std::move(c.stream), c.params); }
        void operator()(SetPosition& c) { mixer.set_position(c.id, c.position); }
        void operator()(SetVolume& c) { mixer.set_volume(c.id, c.volume); }
        void operator()(Stop& c) { mixer.stop(c.id); }
        void operator()(SetListener& c) { mixer.set_listener(c.listener); }
    };
    std::visit(Visitor{mixer}, command);
}

}  // namespace

void render_block(Shared& shared, std::span<float> out) noexcept {
    // A command is applied only while the mixer has room to record a player it ends, so that
    // the ended list never grows here; the rest wait in the ring for the next block.
    Command command;
    while (shared.mixer.has_room() && shared.commands.pop(command)) {
        apply(shared.mixer, command);
    }
    shared.mixer.mix(out);
    shared.mixer.hand_back(
        [&shared](Ended&& ended) { return shared.ended.push(std::move(ended)); });
    shared.dropped_voices.store(shared.mixer.dropped_voices(), std::memory_order_relaxed);
}

}  // namespace audio::detail

using audio::detail::Shared;

AudioOutput::AudioOutput(Mode mode, std::unique_ptr<Shared> shared)
    : mode_(mode), shared_(std::move(shared)) {}

AudioOutput AudioOutput::offline() {
    return {Mode::Offline, std::make_unique<Shared>()};
}

AudioOutput AudioOutput::silent() {
    return {Mode::Silent, nullptr};
}

AudioOutput::AudioOutput(AudioOutput&& other) noexcept = default;

AudioOutput& AudioOutput::operator=(AudioOutput&& other) noexcept {
    if (this != &other) {
        device_.reset();  // stop the callback before the state it renders from goes
        mode_ = other.mode_;
        shared_ = std::move(other.shared_);
        device_ = std::move(other.device_);
        next_id_ = other.next_id_;
        ended_here_ = std::move(other.ended_here_);
        dropped_commands_ = other.dropped_commands_;
    }
    return *this;
}

AudioOutput::~AudioOutput() = default;

template <typename Command>
bool AudioOutput::push(Command command) {
    if (!shared_) {
        return false;
    }
    // Assigned into its slot as the alternative it is, never as a whole temporary variant.
    if (shared_->commands.push(std::move(command))) {
        return true;
    }
    ++dropped_commands_;
    return false;
}

VoiceId AudioOutput::play_clip(std::shared_ptr<const AudioClip> clip, const PlayParams& params) {
    const VoiceId id = next_id_++;
    if (!push(audio::detail::PlayClip{id, std::move(clip), params})) {
        ended_here_.push_back(id);
    }
    return id;
}

VoiceId AudioOutput::play_stream(std::unique_ptr<AudioStream> stream, const PlayParams& params) {
    const VoiceId id = next_id_++;
    if (shared_ && !push(audio::detail::PlayStream{id, std::move(stream), params})) {
        ended_here_.push_back(id);  // dropped for want of room: its owner must not wait
    }
    return id;
}

void AudioOutput::set_position(VoiceId id, const glm::vec3& position) {
    (void)push(audio::detail::SetPosition{id, position});
}

void AudioOutput::set_volume(VoiceId id, float volume) {
    (void)push(audio::detail::SetVolume{id, volume});
}

void AudioOutput::stop(VoiceId id) {
    (void)push(audio::detail::Stop{id});
}

void AudioOutput::set_listener(const Listener& listener) {
    (void)push(audio::detail::SetListener{listener});
}

AudioOutput AudioOutput::on_device(
    std::function<std::unique_ptr<audio::detail::Device>(Shared&)> open) {
    AudioOutput output = offline();
    output.device_ = open(*output.shared_);
    if (!output.device_) {
        return silent();
    }
    output.mode_ = Mode::Device;
    return output;
}

void AudioOutput::close_lost_device() {
    if (!device_ || !device_->lost()) {
        return;
    }
    std::fprintf(stderr, "audio: the output device is gone, the game runs silent\n");
    device_.reset();  // waits out a running callback: the state below is this thread's now
    audio::Ended ended;
    while (shared_->ended.pop(ended)) {
        ended_here_.push_back(ended.id);
    }
    audio::detail::Command command;
    while (shared_->commands.pop(command)) {
        audio::detail::apply(shared_->mixer, command);
    }
    shared_->mixer.stop_all();
    for (const VoiceId id : shared_->mixer.take_finished()) {
        ended_here_.push_back(id);
    }
    shared_.reset();
    mode_ = Mode::Silent;
}

std::vector<VoiceId> AudioOutput::take_finished() {
    close_lost_device();
    std::vector<VoiceId> ids = std::exchange(ended_here_, {});
    if (shared_) {
        audio::Ended ended;
        while (shared_->ended.pop(ended)) {
            ids.push_back(ended.id);
            ended.clip.reset();  // the last owner of a clip or stream frees it here
            ended.stream.reset();
        }
    }
    return ids;
}

std::uint64_t AudioOutput::dropped_voices() const {
    return shared_ ? shared_->dropped_voices.load(std::memory_order_relaxed) : 0;
}

std::vector<float> AudioOutput::render(std::size_t frames) {
    if (mode_ != Mode::Offline) {
        return {};
    }
    std::vector<float> out(frames * 2);
    audio::detail::render_block(*shared_, out);
    return out;
}

void AudioOutput::render_into(std::span<float> out) noexcept {
    if (mode_ == Mode::Offline) {
        audio::detail::render_block(*shared_, out);
    }
}

}  // namespace engine
