// The real program, started as a player would start it.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/launch.hpp"
#include "client/tests/zarvo_run.hpp"

namespace {

using namespace std::chrono_literals;

using client::testing::ZarvoRun;

const std::vector<std::string> offscreen = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};

TEST(ZarvoProgram, HelpAndCommandLineErrorsEndBeforeAnyWindow) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
        bool help;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, "", true},
        {{"-h"}, 0, "", true},
        {{"--seed", "12a"}, 2, "--seed wants a number, got '12a'\n", true},
        {{"--seed"}, 2, "--seed wants a number, got ''\n", true},
        {{"--arena", "giant", "--demo"}, 2, "unknown arena 'giant'\n", true},
        {{"--fullscreen"}, 2, "unknown argument: --fullscreen\n", true},
    };
    for (const Case& c : cases) {
        // No video driver at all: reaching the window would end differently.
        ZarvoRun run(c.args, {"SDL_VIDEODRIVER=none-such"});
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.exit_code(), c.code) << c.args[0];
        EXPECT_EQ(run.err(), c.err) << c.args[0];
        EXPECT_EQ(run.out(), client::launch::help_text()) << c.args[0];
    }
}

TEST(ZarvoProgram, NoDisplayIsOneLineAndExitCodeOne) {
    ZarvoRun run({}, {"SDL_VIDEODRIVER=none-such", "SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.exit_code(), 1);
    const std::string err = run.err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("video"), std::string::npos) << err;
    EXPECT_EQ(run.out(), "");
}

// A user's Ctrl-C, or a system's stop: SDL turns either into a quit request, and the frame loop
// ends normally. The settings file is only read.
TEST(ZarvoProgram, OpensTheWindowRunsFramesAndQuitsOnInterruptOrTerminate) {
    for (const int signal : {SIGINT, SIGTERM}) {
        std::vector<std::string> args;
        if (signal == SIGTERM) {
            args = {"-c", "purple", "--seed", "9"};
        }
        const std::string settings = "volume=20\nname=Tess\nshake=9\n";
        ZarvoRun run(args, offscreen, settings);
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.wait_until_catching(signal, 20s)) << run.err();
        std::this_thread::sleep_for(1500ms);  // frames, not just the window
        run.send(signal);
        EXPECT_EQ(run.exit_code(), 0) << strsignal(signal) << ": " << run.err();
        EXPECT_EQ(client::testing::read_file(run.settings_file()), settings);
        if (signal == SIGTERM) {
            EXPECT_EQ(run.err().rfind("unknown colour 'purple', using cyan\n", 0), 0u) << run.err();
        }
        EXPECT_EQ(run.out(), "");
    }
}

}  // namespace

// The shard benchmark: the CPU line on the error stream, the result line on standard output;
// a count beyond the shard ring is one error line and exit code 1.
TEST(ZarvoProgram, ShardBenchPrintsItsLinesAndRefusesACountBeyondTheRing) {
    ZarvoRun run({"--shard-bench", "5000"}, offscreen);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.exit_code(120s), 0) << run.err();
    const std::string out = run.out();
    EXPECT_EQ(out.rfind("SHARD_BENCH count=5000 frames=16 median_ms=", 0), 0u) << out;
    EXPECT_NE(out.find(" shard_instances=5000 shard_tris=60000 shard_bytes=48000072 "
                       "shard_indices=36\n"),
              std::string::npos)
        << out;
    EXPECT_NE(run.err().find("SHARD_CPU count=5000 flying_ms_per_step="), std::string::npos)
        << run.err();

    ZarvoRun huge({"--shard-bench", "4294967295"}, offscreen);
    ASSERT_TRUE(huge.started());
    EXPECT_EQ(huge.exit_code(60s), 1);
    EXPECT_NE(huge.err().find("--shard-bench: 4294967295 shards is more than the 1000000 the "
                              "shard ring holds\n"),
              std::string::npos)
        << huge.err();
    EXPECT_EQ(huge.out(), "");
}

// The soak through the real GPU draw: fill, wrap, two shrinks, each confirmed by the drawn count.
TEST(ZarvoProgram, ShardSoakSeesEveryStageDrawnAndEndsWithTheOkLine) {
    ZarvoRun run({"--shard-soak"}, offscreen);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.exit_code(180s), 0) << run.err();
    EXPECT_EQ(run.out(),
              "SHARD_SOAK ok rounds=2 wrapped=1000 full=1000000 drawn=1500 bytes=48000072\n");
    const std::string err = run.err();
    std::size_t at = 0;
    for (const char* line :
         {"SHARD_SOAK fill=1000000\n", "SHARD_SOAK wrapped mark0=3221225472 filled=1000000\n",
          "SHARD_SOAK reset round=1 expect=4000\n", "SHARD_SOAK reset round=2 expect=1500\n"}) {
        at = err.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << err;
    }
}
