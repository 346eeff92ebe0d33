// The menu's systems and the services they give the state machine: the world's resources
// (declared in client/menu.hpp).

#include <utility>

#include "client/color.hpp"
#include "client/credits.hpp"
#include "client/launch.hpp"
#include "client/menu.hpp"
#include "client/net.hpp"
#include "client/round.hpp"
#include "client/sim_driver.hpp"
#include "client/sound_events.hpp"
#include "engine/app.hpp"
#include "engine/hierarchy.hpp"
#include "engine/input.hpp"
#include "engine/messages.hpp"
#include "engine/ui_app.hpp"
#include "engine/window.hpp"

namespace client::menu {

namespace {

constexpr engine::Srgba text_colour{0.75f, 0.95f, 1.0f, 1.0f};
constexpr float font_size = 28.0f;
constexpr int panel_z = 20;

// Settings and Paused get a lower alpha, so more of what lies behind the panel shows through; the
// other screens are almost opaque.
engine::Srgba background(MenuScreen screen) {
    const float alpha = screen == MenuScreen::Settings ? 0.55f
                        : screen == MenuScreen::Paused ? 0.62f
                                                       : 0.94f;
    return {0.004f, 0.008f, 0.016f, alpha};
}

// Decides whether the panel is drawn at all. Both a ride and the credits hide it, while the entity
// stays in the world for the next screen.
bool shown(MenuScreen screen) {
    return screen != MenuScreen::InGame && screen != MenuScreen::Credits;
}

// The services on the world's resources.
class WorldServices final : public Services {
  public:
    // Keeps only a reference, so the world must outlive it. drive_menu builds one for each run.
    explicit WorldServices(engine::World& world) : world_(world) {}

    // Uses the settings passed in and not the world's resource, which during handle_keys still
    // holds the values from before the keys.
    void refresh_color(const settings::GameSettings& settings) override {
        world_.resource_mut<color::PlayerColor>() = settings.player_color();
    }
    void save(const settings::GameSettings& settings) override {
        // A folder that cannot be written is reported once on the error stream; the menu goes on.
        settings::save_settings(settings);
    }

    std::optional<std::string> host(const HostChoice& choice, std::uint8_t color,
                                    std::string_view name) override {
        // The match is started before any resource is touched, so a failure returns its message
        // and leaves the current match, role and view as they were.
        net::Start result =
            net::host_match(net::HostOptions{choice.min_players, choice.arena, choice.teams_index},
                            color, name, net::default_port);
        if (auto* failure = std::get_if<std::string>(&result)) {
            return std::move(*failure);
        }
        auto& started = std::get<net::Started>(result);
        // From here on nothing returns early: role, demo kind, simulation and view are replaced
        // together, so the frame does not mix the old match with the new one.
        world_.resource_mut<NetPlay>() = std::move(started.play);
        world_.resource_mut<launch::DemoKind>() = launch::DemoKind{};
        sim_driver::adopt_sim(world_.resource_mut<sim_driver::ClientSim>(), std::move(started.sim));
        round::Watch& watch = world_.resource_mut<round::Watch>();
        // The host rides the first bike, index 0, and is never an observer.
        watch.watched = 0;
        watch.own = 0;
        watch.observing = false;
        sim_driver::clear_debris(world_);
        return std::nullopt;
    }

    std::variant<Joined, std::string> join(std::string_view address, std::uint8_t color,
                                           std::string_view name) override {
        // As with host, a failed join returns before the world is changed.
        net::Start result = net::join_match(address, color, name);
        if (auto* failure = std::get_if<std::string>(&result)) {
            return std::move(*failure);
        }
        auto& started = std::get<net::Started>(result);
        // The seat and, further down, the team count are read before started.play is moved into
        // the world.
        const std::uint8_t seat = started.play.local_seat;
        round::Watch& watch = world_.resource_mut<round::Watch>();
        // Without a seat the client only watches. Both indices then become 0 as a valid place to
        // look, and `observing` is what keeps team_view from taking bike 0 for the player's own.
        watch.observing = seat == sim::no_seat;
        watch.watched = watch.observing ? 0 : seat;
        watch.own = watch.watched;
        // This copy is what the menu uses to choose between the Team screen, from two teams on,
        // and going straight into the ride.
        const Joined joined{started.play.teams};
        world_.resource_mut<NetPlay>() = std::move(started.play);
        world_.resource_mut<launch::DemoKind>() = launch::DemoKind{};
        sim_driver::adopt_sim(world_.resource_mut<sim_driver::ClientSim>(), std::move(started.sim));
        sim_driver::clear_debris(world_);
        return joined;
    }

