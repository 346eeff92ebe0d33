// zarvo-make-crash-wav OUTPUT: writes the crash recording that the client embeds
// (client/assets/crash.wav), made with the synthesis library's own crash.
//
// The client plays the recording as it is, and its format is fixed: 16-bit stereo PCM at
// 24,000 frames per second, 101,280 frames (4.22 s). The synthesised crash is 3.1 s at
// 44,100 Hz, so it is resampled through a windowed-sinc low-pass (nothing above the new
// Nyquist frequency folds back as hiss), brought back to the crash's own peak of 0.89 (the
// filter's ringing lifts the sharpest transients past full scale otherwise), and padded with
// silence to the full length.
//
// Exit codes: 0 written (also for -h / --help), 1 the file could not be written, 2 a bad
// command line.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "sfx/sfx.hpp"

namespace {

constexpr const char* usage =
    "usage: zarvo-make-crash-wav OUTPUT\n"
    "Writes the client's crash recording (16-bit stereo WAV, 24 kHz, 4.22 s) to OUTPUT.\n";

constexpr std::uint32_t recording_rate = 24000;
constexpr std::size_t recording_frames = 101280;
constexpr std::uint32_t crash_seed = 1;

// Band-limited resampling: each output sample is the input weighted by a Blackman-windowed
// sinc centred on the output's instant, cut off a little below the output's Nyquist frequency.
std::vector<float> resample(const std::vector<float>& in, double from_rate, double to_rate,
                            std::size_t frames) {
    constexpr double pi = 3.14159265358979323846;
    constexpr int half_width = 48;                     // input samples on each side
    const double cutoff = 0.45 * to_rate / from_rate;  // cycles per input sample
    const double step = from_rate / to_rate;
    std::vector<float> out(frames, 0.0f);
    for (std::size_t m = 0; m < frames; ++m) {
        const double centre = static_cast<double>(m) * step;
        const auto first = static_cast<long>(std::floor(centre)) - half_width + 1;
        double sum = 0.0;
        for (long k = first; k < first + 2 * half_width; ++k) {
            if (k < 0 || k >= static_cast<long>(in.size())) {
                continue;
            }
            const double u = static_cast<double>(k) - centre;
            const double x = 2.0 * cutoff * u;
            const double sinc = x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
            const double w = 0.5 + 0.5 * u / half_width;  // 0 .. 1 across the window
            const double window =
                0.42 - 0.5 * std::cos(2.0 * pi * w) + 0.08 * std::cos(4.0 * pi * w);
            sum += in[static_cast<std::size_t>(k)] * 2.0 * cutoff * sinc * window;
        }
        out[m] = static_cast<float>(sum);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != 2 || std::string_view(argv[1]).empty() || argv[1][0] == '-') {
        std::fprintf(stderr, "zarvo-make-crash-wav: expected one output file name\n%s", usage);
        return 2;
    }
    // Opened first, so that a bad path fails before the synthesis.
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    if (!file) {
        std::fprintf(stderr, "zarvo-make-crash-wav: cannot write '%s'\n", argv[1]);
        return 1;
    }
    const sfx::Stereo crash = sfx::crash_stereo(crash_seed);
    std::vector<float> left =
        resample(crash.left, sfx::sample_rate, recording_rate, recording_frames);
    std::vector<float> right =
        resample(crash.right, sfx::sample_rate, recording_rate, recording_frames);
    const float scale = 0.89f / std::max(sfx::peak_of(left), sfx::peak_of(right));
    for (std::vector<float>* channel : {&left, &right}) {
        for (float& x : *channel) {
            x *= scale;
        }
    }
    const std::vector<std::uint8_t> bytes = sfx::wav_bytes_stereo_at(left, right, recording_rate);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (file.fail()) {
        std::fprintf(stderr, "zarvo-make-crash-wav: cannot write '%s'\n", argv[1]);
        return 1;
    }
    std::printf("%s (%zu bytes)\n", argv[1], bytes.size());
    return 0;
}
