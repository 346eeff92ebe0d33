/*
 * Tests the server's command line at two levels: by calling the cli functions directly, and by
 * running the built program through the shell. The direct tests parse against fixed defaults, so a
 * changed field must come from the arguments. The program tests compare exit codes and captured
 * output, and rely on the timeout command to end a server that goes on serving.
 */
#include "server/cli.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "server_process.hpp"

namespace server {

namespace {

using cli::ServerSettings;

// The fields are port, minimum players, teams, arena and seed, in that order. The seed default is
// 555 and not 0, so that a parsed 0 can be told from a rejected value.
cli::Parsed parse(std::vector<std::string_view> args) {
    return cli::parse(args, ServerSettings{27500, 2, 0, 0, 555});
}

// EXPECT_TRUE does not end the test, so the fallback keeps std::get from throwing when parsing
// gave something else.
ServerSettings settings_of(std::vector<std::string_view> args) {
    const cli::Parsed parsed = parse(std::move(args));
    EXPECT_TRUE(std::holds_alternative<ServerSettings>(parsed));
    return std::holds_alternative<ServerSettings>(parsed) ? std::get<ServerSettings>(parsed)
                                                          : ServerSettings{};
}

// Where an option is repeated with good values, the last one counts: ports 27600 and 27601 give
// 27601. A port or seed that cannot be read leaves the default, as do 65536, one above the highest
// port, and 4294967296, which no longer fits 32 bits.
TEST(ServerCommandLine, OptionsAndTheirValues) {
    struct Case {
        std::vector<std::string_view> args;
        ServerSettings expected;
    };
    // Teams differ from the other options: a missing value after "--teams 4" gives 0, not the
    // earlier 4. An arena name that is not recognised keeps the earlier one, so "LARGE" leaves the
    // 4 set by "huge", though "Large" and "large" both give 3. A minimum of 0 or 40 players passes
    // unchanged, since the limits are applied later by the Session.
    const std::vector<Case> cases = {
        {{}, {27500, 2, 0, 0, 555}},
        {{"--port", "27600", "--port", "27601"}, {27601, 2, 0, 0, 555}},
        {{"--port", "abc"}, {27500, 2, 0, 0, 555}},
        {{"--port", "65536"}, {27500, 2, 0, 0, 555}},
        {{"--teams", "5"}, {27500, 2, 0, 0, 555}},
        {{"--teams", "3", "--teams", "0"}, {27500, 2, 0, 0, 555}},
        {{"--teams", "3"}, {27500, 2, 3, 0, 555}},
        {{"--teams", "4", "--teams"}, {27500, 2, 0, 0, 555}},
        {{"--arena", "Large"}, {27500, 2, 0, 3, 555}},
        {{"--arena", "large"}, {27500, 2, 0, 3, 555}},
        {{"--arena", "huge", "--arena", "LARGE"}, {27500, 2, 0, 4, 555}},
        {{"--min-players", "0"}, {27500, 0, 0, 0, 555}},
        {{"--min-players", "40"}, {27500, 40, 0, 0, 555}},
        {{"--min-players", "4294967296"}, {27500, 2, 0, 0, 555}},
        {{"--seed", "0"}, {27500, 2, 0, 0, 0}},
        {{"--seed", "+42"}, {27500, 2, 0, 0, 42}},
        {{"--seed", "-1"}, {27500, 2, 0, 0, 555}},
        {{"--seed", "+"}, {27500, 2, 0, 0, 555}},
        {{"--seed", ""}, {27500, 2, 0, 0, 555}},
        {{"--seed", "4294967295"}, {27500, 2, 0, 0, 4294967295u}},
        {{"--seed"}, {27500, 2, 0, 0, 555}},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto arg : c.args) {
            joined += std::string(arg) + " ";
        }
        EXPECT_EQ(settings_of(c.args), c.expected) << joined;
    }
}

// Arguments are read from left to right and the first help option or stray word decides, so
// "--help stray" shows the usage while "stray -h" reports the stray word.
TEST(ServerCommandLine, HelpAndStrayArguments) {
    EXPECT_TRUE(std::holds_alternative<cli::ShowUsage>(parse({"--port", "27500", "-h"})));
    EXPECT_TRUE(std::holds_alternative<cli::ShowUsage>(parse({"--help", "stray"})));
    const cli::Parsed stray = parse({"stray", "-h"});
    ASSERT_TRUE(std::holds_alternative<cli::UnknownArgument>(stray));
    EXPECT_EQ(std::get<cli::UnknownArgument>(stray).argument, "stray");
    // A value is consumed, never taken for an argument.
    EXPECT_TRUE(std::holds_alternative<ServerSettings>(parse({"--port", "-h"})));
    // Option names are case-sensitive, unlike the arena names, of which two spellings are
    // accepted.
    EXPECT_TRUE(std::holds_alternative<cli::UnknownArgument>(parse({"--PORT", "1"})));
}

TEST(ServerCommandLine, ListeningLineShowsWhatWillBeUsed) {
    EXPECT_EQ(cli::listening_line({27500, 2, 0, 0, 1}),
              "zarvo-server listening on 0.0.0.0:27500 (players 2, teams 0, Auto)\n");
    EXPECT_EQ(cli::listening_line({27601, 40, 3, 4, 1}),
              "zarvo-server listening on 0.0.0.0:27601 (players 40, teams 3, Huge)\n");
    // The port is left out and the seed comes first: 9, then 40 players, 3 teams and arena 4.
    EXPECT_EQ(cli::hosted_config({27500, 40, 3, 4, 9}), (sim::HostedConfig{9, 40, 3, 4}));
    const std::uint32_t seed = cli::clock_seed();
    EXPECT_GE(seed, 1u);
    EXPECT_LT(seed, 1'000'000'000u);
}

// ---- The real program ----

struct ProgramRun {
    // Stays -1 when the shell did not exit normally, a value no real exit code can have.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the server with a time limit (a serving server is ended by it), capturing both streams.
ProgramRun run_server(const std::string& args, double seconds) {
    // ctest runs tests as parallel processes that share the temporary folder: the capture
    // files carry the test's name and process id so that two runs never read each other's.
    const std::string stem = ::testing::TempDir() + "zarvo_server_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                             std::to_string(getpid());
    const std::string out = stem + "_out.txt";
    const std::string err = stem + "_err.txt";
    // The arguments go in unquoted, so the shell splits them into words. timeout passes on the
    // server's own exit code, or gives 124 when the limit ends it.
    const std::string command = "timeout " + std::to_string(seconds) + " " + ZARVO_SERVER_PATH +
                                " " + args + " >" + out + " 2>" + err;
    const int status = std::system(command.c_str());
    // A file that cannot be opened reads as empty text.
    const auto slurp = [](const std::string& path) {
        std::string text;
        if (FILE* file = std::fopen(path.c_str(), "r")) {
            std::array<char, 512> buffer{};
            std::size_t n = 0;
            while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
                text.append(buffer.data(), n);
            }
            std::fclose(file);
        }
        return text;
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

// The 10 seconds are only an upper bound: codes 0 and 2, instead of 124, show that the program
// ended by itself.
TEST(ServerProgram, UsageAndBadArgumentsEndAtOnce) {
    const ProgramRun help = run_server("--port 27500 -h", 10);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out, cli::usage);
    EXPECT_EQ(help.err, "");
    const ProgramRun stray = run_server("stray -h", 10);
    EXPECT_EQ(stray.exit_code, 2);
    EXPECT_EQ(stray.err, "unknown argument: stray\n");
    EXPECT_EQ(stray.out, "");
}

TEST(ServerProgram, ASecondServerOnTheSamePortStops) {
    // The first one serves until its time limit ends it (exit code 124 from timeout).
    std::uint16_t free = 0;
    const testproc::ServingServer first = testproc::serve_on_a_free_port(
        "--min-players 40 --arena Large", free, testproc::answers_hello);
    ASSERT_NE(first.pipe, nullptr);
    const std::string port = std::to_string(free);
    EXPECT_EQ(first.listening,
              "zarvo-server listening on 0.0.0.0:" + port + " (players 40, teams 0, Large)\n");
    // Runs while the first server still holds the port. The listening line is printed before the
    // server loop starts, so it comes ahead of the error even in a run that fails.
    const ProgramRun second = run_server("--port " + port, 10);
    EXPECT_EQ(second.exit_code, 1);
    // rfind with position 0 tests for a prefix; the error text after it is left open.
    EXPECT_EQ(second.err.rfind("zarvo-server listening on 0.0.0.0:" + port +
                                   " (players 2, teams 0, Auto)\nserver stopped: ",
                               0),
              0u)
        << second.err;
    EXPECT_GT(second.err.size(), std::string("server stopped: \n").size() + 60);
    // pclose waits for the first server's time limit, so it has to come after the second run.
    const int status = pclose(first.pipe);
    EXPECT_EQ(WEXITSTATUS(status), 124);
}

}  // namespace

}  // namespace server