    TeamView team_view() override {
        // The qualifier is needed: inside the class the plain name finds this member, which takes
        // no arguments.
        return menu::team_view(world_.resource<sim_driver::ClientSim>().sim,
                               world_.resource<NetPlay>(), world_.resource<round::Watch>());
    }

    void start_instant(const InstantChoice& choice, std::string_view name,
                       std::uint8_t color) override {
        NetPlay& play = world_.resource_mut<NetPlay>();
        // Replacing the role first means the offline round starts from an idle one, whatever
        // session was active before.
        play = NetPlay{};
        sim_driver::ClientSim& cs = world_.resource_mut<sim_driver::ClientSim>();
        // The size, teams and rider count are stored before start_instant_round because that call
        // gets only `cs`, not the choice. Map sizes 1 to 4 are converted to the arena enum by
        // value.
        cs.instant_size = static_cast<sim::ArenaSize>(choice.map_size);
        cs.instant_teams = choice.teams;
        cs.rider_count = choice.riders;
        world_.resource_mut<launch::DemoKind>() = launch::DemoKind{};
        sim_driver::start_instant_round(cs, play, name, color);
        watch_first_bike();
        sim_driver::clear_debris(world_);
    }

    void leave_match() override {
        sim_driver::ClientSim& cs = world_.resource_mut<sim_driver::ClientSim>();
        // A team picked for the next offline round must not carry over into the match that is
        // built next.
        cs.team_pick.reset();
        world_.resource_mut<NetPlay>() = NetPlay{};
        world_.resource_mut<launch::DemoKind>() = launch::DemoKind{};
        sim_driver::reset_sim(cs, sim_driver::mode::play, 0);
        watch_first_bike();
        sim_driver::clear_debris(world_);
    }

    void choose_team(std::uint8_t team) override {
        NetPlay& play = world_.resource_mut<NetPlay>();
        // An idle role has no server to tell, so the pick waits in the simulation's resource;
        // leave_match clears it again.
        if (play.idle()) {
            world_.resource_mut<sim_driver::ClientSim>().team_pick = team;
        } else {
            play.send_team_choice(team);
        }
    }

    void open_credits_link() override {
        // A LinkOpener resource with a function set takes precedence, which lets the link be
        // caught without opening anything. A missing resource or an empty function falls back to
        // open_link.
        const auto* opener = world_.try_resource<credits::LinkOpener>();
        if (opener != nullptr && opener->open) {
            opener->open(credits::model_url());
        } else {
            credits::open_link(credits::model_url());
        }
    }

    void quit() override { engine::app::request_exit(world_, 0); }

    void click() override { sound::push_menu_ping(world_); }

  private:
    void watch_first_bike() {
        round::Watch& watch = world_.resource_mut<round::Watch>();
        watch.watched = 0;
        watch.own = 0;
    }

