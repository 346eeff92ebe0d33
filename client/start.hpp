#pragma once
// The client's start-up in the engine: the engine's default set with one window, the modules'
// install functions, the shared resources in their order and the whole frame schedule, written
// once, as one list per stage, in the order the frame must keep.
//
// Modules that later work brings in have their places in these lists already; a place whose
// system or install function is not built yet is skipped, together with the ordering rules
// that name it, so every rule comes into force as soon as both of its systems exist.

#include <filesystem>

#include "client/launch.hpp"
#include "client/settings.hpp"

namespace engine {
class App;
}

namespace client::start {

struct StartUp {
    launch::Launch launch;
    settings::GameSettings settings;  // as loaded, with the launch's overrides
    std::filesystem::path assets;
};

// Everything `main` does before handing the app to the frame loop. A window that cannot be
// opened fails the app (`App::run` then prints the reason and ends with exit code 1).
void install(engine::App& app, const StartUp& start);

// The schedule alone, for the systems whose modules exist.
void register_schedule(engine::App& app);

}  // namespace client::start
