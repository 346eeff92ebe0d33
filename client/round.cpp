/*
 * Decides which bike the local player watches, writes the spectating and round-end texts, and
 * starts the next offline round. round_keys collects the input and resources and passes them to
 * keys_frame, which updates Watch in a fixed order: seat and death time first, then the watched
 * bike, then the player's own cycling. Watch carries these choices from frame to frame.
 * spectate_line follows the same selection rules as follow_index, so the two must change together
 * or the text will name another rider.
 */
#include "client/round.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <vector>

#include "client/settings.hpp"
#include "engine/input.hpp"
#include "engine/world.hpp"

namespace client::round {

namespace {

bool living(std::span<const sim::Bike> bikes, std::uint64_t i) {
    // An index past the end counts as not living, so callers may pass an index left over from a
    // larger round.
    return i < bikes.size() && bikes[i].books.alive;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // toupper is undefined for negative values, which a plain char can hold, hence the cast to
        // unsigned char first.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// Step 3 of following: the own bike while alive, else the watched one while alive, else the
// next living rider after it.
std::uint64_t fallen_follow(std::span<const sim::Bike> bikes, std::uint64_t watched,
                            std::uint64_t own, std::uint8_t teams) {
    // The span must not be empty, or size() - 1 wraps round to a huge index. Both callers check
    // for that first.
    const std::uint64_t own_slot = std::min<std::uint64_t>(own, bikes.size() - 1);
    if (living(bikes, own_slot)) {
        return own_slot;
    }
    if (living(bikes, watched)) {
        return watched;
    }
    return step_spectate(bikes, watched, own_slot, teams, +1);
}

std::string rider(const sim::Sim& sim, std::uint64_t i, const color::PlayerColor& player,
                  std::uint8_t teams, std::span<const std::uint8_t> seat_colors) {
    // An index out of range falls back to id 0, so a name can be made even with no bikes.
    const std::uint32_t id = i < sim.bikes.size() ? sim.bikes[i].id : 0;
    return std::string(color::rider_name(id, player, teams, seat_colors));
}

}  // namespace

std::uint64_t step_spectate(std::span<const sim::Bike> bikes, std::uint64_t from, std::uint64_t own,
                            std::uint8_t teams, int direction) {
    // Builds the list of living bikes, teammates before everyone else in a team game, and moves
    // one place through it. List order, not bike index, decides what comes next.
    const bool team_game = teams >= 2;
    // Teams are dealt by id modulo the team count. An own index out of range counts as team 0.
    const std::uint32_t own_team = team_game && own < bikes.size() ? bikes[own].id % teams : 0;
    std::vector<std::uint64_t> candidates;
    if (team_game) {
        for (std::uint64_t i = 0; i < bikes.size(); ++i) {
            if (bikes[i].books.alive && bikes[i].id % teams == own_team) {
                candidates.push_back(i);
            }
        }
    }
    for (std::uint64_t i = 0; i < bikes.size(); ++i) {
        if (bikes[i].books.alive && (!team_game || bikes[i].id % teams != own_team)) {
            candidates.push_back(i);
        }
    }
    // Zero also stands for "nobody alive", so the result is not proof of a living bike.
    if (candidates.empty()) {
        return 0;
    }
    // Leaving one's own wreck enters at an end of the list rather than at the nearest index, so
    // the first step forward goes to a teammate if one lives.
    if (own < bikes.size() && from == own && !bikes[own].books.alive) {
        return direction < 0 ? candidates.back() : candidates.front();
    }
    const auto at = std::find(candidates.begin(), candidates.end(), from);
    if (at != candidates.end()) {
        const auto count = static_cast<std::ptrdiff_t>(candidates.size());
        const std::ptrdiff_t k = at - candidates.begin();
        const std::ptrdiff_t step = direction < 0 ? -1 : 1;
        // The remainder of a negative number is negative in C++, so count is added before the
        // second modulo. From k = 0 backwards with three candidates: -1 % 3 is -1, plus 3 is 2,
        // the last one.
        return candidates[static_cast<std::size_t>(((k + step) % count + count) % count)];
    }
    // The watched bike is no longer a candidate, for instance because it just died. The search
    // takes the first higher index in list order: with candidates 5, 0, 4 and from = 3 it picks 5,
    // the teammate, not 4.
    if (direction >= 0) {
        const auto next = std::find_if(candidates.begin(), candidates.end(),
                                       [from](std::uint64_t c) { return c > from; });
        return next != candidates.end() ? *next : candidates.front();
    }
    // Walking the list in reverse mirrors the forward case; with no lower index it wraps to the
    // last candidate.
    const auto previous = std::find_if(candidates.rbegin(), candidates.rend(),
                                       [from](std::uint64_t c) { return c < from; });
    return previous != candidates.rend() ? *previous : candidates.back();
}

std::uint64_t follow_index(const sim::Sim& sim, std::uint64_t watched, std::uint64_t own,
                           bool observing, std::uint64_t spectate_from, std::uint8_t teams) {
    const std::span<const sim::Bike> bikes = sim.bikes;
    const std::uint64_t n = bikes.size();
    // Outside elimination a seated player stays on their own slot, alive or not.
    if (!sim.elimination && !observing) {
        return n == 0 ? 0 : std::min(own, n - 1);
    }
    if (observing) {
        if (n == 0) {
            return 0;
        }
        // The watched bike is kept while it lives, so an observer's choice lasts until that rider
        // falls.
        return living(bikes, watched) ? watched : step_spectate(bikes, watched, own, teams, +1);
    }
    // The view stays on the player's own fallen bike until the delay has passed. Zero means no
    // delay is pending.
    if (own < n && spectate_from != 0 && sim.tick < spectate_from) {
        return own;
    }
    if (n == 0) {
        return step_spectate(bikes, watched, 0, teams, +1);
    }
    return fallen_follow(bikes, watched, own, teams);
}

std::optional<std::string> spectate_line(const sim::Sim& sim, std::uint64_t watched,
                                         std::uint64_t own, const color::PlayerColor& player,
                                         std::uint8_t teams,
                                         std::span<const std::uint8_t> seat_colors, bool observing,
                                         std::uint64_t spectate_from) {
    if (!sim.elimination || sim.round_over()) {
        return std::nullopt;
    }
    const std::span<const sim::Bike> bikes = sim.bikes;
    if (observing) {
        std::uint64_t i = 0;
        if (!bikes.empty()) {
            i = living(bikes, watched) ? watched : step_spectate(bikes, watched, own, teams, +1);
        }
        return "observing " + rider(sim, i, player, teams, seat_colors) +
               " - you ride next round    A/D cycles";
    }
    // During the delay the view has not moved on yet, so no line is shown.
    if (spectate_from != 0 && sim.tick < spectate_from) {
        return std::nullopt;
    }
    if (bikes.empty()) {
        return std::nullopt;
    }
    const std::uint64_t i = fallen_follow(bikes, watched, own, teams);
    // A living player is following themselves and needs no line.
    if (i == own && living(bikes, own)) {
        return std::nullopt;
    }
    return "spectating " + rider(sim, i, player, teams, seat_colors) + "    A/D cycles";
}

std::string winner_headline(const sim::Sim& sim, const color::PlayerColor& player,
                            std::uint8_t teams, std::span<const std::uint8_t> seat_colors) {
    const std::optional<std::uint32_t> winner = sim.winner();
    if (!winner) {
        return "DRAW";
    }
    if (teams >= 2) {
        // The winner is taken as a rider id and reduced to a team: id 5 with two teams is team 1.
        // The mask keeps the colour index within 0 to 3 for larger team counts.
        return upper(color::team_colors[(*winner % teams) & 3].name) + " TEAM WINS";
    }
    return upper(color::rider_name(*winner, player, teams, seat_colors)) + " WINS";
}

std::optional<std::string> round_banner(const sim::Sim& sim, const color::PlayerColor& player,
                                        std::uint8_t teams,
                                        std::span<const std::uint8_t> seat_colors) {
    if (!sim.round_over()) {
        return std::nullopt;
    }
    std::uint64_t remaining = 0;
    if (sim.round_over_at) {
        const std::uint64_t next = *sim.round_over_at + next_round_delay;
        // The values are unsigned, so a deadline already passed must be caught before subtracting.
        remaining = next > sim.tick ? next - sim.tick : 0;
    }
    // Rounds up at 60 ticks to the second: 61 ticks left shows 2, 60 shows 1, and 0 appears only
    // once the time is up.
    const std::uint64_t seconds = (remaining + 59) / 60;
    return "ROUND OVER\n" + winner_headline(sim, player, teams, seat_colors) + "\nnext round in " +
           std::to_string(seconds);
}

KeysResult keys_frame(sim_driver::ClientSim& cs, NetPlay& play, Watch& watch, SpectateKeys keys,
                      std::string_view name, std::uint8_t color, SeedSource seed) {
    const sim::Sim& sim = cs.sim;
    const std::uint64_t n = sim.bikes.size();
    // Offline the local rider is always slot 0, whatever seat the idle role was made with: only
    // a networked match leaves a player without a seat.
    watch.observing = !play.idle() && play.local_seat == sim::no_seat;
    // Without a valid seat, own keeps its previous value.
    if (!watch.observing && play.local_seat < n) {
        watch.own = play.local_seat;
    }
    if (watch.own < n) {
        const sim::Bike& bike = sim.bikes[watch.own];
        // Being alive clears the delay. After a death it is set once, because the zero test blocks
        // later frames from setting it again.
        if (bike.books.alive) {
            watch.spectate_from = 0;
        } else if (watch.spectate_from == 0 && bike.books.died_at) {
            const std::uint64_t death = *bike.books.died_at;
            constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
            // The comparison comes before the addition, so a very late death tick saturates
            // instead of wrapping to a small one that would end the delay at once.
            watch.spectate_from = death > most - spectate_delay ? most : death + spectate_delay;
        }
    }
    watch.watched = follow_index(sim, watch.watched, watch.own, watch.observing,
                                 watch.spectate_from, play.teams);

    // Only an idle, offline session restarts itself here. The seed is drawn only when a round
    // really starts, and the early return matters because n still holds the old round's bike
    // count.
    if (play.idle() && sim.round_over_at && sim.tick >= *sim.round_over_at + next_round_delay) {
        sim_driver::start_instant_round_seeded(cs, play, name, color, seed());
        watch.watched = 0;
        watch.own = 0;
        return KeysResult::next_round;
    }

    const bool spectating_now = watch.spectate_from == 0 || sim.tick >= watch.spectate_from;
    const bool fallen = (watch.own < n && !sim.bikes[watch.own].books.alive) || watch.observing;
    // Holding both directions cancels out. This step runs after follow_index, so it starts from an
    // up-to-date bike, and the next frame keeps the new choice while that rider lives.
    if (spectating_now && sim.elimination && fallen && keys.left != keys.right) {
        watch.watched =
            step_spectate(sim.bikes, watch.watched, watch.own, play.teams, keys.left ? -1 : +1);
    }
    return KeysResult::none;
}

void round_keys(engine::World& world) {
    // Outside the game screen nothing advances, including the offline restart.
    if (sim_driver::menu_screen(world) != sim_driver::screen_in_game) {
        return;
    }
    SpectateKeys keys;
    // The keyboard may be absent, which leaves both keys unpressed; the round logic still runs.
    if (const engine::Keyboard* board = world.try_resource<engine::Keyboard>()) {
        keys.left = board->pressed(engine::Key::left) || board->pressed(engine::Key::a);
        keys.right = board->pressed(engine::Key::right) || board->pressed(engine::Key::d);
    }
    const settings::GameSettings& settings = world.resource<settings::GameSettings>();
    const KeysResult result = keys_frame(world.resource_mut<sim_driver::ClientSim>(),
                                         world.resource_mut<NetPlay>(), world.resource_mut<Watch>(),
                                         keys, settings.name, color::palette_index(settings.color));
    if (result == KeysResult::next_round) {
        sim_driver::clear_debris(world);
    }
}

}  // namespace client::round
