// Every launch mode in the real program, as a player or a script starts it: offscreen video,
// silent audio and a settings folder of its own (1280 x 720, the smallest preset). Each runs a
// few seconds once its arena is built (the menu walk sends its keys), then ends by itself with
// a screenshot beside the test output; `--bench` runs to its BENCH line. The program's test
// hook (client/test_hook.hpp) is told what to do through the environment and reports the
// slowest frame and the GL errors it saw. A crash, a GL error, an empty picture, a frame over
// 500 ms once the mode runs, or a run that does not end in time (it is killed) fails the mode.

#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client/tests/zarvo_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Mode {
    std::string name;
    std::vector<std::string> args;
    std::string keys;    // ZARVO_TEST_KEYS
    double seconds = 3;  // on the hook's clock; 0: the mode ends itself
};

std::ostream& operator<<(std::ostream& out, const Mode& mode) {
    return out << mode.name;
}

struct Outcome {
    std::optional<int> exit_code;  // none: killed by a signal or by the time limit
    std::optional<int> signal;     // the signal that ended it
    bool stalled = false;
    std::string out;
    std::string err;
};

// Runs zarvo with `mode` (1280 x 720, the smallest preset), killing it after `limit`.
Outcome run_zarvo(const Mode& mode, const fs::path& shot, std::chrono::seconds limit) {
    std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                    "ZARVO_TEST_SHOT=" + shot.string()};
    if (mode.seconds > 0) {
        env.push_back("ZARVO_TEST_SECONDS=" + std::to_string(mode.seconds));
    }
    if (!mode.keys.empty()) {
        env.push_back("ZARVO_TEST_KEYS=" + mode.keys);
    }
    Outcome outcome;
    {
        const client::testing::ZarvoRun run(mode.args, env, "resolution=1280x720\n");
        if (run.started()) {
            outcome.stalled = !run.ended(limit);
            outcome.exit_code = run.exit_code(std::chrono::seconds(0));
            outcome.signal = run.end_signal();
        }
        outcome.out = run.out();
        outcome.err = run.err();
    }  // a stalled run is killed here
    return outcome;
}

// What the hook's last line says.
struct Report {
    unsigned long long frames = 0;
    unsigned long long timed = 0;
    double slowest_ms = 0;
    unsigned long long gl_errors = 0;
};

std::optional<Report> report_of(const std::string& err) {
    static const std::regex line(
        R"(zarvo-test frames=(\d+) timed=(\d+) slowest_ms=([0-9.]+) gl_errors=(\d+)\n)");
    std::smatch m;
    if (!std::regex_search(err, m, line)) {
        return std::nullopt;
    }
    return Report{std::stoull(m[1]), std::stoull(m[2]), std::stod(m[3]), std::stoull(m[4])};
}

class LaunchMode : public testing::TestWithParam<Mode> {};

TEST_P(LaunchMode, RunsCleanlyAndLeavesAPicture) {
    const Mode& mode = GetParam();
    const fs::path shot = fs::path(ZARVO_TEST_OUTPUT) / ("launch_" + mode.name + ".png");
    fs::remove(shot);
    // The bench's 105 frames of the huge arena take longest; anything past these limits hangs.
    const Outcome run = run_zarvo(mode, shot, mode.seconds == 0 ? 150s : 60s);
    ASSERT_FALSE(run.stalled) << "did not end within its time\n" << run.err;
    ASSERT_EQ(run.exit_code, 0) << (run.signal ? strsignal(*run.signal) : "exit code") << "\n"
                                << run.err;
    const std::optional<Report> report = report_of(run.err);
    ASSERT_TRUE(report) << run.err;
    EXPECT_EQ(report->gl_errors, 0u) << run.err;
    EXPECT_EQ(run.err.find("gl error"), std::string::npos) << run.err;  // debug contexts say so
    EXPECT_GT(report->timed, 5u) << "the mode hardly ran once its arena was built\n" << run.err;
    EXPECT_LE(report->slowest_ms, 500.0) << run.err;
    if (mode.seconds == 0) {
        EXPECT_EQ(run.out.rfind("BENCH frames=60 median_ms=", 0), 0u) << run.out;
    }

    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* pixels = stbi_load(shot.c_str(), &width, &height, &channels, 3);
    ASSERT_NE(pixels, nullptr) << "no screenshot at " << shot;
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    // Not empty: more than a few colours, and lit pixels well above the darkest ones.
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    int darkest = 3 * 255;
    for (std::size_t i = 0; i < count; ++i) {
        const stbi_uc* p = pixels + i * 3;
        darkest = std::min(darkest, p[0] + p[1] + p[2]);
    }
    std::size_t lit = 0;
    std::vector<bool> seen(4096, false);
    std::size_t colours = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const stbi_uc* p = pixels + i * 3;
        lit += p[0] + p[1] + p[2] >= darkest + 90 ? 1 : 0;
        const std::size_t bucket = (p[0] >> 4) << 8 | (p[1] >> 4) << 4 | (p[2] >> 4);
        if (!seen[bucket]) {
            seen[bucket] = true;
            ++colours;
        }
    }
    stbi_image_free(pixels);
    EXPECT_GT(lit, count / 500) << shot;
    EXPECT_GT(colours, 8u) << shot;
}

std::vector<Mode> modes() {
    std::vector<Mode> list = {
        {"menu", {}, "", 3},
        // Main menu: Instant Action, free-for-all, up to the small map, start; then past the
        // countdown into the ride.
        {"instant_action", {}, "enter@0.3 enter@0.6 w@0.9 space@1.2", 9},
        {"demo", {"--demo"}, "", 3},
        {"crash_demo", {"--crash-demo"}, "", 3},
        {"lean_check", {"--lean-check"}, "", 3},
        {"overview", {"--overview"}, "", 3},
        {"ramp_shot", {"--ramp-shot"}, "", 3},
        {"tunnel_shot", {"--tunnel-shot"}, "", 3},
        {"viaduct_shot", {"--viaduct-shot"}, "", 3},
        {"win_shot", {"--win-shot"}, "", 10},  // the others fall at 7 s: the win, its fireworks
        {"credits", {"--credits"}, "", 3},
        {"bench", {"--bench"}, "", 0},
    };
    for (const char* plate : {"ramp", "straight", "kicker", "tee", "cross", "bend"}) {
        list.push_back({std::string("mark_shot_") + plate, {"--mark-shot", plate}, "", 3});
    }
    for (const char* scene : {"bounce", "head-on", "ramp-jump", "ribbons"}) {
        std::string name = std::string("scenario_") + scene;
        std::replace(name.begin(), name.end(), '-', '_');
        list.push_back({name, {"--scenario", scene}, "", 3});
    }
    return list;
}

INSTANTIATE_TEST_SUITE_P(Zarvo, LaunchMode, testing::ValuesIn(modes()),
                         [](const testing::TestParamInfo<Mode>& info) { return info.param.name; });

}  // namespace
