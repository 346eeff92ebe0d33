/*
 * Collects named systems per stage, turns their before/after rules into a run order, and drives
 * frames until an exit code appears in the world. Registration only appends to a stage and marks
 * it dirty; names are first checked in build, which resolves the dirty stages into indexes that
 * run_stage follows. update calls build before running anything, so systems added between frames
 * are picked up. Errors meet in failure_, which run prints before returning 1.
 */
#include "engine/app.hpp"

#include <algorithm>
#include <cstdio>
#include <queue>

namespace engine {

namespace {

// Indexed by the numeric value of Stage, so the names must stay in the order of its enumerators.
constexpr std::array<std::string_view, stage_count> stage_names{
    "startup", "first", "pre_update", "update", "post_update", "extract", "render", "last"};

// Follows the rules among the systems left unordered by Kahn's walk to one cycle, for the message.
std::string describe_cycle(const std::vector<std::vector<std::size_t>>& next,
                           const std::vector<std::size_t>& pending_in,
                           const std::vector<std::string>& names) {
    // Needs at least one node with a count above zero, or this search runs off the end. build
    // calls it only when the walk left systems over, which guarantees one.
    std::size_t start = 0;
    while (pending_in[start] == 0)
        ++start;
    // Walking forward along edges inside the leftover set must revisit a node: every leftover
    // node has a leftover predecessor, so walk predecessors instead and reverse.
    std::vector<std::vector<std::size_t>> prev(names.size());
    // Edges from systems already placed are left out, so following prev can't leave the leftover
    // set.
    for (std::size_t a = 0; a < next.size(); ++a)
        for (std::size_t b : next[a])
            if (pending_in[a] > 0 && pending_in[b] > 0)
                prev[b].push_back(a);
    std::vector<std::size_t> path;
    std::vector<std::size_t> seen_at(names.size(), SIZE_MAX);
    std::size_t node = start;
    // Each step goes to a predecessor until a node repeats. The nodes before its first visit only
    // led into the cycle and are not part of it.
    while (seen_at[node] == SIZE_MAX) {
        seen_at[node] = path.size();
        path.push_back(node);
        node = prev[node].front();
    }
    // Reading the path backwards restores running order, and stopping seen_at[node] short of the
    // end drops the lead-in. With path 3, 1, 2 and a return to 1, seen_at is 1, so the cycle is 2,
    // 1; the rotation makes it 1, 2 and the text names 1 -> 2 -> 1.
    std::vector<std::size_t> cycle(path.rbegin(),
                                   path.rend() - static_cast<std::ptrdiff_t>(seen_at[node]));
    // Start at the earliest registered system, so the message reads the same on every run.
    std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end()), cycle.end());
    std::string text;
    for (std::size_t i : cycle)
        text += names[i] + " -> ";
    return text + names[cycle.front()];
}

}  // namespace

std::string_view stage_name(Stage stage) {
    return stage_names[static_cast<std::size_t>(stage)];
}

// Relies on the Linux /proc link. The error_code overload reports a failed lookup without
// throwing, and the caller then gets no folder.
std::optional<std::filesystem::path> app::executable_folder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) {
        return std::nullopt;
    }
    return self.parent_path();
}

// The code is written only while none is set, so a second request changes nothing. The stages left
// in the current frame still run, because the loop looks at the code between frames.
void app::request_exit(World& world, int code) {
    AppExit& exit = world.insert_resource_if_absent(AppExit{});
    if (!exit.code)
        exit.code = code;
}

// For a chain a, b, c, after("x") adds the rule x before a, while before("y") adds c before y. The
// links inside the chain hold the rest in place.
Ordering& Ordering::after(std::string_view other) {
    app_->order(stage_, other, first_);
    return *this;
}

Ordering& Ordering::before(std::string_view other) {
    app_->order(stage_, last_, other);
    return *this;
}

App::App() {
    world_.insert_resource(AppExit{});
}

Ordering App::add_system(Stage s, std::string name, SystemFn run) {
    StageSystems& st = stage(s);
    // The name is copied here because the returned Ordering needs it as both its first and its
    // last system.
    st.systems.push_back({name, std::move(run), {}});
    st.dirty = true;
    return Ordering(*this, s, name, name);
}

Ordering App::add_chain(Stage s, std::vector<NamedSystem> systems) {
    if (systems.empty())
        return Ordering(*this, s, "", "");
    for (std::size_t i = 0; i < systems.size(); ++i) {
        // The rule may name a system that is added a line later, since names are looked up only in
        // build. Only run is moved out of the element; its name is still read by the next turn and
        // by the return.
        if (i > 0)
            order(s, systems[i - 1].name, systems[i].name);
        add_system(s, systems[i].name, std::move(systems[i].run));
    }
    return Ordering(*this, s, systems.front().name, systems.back().name);
}

