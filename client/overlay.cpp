/*
 * Keeps two text panels over the game: a feed of derezzed riders, and a list of all riders shown
 * while Tab is held in the in-game screen. Each frame `sync_overlay` collects the frame's facts,
 * lets `take_deaths` update the `KillFeed`, and then rebuilds the children of both panels from
 * nothing. The feed is the state that lasts between frames: its lines with their expiry times, and
 * the deaths already dealt with, so that none is announced twice. `spawn_overlay` has to run
 * first, since a panel or feed that does not exist is skipped.
 */
#include "client/overlay.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "client/launch.hpp"
#include "client/menu.hpp"
#include "client/net.hpp"
#include "client/sim_driver.hpp"
#include "engine/hierarchy.hpp"
#include "engine/input.hpp"
#include "engine/time.hpp"
#include "engine/ui_app.hpp"

namespace client::overlay {

namespace {

constexpr float toast_size = 26.0f;
constexpr float roster_size = 24.0f;
constexpr float spacer_height = 12.0f;
constexpr color::Rgb verb_colour{0.82f, 0.90f, 0.95f};
// The names read as names in the proportional face, and the narrower lines keep the centred
// feed clear of more of the HUD's block in the top-left corner.
constexpr engine::FontFace name_face = engine::FontFace::Sans;
// Both panels rank above the riders' name labels, whose order goes up to 12, and the feed ranks
// one above the list.
constexpr int toast_z = 16;
constexpr int roster_z = 15;

engine::Srgba opaque(const color::Rgb& rgb) {
    return {rgb[0], rgb[1], rgb[2], 1.0f};
}

// Names and colours are worked out when the death is announced, so a line keeps them even if the
// seat changes hands while it is on screen.
ToastLine line_for(const sim::Bike& bike, double now, const Roster& roster) {
    ToastLine line;
    line.victim = rider_name(bike.id, roster.names);
    line.victim_colour = color::rider_rgb(bike.id, roster.player, roster.teams, roster.colors);
    // A negative killer credits nobody; `killer` then stays unset and `toast_spans` leaves the
    // second name out.
    if (bike.books.killer >= 0) {
        const auto killer = static_cast<std::uint32_t>(bike.books.killer);
        line.killer = rider_name(killer, roster.names);
        line.killer_colour = color::rider_rgb(killer, roster.player, roster.teams, roster.colors);
    }
    line.expires = now + toast_seconds;
    return line;
}

// A panel across the window's width whose children stack top to bottom, each centred.
engine::UiStyle panel_style(engine::Length top, float gap) {
    engine::UiStyle style;
    style.position = engine::Position::Absolute;
    style.left = engine::Length::px(0.0f);
    style.right = engine::Length::px(0.0f);
    style.top = top;
    style.direction = engine::Direction::Column;
    style.align = engine::Align::Center;
    style.gap = gap;
    return style;
}

void add_child(engine::World& world, engine::Entity panel, engine::UiStyle style,
               std::optional<engine::TextContent> text) {
    // A child without text is an empty box that only takes up the space its style gives it, as the
    // spacers in the list do.
    const engine::Entity child =
        text ? world.spawn_with(style, std::move(*text)) : world.spawn_with(style);
    engine::hierarchy::set_parent(world, child, panel);
}

// The panel with `Marker` when there is exactly one: with none or several, nothing says which.
template <typename Marker>
std::optional<engine::Entity> only_panel(engine::World& world) {
    const auto only = world.query<const Marker>().single();
    return only ? std::optional(std::get<0>(*only)) : std::nullopt;
}

}  // namespace

Roster roster_of(const NetPlay& play, const color::PlayerColor& player) {
    return {play.seat_names, play.seat_colors, play.teams, player};
}

std::string rider_name(std::uint32_t id, std::span<const std::string> names) {
    // Covers both a roster shorter than the id and an empty entry: id 7 with four names gives
    // "Rider 7".
    if (id < names.size() && !names[id].empty()) {
        return names[id];
    }
    return "Rider " + std::to_string(id);
}

void take_deaths(KillFeed& feed, std::span<const sim::Bike> bikes, const FeedFrame& frame,
                 const Roster& roster) {
    // A new round starts over unprimed, so the state of its bikes decides below whether deaths are
    // already past or still to be announced.
    if (frame.round != feed.round) {
        feed.round = frame.round;
        feed.seen.clear();
        feed.primed = false;
        feed.lines.clear();
    }
    // Only the lines go; `seen` stays, so leaving the main menu does not announce the same deaths
    // again.
    if (frame.main_menu) {
        feed.lines.clear();
    }
    // True for an empty list as well, so a frame without bikes also primes the feed.
    const bool all_alive =
        std::all_of(bikes.begin(), bikes.end(), [](const sim::Bike& b) { return b.books.alive; });
    if (all_alive) {
        // With everyone alive no recorded death stands any more, including one the server has
        // undone. Forgetting them lets the same bike be announced again, even for the same tick.
        feed.seen.clear();
        feed.primed = true;
    } else if (!feed.primed) {
        // Deaths from before the feed looked (a match joined in progress) are never announced.
        for (const sim::Bike& bike : bikes) {
            if (bike.books.died_at) {
                feed.seen.push_back({feed.round, bike.id, *bike.books.died_at});
            }
        }
        feed.primed = true;
    } else if (frame.announce && !bikes.empty()) {
        // Deaths met while `announce` is off are not marked as seen, so they are still announced
        // if it comes on while they stand.
        for (const sim::Bike& bike : bikes) {
            if (!bike.books.died_at) {
                continue;
            }
            // The tick is part of the identity: if a death is undone and the bike dies at another
            // tick, that counts as a new death.
            const SeenDeath death{feed.round, bike.id, *bike.books.died_at};
            if (std::find(feed.seen.begin(), feed.seen.end(), death) != feed.seen.end()) {
                continue;
            }
            // A predicted death may still be undone by the server: it counts once a snapshot
            // of a later tick has confirmed it, and until then it is left for later frames.
            if (frame.networked && death.tick >= frame.snapshot_tick) {
                continue;
            }
            feed.seen.push_back(death);
            feed.lines.push_back(line_for(bike, frame.now, roster));
        }
    }
    // Runs whatever branch was taken, so lines also run out while nothing may be announced. A line
    // whose time is exactly now is removed.
    std::erase_if(feed.lines, [&frame](const ToastLine& l) { return l.expires <= frame.now; });
}

// Separate spans let each name carry its rider's colour inside one line: "Rider 2", " was derezzed
// by " and "Rider 5" make three, a death without a killer two.
std::vector<engine::TextSpan> toast_spans(const ToastLine& line) {
    std::vector<engine::TextSpan> spans;
    spans.push_back({line.victim, opaque(line.victim_colour)});
    spans.push_back({line.killer ? " was derezzed by " : " was derezzed", opaque(verb_colour)});
    if (line.killer) {
        spans.push_back({*line.killer, opaque(line.killer_colour)});
    }
    return spans;
}

engine::TextContent toast_text(const ToastLine& line) {
    engine::TextContent text;
    text.spans = toast_spans(line);
    text.size = toast_size;
    text.face = name_face;
    return text;
}

std::vector<RosterRow> roster_rows(std::span<const sim::Bike> bikes, std::uint8_t sim_teams,
                                   const Roster& roster) {
    // The roster and the match each carry a team count; taking the larger groups the rows as soon
    // as either has teams.
    const std::uint8_t teams = std::max(roster.teams, sim_teams);
    std::vector<std::size_t> order(bikes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&bikes](std::size_t a, std::size_t b) { return bikes[a].id < bikes[b].id; });
    if (teams >= 2) {
        // Has to be stable to keep the order by id within a team: with two teams, ids 0, 1, 2, 3
        // become 0, 2, 1, 3.
        std::stable_sort(order.begin(), order.end(), [&bikes, teams](std::size_t a, std::size_t b) {
            return bikes[a].id % teams < bikes[b].id % teams;
        });
    }
    std::vector<RosterRow> rows;
    rows.reserve(order.size());
    for (const std::size_t i : order) {
        const sim::Bike& bike = bikes[i];
        RosterRow row;
        row.name = rider_name(bike.id, roster.names);
        row.colour = color::rider_rgb(bike.id, roster.player, teams, roster.colors);
        row.destroyed = !bike.books.alive;
        if (row.destroyed) {
            for (float& channel : row.colour) {
                channel *= dead_dimming;
            }
        }
        // `rows` grows by one per step, so `rows.size() - 1` is the place of the previous bike in
        // `order`; the test for an empty list must come first or it would wrap around. In the
        // order 0, 2, 1, 3 the gap falls before 1, where the team changes from 0 to 1.
        row.spacer_before = teams >= 2 && !rows.empty() &&
                            bike.id % teams != bikes[order[rows.size() - 1]].id % teams;
        rows.push_back(std::move(row));
    }
    return rows;
}

