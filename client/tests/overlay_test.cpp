// The kill feed's intake and spans, the player list's rows, and both panels on a world's
// resources.

#include "client/overlay.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/color.hpp"
#include "client/launch.hpp"
#include "client/menu.hpp"
#include "client/net.hpp"
#include "client/sim_driver.hpp"
#include "engine/hierarchy.hpp"
#include "engine/input.hpp"
#include "engine/text.hpp"
#include "engine/time.hpp"
#include "engine/ui_app.hpp"
#include "engine/world.hpp"
#include "sim/bike.hpp"

namespace client::overlay {

namespace {

// Ids run from 0 and match the list index until a test reorders the list. The bikes stand 5 units
// apart along x.
std::vector<sim::Bike> riders(std::uint32_t n) {
    std::vector<sim::Bike> bikes;
    for (std::uint32_t i = 0; i < n; ++i) {
        bikes.push_back(sim::Bike::at(i, {static_cast<float>(i) * 5.0f, 0.0f, 0.0f}, 0.0f));
    }
    return bikes;
}

// Writes the death straight into the bike's books, so no simulation has to run. The default killer
// of -1 credits nobody, and the feed then shows the victim alone.
void destroy(sim::Bike& bike, std::uint64_t tick, std::int32_t killer = -1) {
    bike.books.alive = false;
    bike.books.died_at = tick;
    bike.books.killer = killer;
}

// Riders' colours have three channels while text spans carry an alpha as well. The spans are
// expected to be fully opaque.
engine::Srgba opaque(const color::Rgb& rgb) {
    return {rgb[0], rgb[1], rgb[2], 1.0f};
}

// A roster of three named seats (the third unnamed) in palette orange, blue and red.
struct Names {
    std::vector<std::string> names{"Al", "Bea", ""};
    // These are indices into color::palette, one per bike id: bike 0 wears palette[1], and bike 2
    // wears palette[3].
    std::vector<std::uint8_t> colors{1, 2, 3};
    [[nodiscard]] Roster roster(std::uint8_t teams = 0) const {
        return {names, colors, teams, color::PlayerColor{}};
    }
};

// A frame in which deaths may be announced, at time `now` in seconds. The other fields keep their
// defaults, and a test changes the ones it is about.
FeedFrame in_game(double now) {
    FeedFrame f;
    f.now = now;
    f.announce = true;
    return f;
}

TEST(Overlay, RidersAreNamedByTheRosterOrByTheirBikeId) {
    const std::vector<std::string> names{"Al", "", "Cy"};
    struct Case {
        std::uint32_t id;
        const char* name;
    };
    // An empty name and an id past the end of the list both fall back to the id, counted from 0:
    // id 1 has an empty entry, and id 7 has none at all.
    for (const Case c : {Case{0, "Al"}, Case{1, "Rider 1"}, Case{2, "Cy"}, Case{7, "Rider 7"}}) {
        EXPECT_EQ(rider_name(c.id, names), c.name);
    }
    EXPECT_EQ(rider_name(0, {}), "Rider 0");
}

TEST(Overlay, ToastSpansCarryTheNamesInTheirRidersColours) {
    const color::Rgb verb{0.82f, 0.90f, 0.95f};
    const color::Rgb a{1.0f, 0.42f, 0.05f};
    const color::Rgb b{0.25f, 0.45f, 1.0f};
    struct Case {
        ToastLine line;
        std::vector<engine::TextSpan> spans;
    };
    // The fields are victim, killer, killer's colour, expiry and victim's colour. Without a killer
    // the line has two spans, with one it has three, and the words between the names carry their
    // own spaces.
    const Case cases[] = {
        {{"Al", std::nullopt, {}, 4.0, a}, {{"Al", opaque(a)}, {" was derezzed", opaque(verb)}}},
        {{"Al", "Bea", b, 4.0, a},
         {{"Al", opaque(a)}, {" was derezzed by ", opaque(verb)}, {"Bea", opaque(b)}}},
    };
    for (const Case& c : cases) {
        const std::vector<engine::TextSpan> spans = toast_spans(c.line);
        // Must stop the test on a mismatch, because the loop below indexes both lists by the same
        // count.
        ASSERT_EQ(spans.size(), c.spans.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            EXPECT_EQ(spans[i].text, c.spans[i].text);
            EXPECT_EQ(spans[i].colour, c.spans[i].colour) << spans[i].text;
        }
        const engine::TextContent text = toast_text(c.line);
        EXPECT_EQ(text.size, 26.0f);
        EXPECT_EQ(text.spans.size(), c.spans.size());
    }
}

TEST(Overlay, NewDeathsGetOneLineEachWithTheCreditedKiller) {
    const Names n;
    KillFeed feed;
    std::vector<sim::Bike> bikes = riders(3);
    // The first look only primes the feed: whoever is already dead then is recorded without a
    // line. It has to come before the deaths below, or they would never be announced.
    take_deaths(feed, bikes, in_game(1.0), n.roster());
    EXPECT_TRUE(feed.primed);
    EXPECT_TRUE(feed.lines.empty());

    destroy(bikes[2], 90);     // into a wall: nobody credited
    destroy(bikes[0], 95, 1);  // into Bea's ribbon
    take_deaths(feed, bikes, in_game(2.0), n.roster());
    ASSERT_EQ(feed.lines.size(), 2u);
    const color::PlayerColor player{};
    // Bike 2 was destroyed first in the code, yet bike 0's line leads, because the feed walks the
    // bikes in list order. The expiry is the time of the look plus four seconds, 2.0 + 4.0 = 6.0.
    EXPECT_EQ(feed.lines[0], (ToastLine{"Al", "Bea", color::rider_rgb(1, player, 0, n.colors), 6.0,
                                        color::rider_rgb(0, player, 0, n.colors)}))
        << "in bike order";
    EXPECT_EQ(
        feed.lines[1],
        (ToastLine{"Rider 2", std::nullopt, {}, 6.0, color::rider_rgb(2, player, 0, n.colors)}));
    EXPECT_EQ(feed.lines[1].victim_colour, (color::Rgb{1.0f, 0.12f, 0.18f})) << "seat 2 is red";

    // Both bikes are still dead and both lines last until 6.0, so a count of two at 3.0 means that
    // neither death was taken a second time.
    take_deaths(feed, bikes, in_game(3.0), n.roster());
    EXPECT_EQ(feed.lines.size(), 2u) << "announced once";

    // With teams the names wear the team colours.
    KillFeed teams;
    std::vector<sim::Bike> four = riders(4);
    take_deaths(teams, four, in_game(0.0), n.roster(2));
    // With two teams a bike's team is its id modulo 2, so victim 3 wears team 1's colour and
    // killer 2 wears team 0's. Bike 3 has no entry in the roster's names or colours, which does
    // not matter to the team colour.
    destroy(four[3], 10, 2);
    take_deaths(teams, four, in_game(0.0), n.roster(2));
    ASSERT_EQ(teams.lines.size(), 1u);
    EXPECT_EQ(teams.lines[0].victim_colour, color::team_colors[1].rgb);
    EXPECT_EQ(teams.lines[0].killer_colour, color::team_colors[0].rgb);
}

TEST(Overlay, NoLinesOutsidePlainPlayInGameAndNoneForDeathsFromBeforeTheFeedLooked) {
    const Names n;
    {
        // A demo or a menu screen: the death is neither announced nor taken in.
        KillFeed feed;
        std::vector<sim::Bike> bikes = riders(3);
        take_deaths(feed, bikes, in_game(0.0), n.roster());
        destroy(bikes[1], 50);
        FeedFrame quiet = in_game(1.0);
        quiet.announce = false;
        take_deaths(feed, bikes, quiet, n.roster());
        EXPECT_TRUE(feed.lines.empty());
        // An empty record matters as much as the missing line: while announcing is off, the death
        // is not marked as seen either.
        EXPECT_TRUE(feed.seen.empty());
    }
    {
        // Joining a round in progress: the dead are recorded on the first look, never announced.
        KillFeed feed;
        std::vector<sim::Bike> bikes = riders(3);
        destroy(bikes[0], 40);
        FeedFrame join = in_game(0.0);
        join.round = 3;
        take_deaths(feed, bikes, join, n.roster());
        EXPECT_TRUE(feed.lines.empty());
        // A record holds the round, the bike id and the tick of death, here round 3, bike 0, tick
        // 40. The unchanged death matches it on the next look and stays silent.
        EXPECT_EQ(feed.seen, (std::vector<SeenDeath>{{3, 0, 40}}));
        take_deaths(feed, bikes, join, n.roster());
        EXPECT_TRUE(feed.lines.empty());
        destroy(bikes[2], 70);
        take_deaths(feed, bikes, join, n.roster());
        // The feed is primed by now, so only the new death of bike 2 gets a line, while bike 0
        // remains known from the first look.
        ASSERT_EQ(feed.lines.size(), 1u);
        EXPECT_EQ(feed.lines[0].victim, "Rider 2");

        // The next round starts over: its first look records again, and the lines go at once.
        join.round = 4;
        std::vector<sim::Bike> next = riders(3);
        destroy(next[1], 20);
        take_deaths(feed, next, join, n.roster());
        // Time has stood at 0.0 throughout, so Rider 2's line cannot have expired. It is the
        // change of round that removes it.
        EXPECT_TRUE(feed.lines.empty());
        EXPECT_EQ(feed.round, 4u);
        // The records of round 3 are gone and only the new round's death is left, taken silently
        // because this was the feed's first look at round 4.
        EXPECT_EQ(feed.seen, (std::vector<SeenDeath>{{4, 1, 20}}));

        // Everyone standing again (a respawn) forgets what was seen.
        take_deaths(feed, riders(3), join, n.roster());
        EXPECT_TRUE(feed.seen.empty());
        // The feed stays primed after a respawn. If it fell back to its first look, the next death
        // would be recorded without a line.
        EXPECT_TRUE(feed.primed);
    }
}

TEST(Overlay, InASessionADeathWaitsForASnapshotOfALaterTick) {
    const Names n;
    KillFeed feed;
    std::vector<sim::Bike> bikes = riders(3);
    FeedFrame f = in_game(0.0);
    f.networked = true;
    f.round = 1;
    f.snapshot_tick = 100;
    take_deaths(feed, bikes, f, n.roster());
    // The comparison is strict: a death at tick 100 is held back while the newest snapshot is of
    // tick 100, and is taken once a snapshot of tick 101 is there.
    destroy(bikes[1], 100);  // predicted at the snapshot's own tick: not confirmed yet
    take_deaths(feed, bikes, f, n.roster());
    EXPECT_TRUE(feed.lines.empty());
    // Recording the death here would make it count as already seen, and the later look that
    // confirms it would then announce nothing.
    EXPECT_TRUE(feed.seen.empty()) << "left for later frames";
    f.snapshot_tick = 101;
    take_deaths(feed, bikes, f, n.roster());
    ASSERT_EQ(feed.lines.size(), 1u);
    EXPECT_EQ(feed.lines[0].victim, "Bea");

    // Offline the same death counts at once.
    KillFeed offline;
    std::vector<sim::Bike> more = riders(3);
    FeedFrame o = in_game(0.0);
    // Tick 0 lies far before the death at tick 100, yet the line appears at once, since the
    // snapshot tick is only consulted in a networked frame.
    o.snapshot_tick = 0;
    take_deaths(offline, more, o, n.roster());
    destroy(more[1], 100);
    take_deaths(offline, more, o, n.roster());
    EXPECT_EQ(offline.lines.size(), 1u);
}

TEST(Overlay, LinesGoExactlyAtTheirExpiryAndAtOnceOnTheMainMenu) {
    const Names n;
    KillFeed feed;
    std::vector<sim::Bike> bikes = riders(3);
    take_deaths(feed, bikes, in_game(0.0), n.roster());
    destroy(bikes[0], 5);
    take_deaths(feed, bikes, in_game(10.0), n.roster());
    ASSERT_EQ(feed.lines.size(), 1u);
    // The line was taken at 10.0 and runs for four seconds. It still shows at 13.999 and is gone
    // at 14.0 itself, so a line is kept only while the time is below its expiry.
    EXPECT_EQ(feed.lines[0].expires, 14.0);
    take_deaths(feed, bikes, in_game(13.999), n.roster());
    EXPECT_EQ(feed.lines.size(), 1u);
    take_deaths(feed, bikes, in_game(14.0), n.roster());
    EXPECT_TRUE(feed.lines.empty());

    destroy(bikes[1], 6);
    take_deaths(feed, bikes, in_game(20.0), n.roster());
    ASSERT_EQ(feed.lines.size(), 1u);
    // The line taken at 20.0 would last until 24.0, so at 20.5 only the main menu flag can be what
    // clears it.
    FeedFrame main = in_game(20.5);
    main.main_menu = true;
    main.announce = false;
    take_deaths(feed, bikes, main, n.roster());
    EXPECT_TRUE(feed.lines.empty());
}

TEST(Overlay, FourTeamsOfThreeGroupWithSpacersAndTheDeadDimmedAndStruckThrough) {
    std::vector<sim::Bike> bikes = riders(12);
    std::reverse(bikes.begin(), bikes.end());  // list order is not id order
    // After the reversal a bike with a given id sits at index 11 - id, so id 5 is at index 6. Its
    // team is 5 % 4 = 1.
    destroy(bikes[12 - 1 - 5], 30);            // bike id 5, team 1
    const std::vector<std::string> names{"Al"};
    const Roster roster{names, {}, 0, color::PlayerColor{}};
    // The role knows no teams here: the match's count of four rules.
    const std::vector<RosterRow> rows = roster_rows(bikes, 4, roster);
    ASSERT_EQ(rows.size(), 12u);
    // Rows are grouped by id modulo 4 and sorted by id within a group: 0, 4, 8 are team 0, then 1,
    // 5, 9 are team 1, and so on.
    const std::uint32_t ids[] = {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::uint32_t id = ids[i];
        EXPECT_EQ(rows[i].name, id == 0 ? "Al" : "Rider " + std::to_string(id)) << i;
        // A spacer stands before the first row of every group but the first, so with three riders
        // to a team it falls on rows 3, 6 and 9.
        EXPECT_EQ(rows[i].spacer_before, i == 3 || i == 6 || i == 9) << i;
        EXPECT_EQ(rows[i].destroyed, id == 5) << i;
        color::Rgb expected = color::team_colors[id % 4].rgb;
        // A destroyed rider's colour is scaled by 0.45 in each channel. The comparison below is
        // exact, so the expected value has to come from the same multiplication.
        if (id == 5) {
            for (float& c : expected) {
                c *= 0.45f;
            }
        }
        EXPECT_EQ(rows[i].colour, expected) << i;
        const engine::TextContent text = roster_text(rows[i]);
        EXPECT_EQ(text.strikethrough, id == 5) << i;
        EXPECT_EQ(text.size, 24.0f);
        EXPECT_EQ(text.joined(), rows[i].name);
        EXPECT_EQ(text.spans.front().colour, opaque(expected)) << i;
    }
}

TEST(Overlay, WithoutTeamsRowsFollowTheIdsInSeatColours) {
    const Names n;
    std::vector<sim::Bike> bikes = riders(3);
    // Puts bike id 2 at index 0, so that rows in id order cannot come from simply following the
    // list.
    std::swap(bikes[0], bikes[2]);
    destroy(bikes[0], 12);  // bike id 2
    const std::vector<RosterRow> rows = roster_rows(bikes, 0, n.roster());
    ASSERT_EQ(rows.size(), 3u);
    // The two flags are destroyed and spacer_before, in that order. Without teams there are no
    // groups, and no row asks for a spacer.
    EXPECT_EQ(rows[0], (RosterRow{"Al", color::palette[1].rgb, false, false}));
    EXPECT_EQ(rows[1], (RosterRow{"Bea", color::palette[2].rgb, false, false}));
    const color::Rgb red = color::palette[3].rgb;
    EXPECT_EQ(
        rows[2],
        (RosterRow{"Rider 2", {red[0] * 0.45f, red[1] * 0.45f, red[2] * 0.45f}, true, false}));
}

// The resources `sync_overlay` reads, plain play on the game screen, three riders named Al, Bea
// and Cy.
class OverlayWorld : public testing::Test {
  protected:
    // The resources go in before spawn_overlay runs, and the panels are looked up afterwards. Each
    // lookup dereferences single(), so it relies on the spawn having made one entity with that
    // marker.
    void SetUp() override {
        world_.insert_resource(color::PlayerColor{});
        world_.insert_resource(launch::DemoKind{});
        menu::MenuUi ui;
        ui.screen = menu::MenuScreen::InGame;
        world_.insert_resource(ui);
        sim_driver::ClientSim cs;
        cs.sim.bikes = riders(3);
        world_.insert_resource(std::move(cs));
        NetPlay play;
        play.seat_names = {"Al", "Bea", "Cy"};
        play.seat_colors = {1, 2, 3};
        world_.insert_resource(std::move(play));
        world_.insert_resource(engine::Keyboard{});
        world_.insert_resource(engine::Time{});
        world_.run_system(spawn_, spawn_overlay);
        toasts_ = std::get<0>(*world_.query<const ToastRoot>().single());
        roster_ = std::get<0>(*world_.query<const RosterRoot>().single());
    }

