/*
 * Installs the engine's modules in a fixed order. The render timings come last and only if the app
 * has not failed by then, because creating their timer calls GL and needs a current context.
 */
#include "engine/defaults.hpp"

#include "engine/app.hpp"
#include "engine/assets.hpp"
#include "engine/diagnostics.hpp"
#include "engine/hierarchy.hpp"
#include "engine/screenshot.hpp"
#include "engine/time.hpp"

namespace engine {

namespace defaults {

void install(App& app, const DefaultSettings& settings) {
    time_step::install(app);
    hierarchy::install(app);
    window::install(app, settings.window, settings.window_options);
    assets::install(app, settings.asset_root);
    diagnostics::install(app, settings.frame_history, settings.frame_smoothing);
    screenshot::install(app);
    if (!app.failure())
        diagnostics::install_render(app);
}

}  // namespace defaults

}  // namespace engine