void App::order(Stage s, std::string_view first, std::string_view then) {
    stage(s).rules.push_back({std::string(first), std::string(then)});
    stage(s).dirty = true;
}

bool App::has_system(Stage s, std::string_view name) const {
    for (const System& sys : stage(s).systems)
        if (sys.name == name)
            return true;
    return false;
}

// A later failure does not replace the first one.
void App::fail(std::string message) {
    if (!failure_)
        failure_ = std::move(message);
}

// A returned message leaves that stage dirty, so the next call checks it again and reports it
// again. Stages resolved earlier in the loop keep their new order.
std::optional<std::string> App::build() {
    for (std::size_t si = 0; si < stage_count; ++si) {
        StageSystems& st = stages_[si];
        if (!st.dirty)
            continue;
        const std::string_view sname = stage_names[si];
        const std::size_t n = st.systems.size();
        std::vector<std::string> names;
        names.reserve(n);
        for (const System& sys : st.systems)
            names.push_back(sys.name);

        auto index_of = [&](const std::string& name) -> std::optional<std::size_t> {
            for (std::size_t i = 0; i < n; ++i)
                if (names[i] == name)
                    return i;
            return std::nullopt;
        };
        // Names must be unique before the rules are read, because index_of stops at the first
        // match.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j)
                if (names[i] == names[j])
                    return "system '" + names[i] + "' is registered twice in stage " +
                           std::string(sname);

        std::vector<std::vector<std::size_t>> next(n);
        std::vector<std::size_t> in(n, 0);
        for (const Rule& rule : st.rules) {
            const auto a = index_of(rule.first);
            const auto b = index_of(rule.then);
            if (!a || !b) {
                const std::string& missing = a ? rule.then : rule.first;
                return "ordering '" + rule.first + "' before '" + rule.then + "' in stage " +
                       std::string(sname) + " names '" + missing + "', which is not in that stage";
            }
            if (*a == *b)
                return "system '" + rule.first + "' is ordered against itself";
            // The same rule given twice adds two edges and counts two, and the walk later takes
            // both away, so duplicates do no harm.
            next[*a].push_back(*b);
            ++in[*b];
        }

        // Kahn's walk, always taking the earliest registered ready system.
        std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
        // With A, B, C registered in that order and the rule C before A, the counts are 1, 0, 0. B
        // and C start ready, the smaller index B goes first, then C releases A, giving B, C, A.
        for (std::size_t i = 0; i < n; ++i)
            if (in[i] == 0)
                ready.push(i);
        std::vector<std::size_t> order;
        order.reserve(n);
        while (!ready.empty()) {
            const std::size_t i = ready.top();
            ready.pop();
            order.push_back(i);
            for (std::size_t j : next[i])
                if (--in[j] == 0)
                    ready.push(j);
        }
        // Systems on a cycle, or behind one, never reach a count of zero and so are missing from
        // the order. The reduced counts in `in` tell describe_cycle which ones they are.
        if (order.size() != n)
            return "the order of stage " + std::string(sname) +
                   " has a cycle: " + describe_cycle(next, in, names);
        st.order = std::move(order);
        st.dirty = false;
    }
    return std::nullopt;
}

std::vector<std::string> App::order_of(Stage s) const {
    std::vector<std::string> names;
    for (std::size_t i : stage(s).order)
        names.push_back(stage(s).systems[i].name);
    return names;
}

// The state is passed by reference from the stored system, so it stays with that system from one
// frame to the next.
void App::run_stage(Stage s) {
    StageSystems& st = stage(s);
    for (std::size_t i : st.order) {
        System& sys = st.systems[i];
        world_.run_system(sys.state, sys.run);
    }
}

bool App::update() {
    if (const auto error = build()) {
        fail(*error);
        return false;
    }
    if (!started_) {
        started_ = true;
        run_stage(Stage::startup);
    }
    // Starts at 1 because index 0 is startup, which has its own one-time call above.
    for (std::size_t si = 1; si < stage_count; ++si)
        run_stage(static_cast<Stage>(si));
    return true;
}

bool App::exit_requested() const {
    const AppExit* exit = world_.try_resource<AppExit>();
    return exit && exit->code;
}

int App::run() {
    // A failure recorded during installation skips the build, so that message is the one printed.
    if (!failure_) {
        if (const auto error = build())
            fail(*error);
    }
    if (failure_) {
        std::fprintf(stderr, "%s\n", failure_->c_str());
        return 1;
    }
    // A request made before the loop starts means no frame runs at all, not even startup.
    while (!exit_requested()) {
        if (!update()) {
            std::fprintf(stderr, "%s\n", failure_->c_str());
            return 1;
        }
    }
    // The loop ends only once the code has a value, so reading it here is valid.
    return *world_.resource<AppExit>().code;
}

}  // namespace engine
