/*
 * Handles entity slots and queued changes for the world. A despawned slot goes on a free list for
 * `spawn` to reuse, and its raised generation tells old handles from new. Queued `Commands` are
 * closures that run in order against the world.
 */
#include "engine/world.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

namespace engine {

namespace world_detail {

void missing_resource(const char* mangled) {
    int status = 0;
    // The demangler's buffer is never freed: the program ends on the next line.
    const char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::fprintf(stderr, "world: the resource %s is missing\n", status == 0 ? readable : mangled);
    std::fflush(stderr);
    std::abort();
}

}  // namespace world_detail

World::~World() {
    for (auto it = resource_order_.rbegin(); it != resource_order_.rend(); ++it)
        resources_[*it].value.reset();
}

Entity World::spawn() {
    std::uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        index = static_cast<std::uint32_t>(generations_.size());
        generations_.push_back(0);
        live_.push_back(false);
        spawn_orders_.push_back(0);
    }
    live_[index] = true;
    // Counted up before use, so the first spawn gets 1 and 0 can mean not alive.
    spawn_orders_[index] = ++spawns_;
    ++live_count_;
    return Entity{index, generations_[index]};
}

bool World::despawn(Entity e) {
    if (!alive(e))
        return false;
    // Components go before the slot is freed, or the next entity there would inherit them.
    for (auto& p : pools_)
        if (p)
            p->erase(e.index);
    live_[e.index] = false;
    ++generations_[e.index];  // old handles to this slot stop being alive
    free_.push_back(e.index);
    --live_count_;
    return true;
}

void World::apply_commands() {
    // Commands may queue more commands; apply until the queue stays empty.
    while (!commands_.empty()) {
        // Moved out first: a change may queue others, and growing the vector being walked would
        // invalidate the loop.
        Commands batch = std::move(commands_);
        commands_ = Commands{};
        batch.apply(*this);
    }
}

void Commands::spawn_with(std::function<void(World&, Entity)> build) {
    queue_.push_back([build = std::move(build)](World& w) { build(w, w.spawn()); });
}

void Commands::despawn(Entity e) {
    queue_.push_back([e](World& w) { w.despawn(e); });
}

void Commands::apply(World& world) {
    for (auto& change : queue_)
        change(world);
    queue_.clear();
}

}  // namespace engine
