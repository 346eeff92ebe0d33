// zarvo-server: the headless server. Reads the command line, says where it listens, and runs
// the server loop on this thread until it fails or the process is ended.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "server/cli.hpp"
#include "server/loops.hpp"

int main(int argc, char** argv) {
    namespace cli = server::cli;
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    cli::ServerSettings defaults;
    defaults.seed = cli::clock_seed();
    const cli::Parsed parsed = cli::parse(args, defaults);
    if (std::holds_alternative<cli::ShowUsage>(parsed)) {
        std::fputs(std::string(cli::usage).c_str(), stdout);
        return 0;
    }
    if (const auto* unknown = std::get_if<cli::UnknownArgument>(&parsed)) {
        std::fprintf(stderr, "unknown argument: %s\n", unknown->argument.c_str());
        return 2;
    }
    const auto& settings = std::get<cli::ServerSettings>(parsed);
    std::fputs(cli::listening_line(settings).c_str(), stderr);
    std::fflush(stderr);
    const auto error = server::loops::run_until(cli::listen_address(settings.port),
                                                cli::hosted_config(settings), server::Nanos::max());
    if (error) {
        std::fprintf(stderr, "server stopped: %s\n", error->message.c_str());
        return 1;
    }
    return 0;
}
