#pragma once
// Messages: values one system sends and others read in the same or the next frame.
//
// Each reader keeps its own cursor (per-system local state), so every reader sees every message
// once, whichever side of the sender it runs on. A message lives for two frames, then it is
// dropped; a reader that skips more than a frame misses the older ones.

#include <cstdint>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/app.hpp"
#include "engine/world.hpp"

namespace engine {

template <typename T>
struct Messages {
    std::vector<T> items;
    std::uint64_t first_seq = 0;   // sequence number of items[0]
    std::size_t previous_end = 0;  // items sent before the last rotation

    [[nodiscard]] std::uint64_t end_seq() const { return first_seq + items.size(); }
};

namespace messages {

template <typename T>
struct Cursor {
    std::uint64_t next = 0;
};

// Drops the messages of the frame before the last one.
template <typename T>
void rotate(Messages<T>& m) {
    m.items.erase(m.items.begin(), m.items.begin() + static_cast<std::ptrdiff_t>(m.previous_end));
    m.first_seq += m.previous_end;
    m.previous_end = m.items.size();
}

// Inserts `Messages<T>` and rotates it at the start of every frame.
template <typename T>
void add(App& app) {
    app.world().insert_resource_if_absent(Messages<T>{});
    const std::string name = std::string("messages::rotate ") + typeid(T).name();
    if (!app.has_system(Stage::first, name))
        app.add_system(Stage::first, name, [](World& w) { rotate(w.resource_mut<Messages<T>>()); });
}

// Outside an app (tests) the resource is made on first send.
template <typename T>
void send(World& world, T message) {
    world.insert_resource_if_absent(Messages<T>{}).items.push_back(std::move(message));
}

// The messages the running system has not read yet, oldest first.
template <typename T>
[[nodiscard]] std::span<const T> read(World& world) {
    const Messages<T>* m = world.try_resource<Messages<T>>();
    Cursor<T>& cursor = world.local<Cursor<T>>();
    if (!m)
        return {};
    const std::uint64_t from = cursor.next < m->first_seq ? m->first_seq : cursor.next;
    cursor.next = m->end_seq();
    return std::span<const T>(m->items).subspan(static_cast<std::size_t>(from - m->first_seq));
}

}  // namespace messages

}  // namespace engine
