// The audio output's SDL device: the one part of engine/audio that needs a platform library,
// kept apart so that the mixer, the rings and the offline output build into the window-free
// core.

#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <memory>

#include "engine/audio.hpp"

namespace engine {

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

// An open SDL device; closing it waits for a running callback, so the state the callback
// renders from outlives its last use.
class SdlDevice final : public audio::detail::Device {
  public:
    explicit SdlDevice(SDL_AudioDeviceID id) : id_(id) {}
    SdlDevice(const SdlDevice&) = delete;
    SdlDevice& operator=(const SdlDevice&) = delete;
    ~SdlDevice() override {
        SDL_CloseAudioDevice(id_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    // SDL stops calling back a device that went away and reports it stopped.
    [[nodiscard]] bool lost() const override {
        return SDL_GetAudioDeviceStatus(id_) == SDL_AUDIO_STOPPED;
    }

  private:
    SDL_AudioDeviceID id_;
};

void SDLCALL fill_device(void* user, Uint8* stream, int length) noexcept {
    auto* samples = reinterpret_cast<float*>(stream);
    audio::detail::render_block(*static_cast<audio::detail::Shared*>(user),
                                {samples, static_cast<std::size_t>(length) / sizeof(float)});
}

}  // namespace

AudioOutput AudioOutput::open_device() {
    quiet_alsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "audio: no output (%s), the game runs silent\n", SDL_GetError());
        return silent();
    }
    AudioOutput output = offline();
    output.mode_ = Mode::Device;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(audio::output_rate);
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 512;  // about 12 ms: short enough for a crash to land with its frame
    want.callback = fill_device;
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
    output.device_ = std::make_unique<SdlDevice>(device);
    SDL_PauseAudioDevice(device, 0);
    return output;
}

}  // namespace engine
