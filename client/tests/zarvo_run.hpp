#pragma once
// The real `zarvo`, started as a player or a script starts it: a folder of its own for its
// settings and its output, the caller's environment without the variables that would steer it,
// and the process killed if it is still running when the run is dropped.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace client::testing {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ZarvoRun {
  public:
    // `env` adds to (or overrides) the environment; `settings`, when given, is the settings file
    // the program finds.
    explicit ZarvoRun(std::vector<std::string> args, std::vector<std::string> env = {},
                      std::optional<std::string> settings = std::nullopt) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zarvo-run-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        dir_ = pattern;
        std::filesystem::create_directories(config() / "zarvo");
        if (settings) {
            std::ofstream(settings_file()) << *settings;
        }
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            if (!entry.starts_with("SDL_") && !entry.starts_with("XDG_CONFIG_HOME=") &&
                !entry.starts_with("ZARVO_")) {
                environment.emplace_back(entry);
            }
        }
        environment.push_back("XDG_CONFIG_HOME=" + config().string());
        environment.insert(environment.end(), env.begin(), env.end());
        args.insert(args.begin(), ZARVO_CLIENT_PATH);
        spawn(args, environment);
    }
    ~ZarvoRun() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ZarvoRun(const ZarvoRun&) = delete;
    ZarvoRun& operator=(const ZarvoRun&) = delete;

    [[nodiscard]] std::filesystem::path config() const { return dir_ / "config"; }
    [[nodiscard]] std::filesystem::path settings_file() const {
        return config() / "zarvo" / "settings.txt";
    }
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
             std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            if (catches(signal)) {
                return true;
            }
            if (poll()) {
                return false;
            }
        }
        return false;
    }
    void send(int signal) const { ::kill(pid_, signal); }

    // Whether the program has ended within `limit`.
    [[nodiscard]] bool ended(std::chrono::seconds limit) const {
        for (auto end = std::chrono::steady_clock::now() + limit; !poll();
             std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
        }
        return true;
    }
    // The exit code, or none when it did not exit normally within the limit.
    [[nodiscard]] std::optional<int> exit_code(
        std::chrono::seconds limit = std::chrono::seconds(30)) const {
        if (!ended(limit) || !WIFEXITED(*status_)) {
            return std::nullopt;
        }
        return WEXITSTATUS(*status_);
    }
    // The signal that ended the program, once it has ended by one.
    [[nodiscard]] std::optional<int> end_signal() const {
        if (!status_ || !WIFSIGNALED(*status_)) {
            return std::nullopt;
        }
        return WTERMSIG(*status_);
    }
    [[nodiscard]] std::string out() const { return read_file(dir_ / "out"); }
    [[nodiscard]] std::string err() const { return read_file(dir_ / "err"); }

  private:
    void spawn(std::vector<std::string>& args, std::vector<std::string>& environment) {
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

    // Takes the program's status once it has ended; true from then on.
    bool poll() const {
        if (!status_ && pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            }
        }
        return status_.has_value();
    }

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    mutable std::optional<int> status_;
};

}  // namespace client::testing
