#include "engine/audio.hpp"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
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
    bool done = false;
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
    voices_.reserve(64);
}
Mixer::Mixer(Mixer&&) noexcept = default;
Mixer& Mixer::operator=(Mixer&&) noexcept = default;
Mixer::~Mixer() = default;

std::size_t Mixer::voice_count() const {
    return voices_.size();
}

void Mixer::add_voice(Voice voice) {
    const Gains gains = target_gains(voice.volume, voice.place, listener_);
    voice.gain_left = gains.left;
    voice.gain_right = gains.right;
    voices_.push_back(std::move(voice));
}

void Mixer::play_clip(VoiceId id, std::shared_ptr<const AudioClip> clip, const PlayParams& params) {
    if (!clip || clip->channels == 0 || clip->frames() == 0) {
        finished_.push_back(id);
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
        finished_.push_back(id);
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
        if (voice.id == id && !voice.done) {
            voice.done = true;
            finished_.push_back(id);
        }
    }
    std::erase_if(voices_, [](const Voice& voice) { return voice.done; });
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

void Mixer::mix(std::span<float> out) {
    std::fill(out.begin(), out.end(), 0.0f);
    const std::size_t frames = out.size() / 2;
    if (frames == 0) {
        return;
    }
    out = out.first(frames * 2);
    for (Voice& voice : voices_) {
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
                finished_.push_back(voice.id);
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
    std::erase_if(voices_, [](const Voice& voice) { return voice.done; });
    for (float& sample : out) {
        sample = std::clamp(sample, -1.0f, 1.0f);
    }
}

std::vector<VoiceId> Mixer::take_finished() {
    return std::exchange(finished_, {});
}

void Mixer::append_finished(std::vector<VoiceId>& out) {
    out.insert(out.end(), finished_.begin(), finished_.end());
    finished_.clear();
}

namespace audio::detail {

struct PlayClip {
    VoiceId id;
    std::shared_ptr<const AudioClip> clip;
    PlayParams params;
};
struct PlayStream {
    VoiceId id;
    std::unique_ptr<AudioStream> stream;
    PlayParams params;
};
struct SetPosition {
    VoiceId id;
    glm::vec3 position;
};
struct SetVolume {
    VoiceId id;
    float volume;
};
struct Stop {
    VoiceId id;
};
struct SetListener {
    Listener listener;
};
using Command = std::variant<PlayClip, PlayStream, SetPosition, SetVolume, Stop, SetListener>;

struct Shared {
    std::mutex lock;
    std::vector<Command> pending;   // queued by the main thread
    std::vector<Command> applying;  // swapped with `pending` by the renderer, keeps capacity
    std::vector<VoiceId> finished;  // reported by the renderer
    Mixer mixer;                    // touched only by the renderer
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

// One block of output: take the queued commands, mix, report what ended. The lock is held only
// to swap lists, never while mixing.
void render_block(Shared& shared, std::span<float> out) {
    {
        const std::lock_guard guard(shared.lock);
        std::swap(shared.pending, shared.applying);
    }
    for (Command& command : shared.applying) {
        apply(shared.mixer, command);
    }
    shared.applying.clear();
    shared.mixer.mix(out);
    const std::lock_guard guard(shared.lock);
    shared.mixer.append_finished(shared.finished);
}

void push(Shared& shared, Command command) {
    const std::lock_guard guard(shared.lock);
    shared.pending.push_back(std::move(command));
}

void SDLCALL fill_device(void* user, Uint8* stream, int length) {
    auto* samples = reinterpret_cast<float*>(stream);
    render_block(*static_cast<Shared*>(user),
                 {samples, static_cast<std::size_t>(length) / sizeof(float)});
}

}  // namespace
}  // namespace audio::detail

using audio::detail::Shared;

// ALSA writes its own diagnostics straight to the error stream while SDL probes it, a dozen
// lines on a machine without a sound card before our one. Its library takes a handler for
// them: give it one that drops them. The library stays loaded (SDL opens the same copy), so the
// handler stays in force.
extern "C" void zarvo_drop_alsa_message(const char*, int, const char*, int, const char*, ...) {}

namespace {

void quiet_alsa() {
    static const bool done = [] {
        void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
        if (!library) {
            return false;
        }
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        using SetHandler = int (*)(Handler);
        if (auto* set = reinterpret_cast<SetHandler>(dlsym(library, "snd_lib_error_set_handler"))) {
            set(zarvo_drop_alsa_message);
        }
        return true;
    }();
    (void)done;
}

}  // namespace

AudioOutput::AudioOutput(Mode mode, std::unique_ptr<Shared> shared)
    : mode_(mode), shared_(std::move(shared)) {}

AudioOutput AudioOutput::offline() {
    return {Mode::Offline, std::make_unique<Shared>()};
}

AudioOutput AudioOutput::silent() {
    return {Mode::Silent, nullptr};
}

AudioOutput AudioOutput::open_device() {
    quiet_alsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "audio: no output (%s), the game runs silent\n", SDL_GetError());
        return silent();
    }
    AudioOutput output{Mode::Device, std::make_unique<Shared>()};
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(audio::output_rate);
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 512;  // about 12 ms: short enough for a crash to land with its frame
    want.callback = audio::detail::fill_device;
    want.userdata = output.shared_.get();
    SDL_AudioSpec have{};
    // No allowed changes: SDL converts to whatever the device takes.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        std::fprintf(stderr, "audio: no output device (%s), the game runs silent\n",
                     SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return silent();
    }
    output.device_ = device;
    SDL_PauseAudioDevice(device, 0);
    return output;
}

