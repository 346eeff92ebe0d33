#pragma once
// The entity-component store: entities with components, resources by type, queries, change
// ticks, deferred commands and per-system local state.
//
// Components and resources are plain structs. Each component type lives in its own sparse set
// (a dense array of values beside a sparse index by entity), so a query walks the smallest
// required set and probes the others in constant time.
//
// Change detection counts in ticks: every system run takes the next tick, and a resource
// remembers the tick of its last insertion or mutable access; a component remembers the tick it
// was added. A system sees a change when that tick is later than its own previous run.
//
// Structure changes (spawn with components, insert, remove, despawn) made while a query is being
// walked must go through `commands()`: the app applies a system's commands as soon as the system
// returns, so the systems ordered after it see them.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace engine {

// Names one entity. The generation tells a live entity from a despawned one that reused its slot.
struct Entity {
    std::uint32_t index = UINT32_MAX;
    std::uint32_t generation = 0;

    friend bool operator==(Entity, Entity) = default;
    friend auto operator<=>(Entity, Entity) = default;
};

inline constexpr Entity no_entity{};

using Tick = std::uint64_t;

class World;

namespace world_detail {

// A dense small number per type, handed out on first use. Atomic: two threads may each name a
// type for the first time (a loader thread and the main one), and each must get its own number.
inline std::uint32_t next_type_id() {
    static std::atomic<std::uint32_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

template <typename T>
std::uint32_t bare_type_id() {
    static const std::uint32_t id = next_type_id();
    return id;
}

// `const T` and `volatile T` name the same slot as `T`: a read-only query or lookup must find
// what was stored mutable.
template <typename T>
std::uint32_t type_id() {
    return bare_type_id<std::remove_cv_t<T>>();
}

// Ends the program with a line naming the missing resource's type (`mangled` as typeid gives
// it). A missing resource is a programmer's mistake, and every build must say which one
// instead of reading through a null pointer.
[[noreturn]] void missing_resource(const char* mangled);

// Type-erased face of a component set, so that despawning can drop every component of an entity.
class AnyPool {
  public:
    virtual ~AnyPool() = default;
    virtual void erase(std::uint32_t index) = 0;

    // Not virtual: queries probe it once per entity and filter.
    [[nodiscard]] bool contains(std::uint32_t index) const { return slot_of(index) != absent_slot; }
    [[nodiscard]] std::uint32_t slot_of(std::uint32_t index) const {
        return index < sparse_.size() ? sparse_[index] : absent_slot;
    }

  protected:
    static constexpr std::uint32_t absent_slot = UINT32_MAX;
    std::vector<std::uint32_t> sparse_;  // entity index -> slot in the dense arrays
};

inline constexpr std::uint32_t absent = UINT32_MAX;

template <typename T>
class Pool final : public AnyPool {
  public:
    [[nodiscard]] T* find(std::uint32_t index) {
        return contains(index) ? &values_[sparse_[index]] : nullptr;
    }

    // Inserting over an existing value replaces it and keeps its added tick.
    T& put(Entity e, T value, Tick now) {
        if (T* old = find(e.index)) {
            *old = std::move(value);
            return *old;
        }
        if (sparse_.size() <= e.index)
            sparse_.resize(e.index + 1, absent);
        sparse_[e.index] = static_cast<std::uint32_t>(values_.size());
        values_.push_back(std::move(value));
        entities_.push_back(e);
        added_.push_back(now);
        return values_.back();
    }

    void erase(std::uint32_t index) override {
        if (!contains(index))
            return;
        const std::uint32_t slot = sparse_[index];
        const std::uint32_t last = static_cast<std::uint32_t>(values_.size() - 1);
        if (slot != last) {
            values_[slot] = std::move(values_[last]);
            entities_[slot] = entities_[last];
            added_[slot] = added_[last];
            sparse_[entities_[slot].index] = slot;
        }
        values_.pop_back();
        entities_.pop_back();
        added_.pop_back();
        sparse_[index] = absent;
    }

    [[nodiscard]] std::size_t size() const { return values_.size(); }
    [[nodiscard]] const std::vector<Entity>& entities() const { return entities_; }
    [[nodiscard]] T& value_at(std::size_t slot) { return values_[slot]; }
    [[nodiscard]] Tick added_at(std::uint32_t index) const { return added_[sparse_[index]]; }

  private:
    std::vector<T> values_;
    std::vector<Entity> entities_;
    std::vector<Tick> added_;
};

struct AnyBox {
    std::uint32_t type = UINT32_MAX;
    std::shared_ptr<void> value;  // shared_ptr<void> keeps the right deleter for any type
    Tick changed = 0;
};

template <typename T>
using Bare = std::remove_const_t<T>;

template <typename T>
using Ref = std::conditional_t<std::is_const_v<T>, const Bare<T>&, Bare<T>&>;

}  // namespace world_detail

// What the app keeps per system between runs: its last run tick and its local values.
struct SystemState {
    Tick last_run = 0;
    std::vector<world_detail::AnyBox> locals;
};

// Structure changes recorded now and applied later, in the order they were recorded.
class Commands {
  public:
    void spawn_with(std::function<void(World&, Entity)> build);
    template <typename T>
    void insert(Entity e, T component);
    template <typename T>
    void remove(Entity e);
    void despawn(Entity e);
    // Any other change, run against the world when the commands are applied.
    void push(std::function<void(World&)> change) { queue_.push_back(std::move(change)); }