engine::TextContent roster_text(const RosterRow& row) {
    engine::TextContent text =
        engine::TextContent::plain(row.name, roster_size, opaque(row.colour));
    text.face = name_face;
    text.strikethrough = row.destroyed;
    return text;
}

void clear_children(engine::World& world, engine::Entity panel) {
    // The whole subtree is listed before anything is despawned, so the loop does not walk a
    // hierarchy it is changing.
    const std::vector<engine::Entity> doomed = engine::hierarchy::descendants(world, panel);
    if (doomed.empty()) {
        return;
    }
    for (const engine::Entity e : doomed) {
        world.despawn(e);
    }
    // Without this the panel would go on listing entities that no longer exist.
    world.remove<engine::Children>(panel);
}

void spawn_overlay(engine::World& world) {
    world.spawn_with(panel_style(engine::Length::px(28.0f), 6.0f), engine::UiZIndex{toast_z},
                     engine::Visibility::visible, ToastRoot{});
    world.spawn_with(panel_style(engine::Length::percent(18.0f), 4.0f), engine::UiZIndex{roster_z},
                     engine::Visibility::hidden, RosterRoot{});
    // Queued as a command rather than done at once; a feed that already exists is kept with its
    // lines.
    world.commands().push([](engine::World& w) { w.insert_resource_if_absent(KillFeed{}); });
}