AudioOutput::AudioOutput(AudioOutput&& other) noexcept
    : mode_(other.mode_),
      shared_(std::move(other.shared_)),
      device_(std::exchange(other.device_, 0)),
      next_id_(other.next_id_),
      silent_finished_(std::move(other.silent_finished_)) {}

AudioOutput& AudioOutput::operator=(AudioOutput&& other) noexcept {
    if (this != &other) {
        close();
        mode_ = other.mode_;
        shared_ = std::move(other.shared_);
        device_ = std::exchange(other.device_, 0);
        next_id_ = other.next_id_;
        silent_finished_ = std::move(other.silent_finished_);
    }
    return *this;
}

AudioOutput::~AudioOutput() {
    close();
}

void AudioOutput::close() {
    if (device_ != 0) {
        // Waits for a running callback, so the mixer outlives its last use.
        SDL_CloseAudioDevice(device_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        device_ = 0;
    }
}

VoiceId AudioOutput::play_clip(std::shared_ptr<const AudioClip> clip, const PlayParams& params) {
    const VoiceId id = next_id_++;
    if (!shared_) {
        silent_finished_.push_back(id);
        return id;
    }
    audio::detail::push(*shared_, audio::detail::PlayClip{id, std::move(clip), params});
    return id;
}

VoiceId AudioOutput::play_stream(std::unique_ptr<AudioStream> stream, const PlayParams& params) {
    const VoiceId id = next_id_++;
    if (shared_) {
        audio::detail::push(*shared_, audio::detail::PlayStream{id, std::move(stream), params});
    }
    return id;
}

void AudioOutput::set_position(VoiceId id, const glm::vec3& position) {
    if (shared_) {
        audio::detail::push(*shared_, audio::detail::SetPosition{id, position});
    }
}

void AudioOutput::set_volume(VoiceId id, float volume) {
    if (shared_) {
        audio::detail::push(*shared_, audio::detail::SetVolume{id, volume});
    }
}

void AudioOutput::stop(VoiceId id) {
    if (shared_) {
        audio::detail::push(*shared_, audio::detail::Stop{id});
    }
}

void AudioOutput::set_listener(const Listener& listener) {
    if (shared_) {
        audio::detail::push(*shared_, audio::detail::SetListener{listener});
    }
}

std::vector<VoiceId> AudioOutput::take_finished() {
    if (!shared_) {
        return std::exchange(silent_finished_, {});
    }
    const std::lock_guard guard(shared_->lock);
    return std::exchange(shared_->finished, {});
}

std::vector<float> AudioOutput::render(std::size_t frames) {
    if (mode_ != Mode::Offline) {
        return {};
    }
    std::vector<float> out(frames * 2);
    audio::detail::render_block(*shared_, out);
    return out;
}

}  // namespace engine
