/*
 * Filters messages by an atomic threshold, then passes each kept one, under one mutex, to the sink
 * if set, else to the error stream.
 */
#include "engine/log.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace engine::log {

namespace {

std::atomic<Level> threshold{Level::info};

// The sink is swapped rarely and called from any thread, so one mutex covers both.
std::mutex& sink_mutex() {
    // Built on first use, so other files' static initialisers can log before this file's own have
    // run.
    static std::mutex m;
    return m;
}

std::function<void(Level, std::string_view)>& sink() {
    static std::function<void(Level, std::string_view)> s;
    return s;
}

}  // namespace

void set_level(Level level) {
    threshold.store(level);
}

Level level() {
    return threshold.load();
}

void set_sink(std::function<void(Level, std::string_view)> s) {
    const std::lock_guard lock(sink_mutex());
    sink() = std::move(s);
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::debug:
            return "debug";
        case Level::info:
            return "info";
        case Level::warn:
            return "warn";
        case Level::error:
            break;
    }
    return "error";
}

void write(Level level, std::string_view message) {
    // Relies on Level running from debug up to error; a dropped message doesn't take the lock.
    if (level < threshold.load()) {
        return;
    }
    const std::lock_guard lock(sink_mutex());
    // The sink runs with the mutex held, so it must not call set_sink or log a kept message
    // itself.
    if (sink()) {
        sink()(level, message);
        return;
    }
    const std::string_view name = level_name(level);
    std::fprintf(stderr, "zarvo [%.*s] %.*s\n", static_cast<int>(name.size()), name.data(),
                 static_cast<int>(message.size()), message.data());
}

}  // namespace engine::log