void sync_overlay(engine::World& world) {
    // The clock and the keyboard may be missing: time then counts as 0 and the list stays hidden.
    // The resources read below without `try_` are expected to exist.
    const auto* time = world.try_resource<engine::Time>();
    const auto* keys = world.try_resource<engine::Keyboard>();
    const menu::MenuScreen screen = world.resource<menu::MenuUi>().screen;
    const bool plain_play = world.resource<launch::DemoKind>().kind == launch::kind_play;
    const sim::Sim& sim = world.resource<sim_driver::ClientSim>().sim;
    const NetPlay& play = world.resource<NetPlay>();
    const Roster roster = roster_of(play, world.resource<color::PlayerColor>());

    if (auto* feed = world.try_resource_mut<KillFeed>()) {
        FeedFrame frame;
        frame.now = time != nullptr ? time->elapsed : 0.0;
        frame.round = play.round;
        frame.main_menu = screen == menu::MenuScreen::Main;
        frame.announce = screen == menu::MenuScreen::InGame && plain_play;
        frame.networked = !play.idle();
        frame.snapshot_tick = play.last_snapshot_tick;
        // Runs before the panel is filled, so a death accepted in this frame is on screen in the
        // same frame.
        take_deaths(*feed, sim.bikes, frame, roster);
    }

    if (const std::optional<engine::Entity> panel = only_panel<ToastRoot>(world)) {
        clear_children(world, *panel);
        if (const auto* feed = world.try_resource<KillFeed>()) {
            for (const ToastLine& line : feed->lines) {
                add_child(world, *panel, engine::UiStyle{}, toast_text(line));
            }
        }
    }

    if (const std::optional<engine::Entity> panel = only_panel<RosterRoot>(world)) {
        // Cleared whether or not the list is shown, so its rows exist only while the key is held
        // and are built from the current match each time.
        clear_children(world, *panel);
        const bool shown =
            screen == menu::MenuScreen::InGame && keys != nullptr && keys->held(engine::Key::tab);
        world.insert(*panel, shown ? engine::Visibility::visible : engine::Visibility::hidden);
        if (shown) {
            engine::UiStyle spacer;
            spacer.height = engine::Length::px(spacer_height);
            for (const RosterRow& row : roster_rows(sim.bikes, sim.teams, roster)) {
                if (row.spacer_before) {
                    add_child(world, *panel, spacer, std::nullopt);
                }
                add_child(world, *panel, engine::UiStyle{}, roster_text(row));
            }
        }
    }
}

}  // namespace client::overlay
