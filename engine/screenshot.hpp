#pragma once
// Screenshots: the drawn frame read back from the GL context and written as PNG, for tests and
// for people. A request set during a frame is captured in the last stage, after drawing and
// before the frame is presented.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace engine {

class App;

// 8-bit RGBA pixels, top row first.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    [[nodiscard]] const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    }
};

// Set `path` to capture this frame; the result lands in `last_error` (empty on success).
struct ScreenshotRequest {
    std::optional<std::string> path;
    std::optional<std::string> last_error;
    std::uint64_t taken = 0;
};

namespace screenshot {

inline constexpr const char* capture_name = "screenshot::capture";

// Inserts `ScreenshotRequest` and registers the capture in the last stage, before the present.
void install(App& app);

// The current read framebuffer (the window's back buffer unless another is bound).
[[nodiscard]] RgbaImage read_frame(std::uint32_t width, std::uint32_t height);
// An error message, or none when written.
[[nodiscard]] std::optional<std::string> write_png(const std::string& path, const RgbaImage& image);

}  // namespace screenshot

}  // namespace engine