    [[nodiscard]] bool empty() const { return queue_.empty(); }
    void apply(World& world);

  private:
    std::vector<std::function<void(World&)>> queue_;
};

template <typename... Cs>
class Query;

class World {
  public:
    World() = default;
    // Resources go in the reverse order of their insertion, so one that uses another inserted
    // before it (GL objects and the context they live in) is dropped first.
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // ---- entities and components ----
    Entity spawn();
    template <typename... Cs>
    Entity spawn_with(Cs... components) {
        const Entity e = spawn();
        (insert(e, std::move(components)), ...);
        return e;
    }
    // Drops the entity and all its components; false when it was not alive.
    bool despawn(Entity e);
    [[nodiscard]] bool alive(Entity e) const {
        return e.index < generations_.size() && generations_[e.index] == e.generation &&
               live_[e.index];
    }
    [[nodiscard]] std::size_t entity_count() const { return live_count_; }
    // Where `e` falls among all spawns of this world: a later spawn has a larger number, whatever
    // slot it reuses (entities themselves compare by slot). 0 when `e` is not alive.
    [[nodiscard]] std::uint64_t spawn_order(Entity e) const {
        return alive(e) ? spawn_orders_[e.index] : 0;
    }

    // Adds or replaces; ignored for an entity that is not alive.
    template <typename T>
    void insert(Entity e, T component) {
        if (!alive(e))
            return;
        pool<T>().put(e, std::move(component), tick_);
    }
    template <typename T>
    void remove(Entity e) {
        if (auto* p = find_pool<T>(); p && alive(e))
            p->erase(e.index);
    }
    // Null when the entity is not alive or has no such component.
    template <typename T>
    [[nodiscard]] T* get(Entity e) {
        auto* p = find_pool<T>();
        return p && alive(e) ? p->find(e.index) : nullptr;
    }
    template <typename T>
    [[nodiscard]] const T* get(Entity e) const {
        return const_cast<World*>(this)->get<T>(e);
    }
    template <typename T>
    [[nodiscard]] bool has(Entity e) const {
        return get<T>(e) != nullptr;
    }
    // The component was added after the running system last ran.
    template <typename T>
    [[nodiscard]] bool added(Entity e) const {
        auto* p = const_cast<World*>(this)->find_pool<T>();
        return p && alive(e) && p->contains(e.index) && p->added_at(e.index) > last_run();
    }

    // Walks every entity that has all of Cs (a `const` type is read-only access), e.g.
    // `for (auto [e, root, tf] : world.query<const BikeRoot, Transform>())`.
    template <typename... Cs>
    [[nodiscard]] Query<Cs...> query();