    // Sets the absolute time and the state of the Tab key, then runs the sync system once. No
    // clock advances by itself, so a test chooses each moment, and passing false releases a key
    // held in an earlier frame.
    void frame(double now, bool tab) {
        world_.resource_mut<engine::Time>().elapsed = now;
        world_.resource_mut<engine::Keyboard>().held_keys.set(
            static_cast<std::size_t>(engine::Key::tab), tab);
        world_.run_system(sync_, sync_overlay);
    }
    // Returns a copy, which a test can keep and compare after a later frame has replaced the
    // children. An entity without a Children component counts as having none.
    [[nodiscard]] std::vector<engine::Entity> children(engine::Entity panel) const {
        const auto* c = world_.get<engine::Children>(panel);
        return c != nullptr ? c->list : std::vector<engine::Entity>{};
    }
    // Reads the entity's own Visibility only, not what it may inherit from a parent, and needs the
    // component to be present.
    [[nodiscard]] bool shown(engine::Entity e) const {
        return *world_.get<engine::Visibility>(e) == engine::Visibility::visible;
    }
    // Gives the bikes inside the world by reference, so that destroying one here is what the next
    // frame sees.
    std::vector<sim::Bike>& bikes() {
        return world_.resource_mut<sim_driver::ClientSim>().sim.bikes;
    }

