/*
 * Reads the drawn frame back from GL, turns it the right way up and writes it as a PNG when a
 * request asks for one. `install` adds a last-stage system that looks for a path in the
 * `ScreenshotRequest` resource, passes the window's drawable size to `read_frame` and the pixels
 * to `write_png`, then stores the outcome in the request. It has to run before the present, while
 * the back buffer still holds the frame.
 */
#include "engine/screenshot.hpp"

#include <epoxy/gl.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstring>

#include "engine/app.hpp"
#include "engine/window.hpp"

namespace engine {

namespace screenshot {

RgbaImage read_frame(std::uint32_t width, std::uint32_t height) {
    RgbaImage image{width, height,
                    std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    // A window without area yields an image with no pixels, which `write_png` then refuses.
    if (width == 0 || height == 0)
        return image;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                 GL_UNSIGNED_BYTE, image.pixels.data());
    // GL counts rows from the bottom.
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> swap(row);
    // Rows are swapped in pairs from the outside in. With 5 rows, 0 and 4 trade places, then 1 and
    // 3, and the middle one stays.
    for (std::uint32_t y = 0; y < height / 2; ++y) {
        std::uint8_t* top = image.pixels.data() + y * row;
        std::uint8_t* bottom = image.pixels.data() + (height - 1 - y) * row;
        std::memcpy(swap.data(), top, row);
        std::memcpy(top, bottom, row);
        std::memcpy(bottom, swap.data(), row);
    }
    return image;
}

std::optional<std::string> write_png(const std::string& path, const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() < std::size_t{image.width} * image.height * 4)
        return "cannot write an empty image to " + path;
    const int ok =
        stbi_write_png(path.c_str(), static_cast<int>(image.width), static_cast<int>(image.height),
                       4, image.pixels.data(), static_cast<int>(image.width * 4));
    if (!ok)
        return "could not write " + path;
    return std::nullopt;
}

void install(App& app) {
    app.world().insert_resource_if_absent(ScreenshotRequest{});
    auto capture = [](World& world) {
        const ScreenshotRequest* pending = world.try_resource<ScreenshotRequest>();
        const Window* win = world.try_resource<Window>();
        if (!pending || !pending->path || !win)
            return;
        ScreenshotRequest& request = world.resource_mut<ScreenshotRequest>();
        const RgbaImage image = read_frame(win->drawable_width, win->drawable_height);
        request.last_error = write_png(*request.path, image);
        // The path is cleared even when writing failed, so a bad path isn't retried each frame.
        // `taken` therefore counts attempts, not files written.
        request.path.reset();
        ++request.taken;
    };
    app.add_system(Stage::last, capture_name, capture);
    // The order is set only if the present system is already registered, so the window's part has
    // to be installed first.
    if (app.has_system(Stage::last, window::present_name))
        app.order(Stage::last, capture_name, window::present_name);
}

}  // namespace screenshot

}  // namespace engine