    // ---- resources ----
    template <typename T>
    T& insert_resource(T value) {
        const std::uint32_t id = world_detail::type_id<T>();
        world_detail::AnyBox& box = resource_box(id);
        if (!box.value)
            resource_order_.push_back(id);
        box.value = std::make_shared<T>(std::move(value));
        box.type = id;
        box.changed = tick_;
        return *static_cast<T*>(box.value.get());
    }
    template <typename T>
    T& insert_resource_if_absent(T value) {
        if (T* r = try_resource_mut<T>())
            return *r;
        return insert_resource(std::move(value));
    }
    template <typename T>
    void remove_resource() {
        const std::uint32_t id = world_detail::type_id<T>();
        resource_box(id).value.reset();
        std::erase(resource_order_, id);
    }
    template <typename T>
    [[nodiscard]] bool has_resource() const {
        return try_resource<T>() != nullptr;
    }
    // Read access: never counts as a change. Null when absent.
    template <typename T>
    [[nodiscard]] const T* try_resource() const {
        const std::uint32_t id = world_detail::type_id<T>();
        return id < resources_.size() ? static_cast<const T*>(resources_[id].value.get()) : nullptr;
    }
    // Write access: counts as a change for the systems that run after. Null when absent.
    template <typename T>
    [[nodiscard]] T* try_resource_mut() {
        const std::uint32_t id = world_detail::type_id<T>();
        if (id >= resources_.size() || !resources_[id].value)
            return nullptr;
        resources_[id].changed = tick_;
        return static_cast<T*>(resources_[id].value.get());
    }
    // The resource must exist: a missing one ends the program with a line that names its type.
    template <typename T>
    [[nodiscard]] const T& resource() const {
        const T* r = try_resource<T>();
        if (!r)
            world_detail::missing_resource(typeid(T).name());
        return *r;
    }
    template <typename T>
    [[nodiscard]] T& resource_mut() {
        T* r = try_resource_mut<T>();
        if (!r)
            world_detail::missing_resource(typeid(T).name());
        return *r;
    }
    // Inserted or written since the running system last ran (its first run sees every resource
    // as changed). False when absent.
    template <typename T>
    [[nodiscard]] bool changed() const {
        const std::uint32_t id = world_detail::type_id<T>();
        return id < resources_.size() && resources_[id].value &&
               resources_[id].changed > last_run();
    }

    // ---- systems' view ----
    // Values private to the running system that persist between its runs, made by default
    // construction on first use. Outside a system they belong to the world itself.
    template <typename T>
    [[nodiscard]] T& local() {
        SystemState& s = current_ ? *current_ : own_state_;
        const std::uint32_t id = world_detail::type_id<T>();
        for (auto& box : s.locals)
            if (box.type == id)
                return *static_cast<T*>(box.value.get());
        s.locals.push_back({id, std::make_shared<T>(), 0});
        return *static_cast<T*>(s.locals.back().value.get());
    }
    [[nodiscard]] Commands& commands() { return commands_; }
    void apply_commands();

    [[nodiscard]] Tick tick() const { return tick_; }
    [[nodiscard]] Tick last_run() const {
        return current_ ? current_->last_run : own_state_.last_run;
    }

    // Runs `system` as one system run: a new tick, its own state, then its commands applied.
    template <typename F>
    void run_system(SystemState& state, F&& system) {
        SystemState* outer = current_;
        current_ = &state;
        ++tick_;
        system(*this);
        state.last_run = tick_;
        // Whatever changes next (its commands, code between systems) is later than this run.
        ++tick_;
        current_ = outer;
        if (!commands_.empty())
            apply_commands();
    }

  private:
    template <typename... Cs>
    friend class Query;

    template <typename T>
    world_detail::Pool<std::remove_cv_t<T>>& pool() {
        using Stored = world_detail::Pool<std::remove_cv_t<T>>;
        const std::uint32_t id = world_detail::type_id<T>();
        if (pools_.size() <= id)
            pools_.resize(id + 1);
        if (!pools_[id])
            pools_[id] = std::make_unique<Stored>();
        return static_cast<Stored&>(*pools_[id]);
    }
    // `get<const T>` and a query's `const T` reach the set of `T`.
    template <typename T>
    world_detail::Pool<std::remove_cv_t<T>>* find_pool() {
        using Stored = world_detail::Pool<std::remove_cv_t<T>>;
        const std::uint32_t id = world_detail::type_id<T>();
        return id < pools_.size() ? static_cast<Stored*>(pools_[id].get()) : nullptr;
    }
    world_detail::AnyBox& resource_box(std::uint32_t id) {
        if (resources_.size() <= id)
            resources_.resize(id + 1);
        return resources_[id];
    }

    std::vector<std::unique_ptr<world_detail::AnyPool>> pools_;
    std::vector<world_detail::AnyBox> resources_;
    std::vector<std::uint32_t> resource_order_;
    std::vector<std::uint32_t> generations_;
    std::vector<bool> live_;
    std::vector<std::uint32_t> free_;
    std::vector<std::uint64_t> spawn_orders_;  // per slot, of the entity living there
    std::uint64_t spawns_ = 0;
    std::size_t live_count_ = 0;
    Commands commands_;
    SystemState* current_ = nullptr;
    SystemState own_state_;
    Tick tick_ = 1;
};

// A walk over the entities that have every component of Cs, optionally narrowed by `with<T>()`
// and `without<T>()`. The query holds pointers into the world: use it at once.
template <typename... Cs>
class Query {
  public:
    using Item = std::tuple<Entity, world_detail::Ref<Cs>...>;