    engine::World world_;
    // Each system has a state of its own that lives as long as the fixture, so repeated runs of
    // the same system continue with the same one.
    engine::SystemState spawn_;
    engine::SystemState sync_;
    engine::Entity toasts_;
    engine::Entity roster_;
};

TEST_F(OverlayWorld, PanelsSpanTheWindowAtTheirPlacesAndZOrders) {
    ASSERT_TRUE(world_.has_resource<KillFeed>());
    struct Case {
        engine::Entity panel;
        engine::Length top;
        float gap;
        int z;
        bool visible;
    };
    // The feed lies one level above the player list, 16 against 15. It is visible from the start,
    // even without lines, while the list starts hidden and waits for Tab.
    for (const Case& c : {Case{toasts_, engine::Length::px(28.0f), 6.0f, 16, true},
                          Case{roster_, engine::Length::percent(18.0f), 4.0f, 15, false}}) {
        const auto& style = *world_.get<engine::UiStyle>(c.panel);
        EXPECT_EQ(style.position, engine::Position::Absolute);
        // Zero on the left and on the right stretches the panel across the window, and centring
        // the column's items then puts the text in the middle at any window width.
        EXPECT_EQ(style.left.value, 0.0f);
        EXPECT_EQ(style.right.unit, engine::Length::Unit::Px);
        EXPECT_EQ(style.right.value, 0.0f);
        EXPECT_EQ(style.top.unit, c.top.unit);
        EXPECT_EQ(style.top.value, c.top.value);
        EXPECT_EQ(style.direction, engine::Direction::Column);
        EXPECT_EQ(style.align, engine::Align::Center);
        EXPECT_EQ(style.gap, c.gap);
        EXPECT_EQ(world_.get<engine::UiZIndex>(c.panel)->value, c.z);
        EXPECT_EQ(shown(c.panel), c.visible);
    }
    // A second spawn keeps the feed that exists.
    world_.resource_mut<KillFeed>().round = 9;
    world_.run_system(spawn_, spawn_overlay);
    EXPECT_EQ(world_.resource<KillFeed>().round, 9u);
}

TEST_F(OverlayWorld, TabHoldsTheListOpenOnlyInGame) {
    frame(0.0, true);
    EXPECT_TRUE(shown(roster_));
    const std::vector<engine::Entity> rows = children(roster_);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(world_.get<engine::TextContent>(rows[1])->joined(), "Bea");

    frame(0.1, true);
    EXPECT_EQ(children(roster_).size(), 3u) << "rebuilt, not added to";
    // The rows are despawned and spawned again while Tab is held, so a row's entity must not be
    // kept from one frame to the next.
    EXPECT_FALSE(world_.alive(rows[0]));

    frame(0.2, false);
    EXPECT_FALSE(shown(roster_));
    EXPECT_TRUE(children(roster_).empty());

    world_.resource_mut<menu::MenuUi>().screen = menu::MenuScreen::Paused;
    // Tab is down again here, so it is the paused screen alone that keeps the list closed and
    // empty.
    frame(0.3, true);
    EXPECT_FALSE(shown(roster_));
    EXPECT_TRUE(children(roster_).empty());
}

TEST_F(OverlayWorld, FeedLinesAreTheToastPanelsChildren) {
    // This frame is the feed's first look and primes it. Without it, the death below would be
    // recorded silently.
    frame(1.0, false);
    destroy(bikes()[2], 40, 0);
    frame(2.0, false);
    std::vector<engine::Entity> lines = children(toasts_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(world_.get<engine::TextContent>(lines[0])->joined(), "Cy was derezzed by Al");
    EXPECT_EQ(world_.get<engine::TextContent>(lines[0])->spans.size(), 3u);

    // The line was taken at 2.0 and ends at 6.0, so it is still a child at 5.9 and has been
    // removed in the frame at exactly 6.0.
    frame(5.9, false);
    EXPECT_EQ(children(toasts_).size(), 1u);
    frame(6.0, false);
    EXPECT_TRUE(children(toasts_).empty());

    // A demo announces nothing.
    world_.resource_mut<launch::DemoKind>().kind = 1;
    // Bike 1 had not died before, so outside a demo this death would get a line in the next frame.
    destroy(bikes()[1], 60);
    frame(7.0, false);
    EXPECT_TRUE(children(toasts_).empty());
}

TEST_F(OverlayWorld, ClearChildrenDespawnsThemAll) {
    const engine::Entity a = world_.spawn_with(engine::UiStyle{});
    const engine::Entity b = world_.spawn_with(engine::UiStyle{});
    const engine::Entity under = world_.spawn_with(engine::UiStyle{});
    engine::hierarchy::set_parent(world_, a, toasts_);
    engine::hierarchy::set_parent(world_, b, toasts_);
    // A grandchild of the panel, there to show that clearing takes whole subtrees and leaves no
    // orphan behind.
    engine::hierarchy::set_parent(world_, under, b);
    clear_children(world_, toasts_);
    EXPECT_FALSE(world_.alive(a));
    EXPECT_FALSE(world_.alive(b));
    EXPECT_FALSE(world_.alive(under));
    EXPECT_TRUE(world_.alive(toasts_));
    EXPECT_TRUE(children(toasts_).empty());
    // The panel has no children left at this point, and clearing it again must neither fail nor
    // touch the panel itself.
    clear_children(world_, toasts_);  // nothing to do
    EXPECT_TRUE(world_.alive(toasts_));
}

}  // namespace

}  // namespace client::overlay
