/*
 * Keeps named series of measurements and feeds them from two sources: the frame delta, and the
 * passes bracketed by PassTimer. CPU times are known when a pass ends, while GPU timestamps arrive
 * later, so `end` queues them and `collect` files whatever has come in, once per frame in the last
 * stage. The timer needs a current GL context from its construction on.
 */
#include "engine/diagnostics.hpp"

#include <epoxy/gl.h>

#include <algorithm>

#include "engine/app.hpp"
#include "engine/gl.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"

namespace engine {

// Keeps the newest values, at least one even if `max_history` is 0. The first value seeds the
// average and later ones pull it by a share of the difference: 10 followed by 20 with smoothing
// 0.5 gives 15.
void Diagnostic::add(double value) {
    history.push_back(value);
    while (history.size() > std::max<std::size_t>(max_history, 1))
        history.pop_front();
    smoothed = smoothed ? *smoothed + (value - *smoothed) * smoothing : value;
}

const Diagnostic* Diagnostics::find(std::string_view path) const {
    for (const Diagnostic& d : list)
        if (d.path == path)
            return &d;
    return nullptr;
}

// Finds the series or creates it. An existing series keeps its own history length and smoothing;
// the arguments count only on creation.
Diagnostic& Diagnostics::series(std::string_view path, std::size_t max_history, double smoothing) {
    for (Diagnostic& d : list)
        if (d.path == path)
            return d;
    list.push_back(Diagnostic{std::string(path), max_history, smoothing, {}, std::nullopt});
    return list.back();
}

// Timestamp pairs: a pair per bracketed pass, read when both have arrived. Queries are owned
// handles recycled through a free list; a pass still unread after many frames is dropped so that
// a context that never answers cannot grow the list without bound.
struct PassTimer::State {
    struct Open {
        std::string pass;
        gl::Query start;
        std::chrono::steady_clock::time_point cpu_start;
    };
    struct Pending {
        std::string pass;
        gl::Query start;
        gl::Query stop;
        // How many times `collect` has found this pair without a result.
        int age = 0;
    };
    std::vector<Open> open;
    std::vector<Pending> pending;
    std::vector<gl::Query> free;
    std::vector<std::pair<std::string, double>> cpu_times;
    bool gpu = false;

    // Takes a recycled query if there is one and creates one otherwise, so the number of queries
    // settles at the most ever in flight.
    gl::Query query() {
        if (!free.empty()) {
            gl::Query q = std::move(free.back());
            free.pop_back();
            return q;
        }
        return gl::make_query(GL_TIMESTAMP);
    }
};

// A counter of zero bits means the driver has no usable timestamps; passes are then timed on the
// CPU alone.
PassTimer::PassTimer() : state_(std::make_unique<State>()) {
    GLint bits = 0;
    glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
    state_->gpu = bits > 0;
}

PassTimer::~PassTimer() = default;
PassTimer::PassTimer(PassTimer&&) noexcept = default;
PassTimer& PassTimer::operator=(PassTimer&&) noexcept = default;

bool PassTimer::gpu_timestamps() const {
    // `state_` is null once the timer has been moved from.
    return state_ && state_->gpu;
}

// Passes may nest: open ones form a stack, and `end` closes the one begun last. After begin A,
// begin B, the first `end` belongs to B.
void PassTimer::begin(std::string_view pass) {
    State::Open open{std::string(pass), {}, std::chrono::steady_clock::now()};
    if (state_->gpu) {
        open.start = state_->query();
        glQueryCounter(open.start.name(), GL_TIMESTAMP);
    }
    state_->open.push_back(std::move(open));
}

void PassTimer::end() {
    // An `end` without a matching `begin` does nothing.
    if (state_->open.empty())
        return;
    State::Open open = std::move(state_->open.back());
    state_->open.pop_back();
    const double cpu_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - open.cpu_start)
            .count();
    state_->cpu_times.emplace_back(open.pass, cpu_ms);
    if (state_->gpu) {
        gl::Query stop = state_->query();
        glQueryCounter(stop.name(), GL_TIMESTAMP);
        state_->pending.push_back(
            {std::move(open.pass), std::move(open.start), std::move(stop), 0});
    }
}