    // Only entities that also have (with) or lack (without) a T.
    template <typename T>
    Query& with() & {
        filters_.push_back({world_->template find_pool<T>(), true});
        return *this;
    }
    template <typename T>
    Query with() && {
        filters_.push_back({world_->template find_pool<T>(), true});
        return std::move(*this);
    }
    template <typename T>
    Query& without() & {
        filters_.push_back({world_->template find_pool<T>(), false});
        return *this;
    }
    template <typename T>
    Query without() && {
        filters_.push_back({world_->template find_pool<T>(), false});
        return std::move(*this);
    }

    class Iterator {
      public:
        Iterator(Query* q, std::size_t slot) : q_(q), slot_(slot) { skip(); }
        Item operator*() const {
            return q_->item((*q_->drive_)[slot_], slots_, std::index_sequence_for<Cs...>{});
        }
        Iterator& operator++() {
            ++slot_;
            skip();
            return *this;
        }
        bool operator!=(const Iterator& o) const { return slot_ != o.slot_; }

      private:
        void skip() {
            const std::size_t end = q_->end_slot();
            while (slot_ < end && !q_->matches((*q_->drive_)[slot_], slots_))
                ++slot_;
        }
        Query* q_;
        std::size_t slot_;
        std::array<std::uint32_t, sizeof...(Cs)> slots_{};  // of the current entity, per component
    };

    Iterator begin() { return Iterator(this, 0); }
    Iterator end() { return Iterator(this, end_slot()); }

    // The only matching entity's item, or nothing when there are none or several.
    std::optional<Item> single() {
        std::optional<Item> found;
        for (Item it : *this) {
            if (found)
                return std::nullopt;
            found.emplace(it);
        }
        return found;
    }
    [[nodiscard]] std::size_t count() {
        std::size_t n = 0;
        for (auto it = begin(); it != end(); ++it)
            ++n;
        return n;
    }

  private:
    friend class World;

    struct Filter {
        world_detail::AnyPool* pool;
        bool required;
    };

    explicit Query(World& w)
        : world_(&w), pools_{w.template find_pool<world_detail::Bare<Cs>>()...} {
        std::size_t best = SIZE_MAX;
        std::apply(
            [&](auto*... p) {
                (
                    [&] {
                        if (!p) {
                            empty_ = true;
                        } else if (p->size() < best) {
                            best = p->size();
                            drive_ = &p->entities();
                        }
                    }(),
                    ...);
            },
            pools_);
        if (sizeof...(Cs) == 0)
            empty_ = true;  // a query names at least one component
    }

    [[nodiscard]] std::size_t end_slot() const { return empty_ || !drive_ ? 0 : drive_->size(); }

    [[nodiscard]] bool matches(Entity e, std::array<std::uint32_t, sizeof...(Cs)>& slots) const {
        bool all = true;
        std::size_t i = 0;
        std::apply(
            [&](auto*... p) {
                ((all = all && (slots[i++] = p->slot_of(e.index)) != world_detail::absent), ...);
            },
            pools_);
        if (!all)
            return false;
        for (const Filter& f : filters_) {
            const bool has = f.pool && f.pool->contains(e.index);
            if (has != f.required)
                return false;
        }
        return true;
    }

    template <std::size_t... I>
    Item item(Entity e, const std::array<std::uint32_t, sizeof...(Cs)>& slots,
              std::index_sequence<I...>) const {
        return Item(e, std::get<I>(pools_)->value_at(slots[I])...);
    }

    World* world_;
    std::tuple<world_detail::Pool<world_detail::Bare<Cs>>*...> pools_;
    std::vector<Filter> filters_;
    // The smallest required set drives the walk; the others are probed.
    const std::vector<Entity>* drive_ = nullptr;
    bool empty_ = false;
};

template <typename... Cs>
Query<Cs...> World::query() {
    return Query<Cs...>(*this);
}

template <typename T>
void Commands::insert(Entity e, T component) {
    queue_.push_back(
        [e, c = std::move(component)](World& w) mutable { w.insert(e, std::move(c)); });
}

template <typename T>
void Commands::remove(Entity e) {
    queue_.push_back([e](World& w) { w.template remove<T>(e); });
}

}  // namespace engine