    engine::World& world_;
};

std::string panel_text(const MenuUi& ui, const settings::GameSettings& settings,
                       const engine::World& world) {
    // The menu's own text comes first; only the Settings screen may get a note about fullscreen
    // below it, after an empty line.
    std::string text = menu_text(ui, settings);
    if (ui.screen == MenuScreen::Settings) {
        // The monitor list may be absent. The note is then worked out from the settings alone,
        // with no current mode and an empty list of modes.
        const auto* monitors = world.try_resource<engine::Monitors>();
        const std::optional<settings::MonitorInfo> info =
            monitors ? settings::monitor_info(*monitors) : std::nullopt;
        const auto note =
            settings::fullscreen_note(settings, info ? std::optional(info->current) : std::nullopt,
                                      info ? info->modes : std::vector<engine::VideoMode>{});
        if (note) {
            text += "\n\n" + *note;
        }
    }
    return text;
}

}  // namespace

// Creates the one panel that sync_menu_text later looks for by its two markers. MenuUi and
// GameSettings must already be in the world, and a second call would make two panels, after which
// sync_menu_text updates neither.
void spawn_menu(engine::World& world) {
    const MenuUi& ui = world.resource<MenuUi>();
    engine::UiStyle style = engine::UiStyle::covering();
    style.padding = engine::Edges::all(64.0f);
    engine::TextContent text = engine::TextContent::plain(
        menu_text(ui, world.resource<settings::GameSettings>()), font_size, text_colour);
    text.face = engine::FontFace::Mono;  // the padded labels line up in columns
    world.spawn_with(
        style, std::move(text), engine::UiBackground{{0.004f, 0.008f, 0.016f, 0.94f}},
        engine::UiZIndex{panel_z},
        ui.screen == MenuScreen::InGame ? engine::Visibility::hidden : engine::Visibility::visible,
        MenuRoot{}, MenuText{});
}

void drive_menu(engine::World& world) {
    // The keys work on a copy of the menu state, and further down on one of the settings, so that
    // the world's resources are written once at the end and only if something differs. The team
    // list is refreshed before the keys because a Team row is an index into it.
    MenuUi ui = world.resource<MenuUi>();
    refresh_team_menu(ui, team_view(world.resource<sim_driver::ClientSim>().sim,
                                    world.resource<NetPlay>(), world.resource<round::Watch>()));
    // Read every frame, so that the events of a frame without text focus are consumed.
    const std::span<const engine::KeyEvent> events =
        engine::messages::read<engine::KeyEvent>(world);
    // Without a keyboard resource an empty one stands in, and no key counts as pressed.
    const engine::Keyboard* keyboard = world.try_resource<engine::Keyboard>();
    const std::vector<MenuKey> keys =
        collect_keys(keyboard ? *keyboard : engine::Keyboard{}, events, text_focus(ui));
    settings::GameSettings settings = world.resource<settings::GameSettings>();
    // Kept for the comparison after the keys, since handle_keys changes `settings` in place.
    const settings::GameSettings before = settings;
    WorldServices services(world);
    handle_keys(ui, settings, keys, services);
    // Written only when changed: the window follows every change of the settings.
    if (!(settings == before)) {
        world.resource_mut<settings::GameSettings>() = std::move(settings);
    }
    // Compared with the stored resource and not with an earlier copy, so a team list that
    // refresh_team_menu rebuilt differently is written back even when no key was pressed.
    if (!(ui == world.resource<MenuUi>())) {
        world.resource_mut<MenuUi>() = std::move(ui);
    }
}

// Brings the panel in line with the menu state: visibility, background and text. It should run
// after drive_menu to show the result of the same frame's keys.
void sync_menu_text(engine::World& world) {
    const auto only = world.query<const MenuRoot, const MenuText>().single();
    if (!only) {
        return;  // none yet, or more than one: nothing to say which is the menu
    }
    const engine::Entity panel = std::get<0>(*only);
    const MenuUi& ui = world.resource<MenuUi>();
    const std::string text = panel_text(ui, world.resource<settings::GameSettings>(), world);
    world.insert(panel,
                 shown(ui.screen) ? engine::Visibility::visible : engine::Visibility::hidden);
    world.insert(panel, engine::UiBackground{background(ui.screen)});
    // The text is compared as one joined string and replaced only when it differs, so a frame
    // without changes leaves the content alone. A panel that has no text component gets a new one.
    engine::TextContent* content = world.get<engine::TextContent>(panel);
    if (content == nullptr) {
        world.insert(panel, engine::TextContent::plain(text, font_size, text_colour));
    } else if (content->joined() != text) {
        *content = engine::TextContent::plain(text, font_size, text_colour);
    }
}

void sync_window_title(engine::World& world) {
    // Both resources are optional here: without a window or a menu there is no title to set.
    const auto* window = world.try_resource<engine::Window>();
    const auto* ui = world.try_resource<MenuUi>();
    if (window == nullptr || ui == nullptr) {
        return;
    }
    const std::string_view title = window_title(ui->screen);
    // Compared through the read-only access first, so the window is requested for writing only
    // when the title really changes, usually on a change of screen.
    if (window->title != title) {
        world.resource_mut<engine::Window>().title = std::string(title);
    }
}

}  // namespace client::menu
