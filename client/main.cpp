// zarvo: the client program. Reads the command line, loads the settings, opens the window and
// hands control to the engine's frame loop until the game ends. The launch-mode tests steer it
// through the environment (client/test_hook.hpp).

#include <cstdio>
#include <string_view>
#include <variant>
#include <vector>

#include "client/launch.hpp"
#include "client/settings.hpp"
#include "client/start.hpp"
#include "client/test_hook.hpp"
#include "engine/app.hpp"

int main(int argc, char** argv) {
    using namespace client;
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const launch::Parsed parsed = launch::parse_command_line(args);
    if (std::holds_alternative<launch::ShowHelp>(parsed)) {
        std::fputs(launch::help_text().c_str(), stdout);
        return launch::exit_help;
    }
    if (const auto* error = std::get_if<launch::CommandLineError>(&parsed)) {
        std::fputs(error->message.c_str(), stderr);
        std::fputs(launch::help_text().c_str(), stdout);
        return launch::exit_usage;
    }
    const launch::Launch& chosen = std::get<launch::Launch>(parsed);

    launch::Overridden overridden = launch::apply_overrides(chosen, settings::load_settings());
    if (overridden.warning) {
        std::fputs(overridden.warning->c_str(), stderr);
    }
    engine::App app;
    start::install(app, {chosen, std::move(overridden.settings),
                         launch::asset_folder(launch::asset_places(), launch::is_directory)});
    const test_hook::PlanOrError hook = test_hook::plan_from_environment();
    if (hook.error) {
        std::fprintf(stderr, "%s\n", hook.error->c_str());  // and no hook: its line never comes
    } else if (hook.plan && !app.failure()) {
        test_hook::install(app, *hook.plan);
    }
    return app.run();
}
