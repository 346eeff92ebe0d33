// The real program, started as a player would start it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/launch.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A run of zarvo with its own settings folder and its output in files.
class Zarvo {
  public:
    // `settings`, when given, is the settings file the program finds.
    explicit Zarvo(std::vector<std::string> args, std::vector<std::string> env = {},
                   std::optional<std::string> settings = std::nullopt) {
        std::string pattern = (fs::temp_directory_path() / "zarvo-run-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        fs::create_directories(config() / "zarvo");
        if (settings) {
            std::ofstream(settings_file()) << *settings;
        }
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            if (!entry.starts_with("SDL_") && !entry.starts_with("XDG_CONFIG_HOME=") &&
                !entry.starts_with("ZARVO_ASSETS=")) {
                environment.emplace_back(entry);
            }
        }
        environment.push_back("XDG_CONFIG_HOME=" + config().string());
        environment.insert(environment.end(), env.begin(), env.end());
        args.insert(args.begin(), ZARVO_CLIENT_PATH);

        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, (dir_ / "out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, (dir_ / "err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&files);
    }
    ~Zarvo() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    Zarvo(const Zarvo&) = delete;
    Zarvo& operator=(const Zarvo&) = delete;

    [[nodiscard]] fs::path config() const { return dir_ / "config"; }
    [[nodiscard]] fs::path settings_file() const { return config() / "zarvo" / "settings.txt"; }
    [[nodiscard]] bool started() const { return pid_ > 0; }

    // Whether the program catches the signal by now (SDL does once its video is up).
    [[nodiscard]] bool catches(int signal) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("SigCgt:")) {
                const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                return (mask >> (signal - 1)) & 1;
            }
        }
        return false;
    }
    [[nodiscard]] bool wait_until_catching(int signal, std::chrono::seconds limit) const {
        for (auto end = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
            if (catches(signal)) {
                return true;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                return false;
            }
        }
        return false;
    }
    void send(int signal) const { ::kill(pid_, signal); }

    // The exit code, or none when it did not exit normally within the limit.
    [[nodiscard]] std::optional<int> exit_code(std::chrono::seconds limit = 30s) {
        for (auto end = std::chrono::steady_clock::now() + limit; !status_;
             std::this_thread::sleep_for(10ms)) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            } else if (std::chrono::steady_clock::now() > end) {
                return std::nullopt;
            }
        }
        return WIFEXITED(*status_) ? std::optional(WEXITSTATUS(*status_)) : std::nullopt;
    }
    [[nodiscard]] std::string out() const { return read_file(dir_ / "out"); }
    [[nodiscard]] std::string err() const { return read_file(dir_ / "err"); }

  private:
    fs::path dir_;
    pid_t pid_ = -1;
    mutable std::optional<int> status_;
};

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
        Zarvo run(c.args, {"SDL_VIDEODRIVER=none-such"});
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.exit_code(), c.code) << c.args[0];
        EXPECT_EQ(run.err(), c.err) << c.args[0];
        EXPECT_EQ(run.out(), client::launch::help_text()) << c.args[0];
    }
}

TEST(ZarvoProgram, NoDisplayIsOneLineAndExitCodeOne) {
    Zarvo run({}, {"SDL_VIDEODRIVER=none-such", "SDL_AUDIODRIVER=dummy"});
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
        Zarvo run(args, offscreen, settings);
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.wait_until_catching(signal, 20s)) << run.err();
        std::this_thread::sleep_for(1500ms);  // frames, not just the window
        run.send(signal);
        EXPECT_EQ(run.exit_code(), 0) << strsignal(signal) << ": " << run.err();
        EXPECT_EQ(read_file(run.settings_file()), settings);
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
    Zarvo run({"--shard-bench", "5000"}, offscreen);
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

    Zarvo huge({"--shard-bench", "4294967295"}, offscreen);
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
    Zarvo run({"--shard-soak"}, offscreen);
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