void PassTimer::collect(Diagnostics& diagnostics) {
    for (const auto& [pass, ms] : state_->cpu_times)
        diagnostics.add("render/" + pass + "/elapsed_cpu", ms);
    state_->cpu_times.clear();
    constexpr int give_up_after = 16;  // frames
    std::vector<State::Pending> still;
    for (State::Pending& p : state_->pending) {
        GLint ready = 0;
        // Only the stop is asked for, as it was issued after the start and so the start's result
        // is there too. Reading a result that is not ready would make the CPU wait for the GPU.
        glGetQueryObjectiv(p.stop.name(), GL_QUERY_RESULT_AVAILABLE, &ready);
        if (ready) {
            GLuint64 t0 = 0, t1 = 0;
            glGetQueryObjectui64v(p.start.name(), GL_QUERY_RESULT, &t0);
            glGetQueryObjectui64v(p.stop.name(), GL_QUERY_RESULT, &t1);
            // A stop before its start is no time at all (a counter that wrapped, a driver
            // that stamps out of order): it is left out rather than filed as zero.
            if (t1 >= t0) {
                // Timestamps are in nanoseconds: a difference of 2,500,000 is filed as 2.5 ms.
                diagnostics.add("render/" + p.pass + "/elapsed_gpu",
                                static_cast<double>(t1 - t0) / 1.0e6);
            }
        }
        // The age rises only while the result is missing, so a pair is given up at the 17th
        // fruitless call. Either way both queries go back to the free list.
        if (ready || ++p.age > give_up_after) {
            state_->free.push_back(std::move(p.start));
            state_->free.push_back(std::move(p.stop));
        } else {
            still.push_back(std::move(p));
        }
    }
    state_->pending = std::move(still);
}

namespace diagnostics {

void install(App& app, std::size_t history, double smoothing) {
    World& w = app.world();
    Diagnostics& d = w.insert_resource_if_absent(Diagnostics{});
    // Creating both series here fixes their history length and smoothing before the first value
    // arrives.
    d.series("frame_time", history, smoothing);
    d.series("fps", history, smoothing);
    w.insert_resource_if_absent(DebugLines{});
    app.add_system(Stage::update, frame_time_name, [](World& world) {
        const Time* time = world.try_resource<Time>();
        // The first frame has no delta; a zero delta has no rate.
        if (!time || !(time->real_delta > 0.0f))
            return;
        Diagnostics& diag = world.resource_mut<Diagnostics>();
        const double seconds = static_cast<double>(time->real_delta);
        diag.add("frame_time", seconds * 1000.0);
        diag.add("fps", 1.0 / seconds);
    });
    // Clearing in the first stage lets lines added during a frame last until the next one begins.
    app.add_system(Stage::first, clear_debug_lines_name,
                   [](World& world) { world.resource_mut<DebugLines>().lines.clear(); });
}

void install_render(App& app) {
    World& w = app.world();
    // A second call must not register the collecting system again.
    if (w.has_resource<PassTimer>())
        return;
    w.insert_resource_if_absent(Diagnostics{});
    w.insert_resource(PassTimer{});
    app.add_system(Stage::last, collect_render_name, [](World& world) {
        world.resource_mut<PassTimer>().collect(world.resource_mut<Diagnostics>());
    });
}

void line(World& world, glm::vec3 from, glm::vec3 to, glm::vec4 srgba) {
    // Creates the list on demand, so lines can be added before `install` has run.
    world.insert_resource_if_absent(DebugLines{}).lines.push_back({from, to, srgba});
}

}  // namespace diagnostics

}  // namespace engine
