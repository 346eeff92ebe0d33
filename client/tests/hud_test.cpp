// The HUD's lines from plain facts, its number fields, and its systems on a world's resources.

#include "client/hud.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/color.hpp"
#include "client/debug_view.hpp"
#include "client/launch.hpp"
#include "client/menu.hpp"
#include "client/net.hpp"
#include "client/round.hpp"
#include "client/sim_driver.hpp"
#include "engine/hierarchy.hpp"
#include "engine/input.hpp"
#include "engine/text.hpp"
#include "engine/ui_app.hpp"
#include "engine/world.hpp"
#include "sim/bike.hpp"

namespace client::hud {

namespace {

using Lines = std::vector<std::string>;

// Riding at 12.34 m/s, leaning right 0.2 rad, nose 0.05 rad down, on the ground.
HudFacts debug_facts() {
    // Fields not set here keep their defaults, which the cases below read as no key held, on the
    // ground, manual play and respawning.
    HudFacts f;
    f.debug = true;
    f.pose.speed = 12.34f;
    f.pose.lean = 0.2f;
    f.pose.pitch = -0.05f;
    f.colour_name = "cyan";
    return f;
}

const std::string readout = " 12.3 m/s       44 km/h    lean   11 deg    pitch   -3 deg    GROUND";

TEST(HudText, NumberFieldsKeepTheirWidthsAndZeroHasNoSign) {
    struct Case {
        float value;
        // A minimum, not a limit: 123456 in a width of 5 prints all six digits, because cutting a
        // number would show a wrong value.
        int width;
        int decimals;
        const char* text;
    };
    // A value that rounds to zero prints as an unsigned zero (in place of C's "-0"), so a level
    // bike reads "0" whichever side of level the physics left it.
    const Case cases[] = {
        {12.34f, 5, 1, " 12.3"},   {44.42f, 5, 0, "   44"}, {-2.86f, 4, 0, "  -3"},
        {-0.0f, 4, 0, "   0"},     {-0.0f, 5, 1, "  0.0"},  {-0.4f, 4, 0, "   0"},
        {-0.04f, 5, 1, "  0.0"},   {-0.06f, 5, 1, " -0.1"}, {-0.6f, 4, 0, "  -1"},
        {0.0f, 4, 0, "   0"},      {-120.0f, 4, 0, "-120"}, {123456.0f, 5, 0, "123456"},
        {-1234.5f, 4, 0, "-1234"}, {99.96f, 5, 1, "100.0"},
    };
    // The sign follows the rounded text, not the value: at one decimal -0.04 becomes 0.0 but -0.06
    // becomes -0.1. Rounding can also add a digit, as 99.96 does on its way to 100.0, and the
    // exact tie -1234.5 goes to the even -1234.
    for (const Case& c : cases) {
        EXPECT_EQ(fixed(c.value, c.width, c.decimals), c.text)
            << c.value << " in " << c.width << "." << c.decimals;
    }
}

TEST(HudText, LinesForEachCase) {
    struct Case {
        const char* what;
        HudFacts facts;
        Lines lines;
    };
    std::vector<Case> cases;
    cases.push_back({"offline rider alive, overlay off: no HUD at all", HudFacts{}, {}});
    {
        // Each block builds its own facts, so a field changed for one case can't leak into the
        // next.
        HudFacts f = debug_facts();
        f.held.boost = true;
        cases.push_back({"overlay on, boosting, respawning match",
                         f,
                         {"ZARVO", readout, "BOOST  |  straight  |  manual  |  colour cyan",
                          "A/D steer    W boost    S brake    R respawn"}});
    }
    {
        HudFacts f = debug_facts();
        // The order is boost, brake, steer. Boost and brake together make a state of their own,
        // CRUISE, instead of one winning over the other, and a steer of -1 reads as left.
        f.held = {true, true, -1};
        f.plain_play = false;
        f.elimination = true;
        f.pose.airborne = true;
        f.colour_name = "random";
        // Cuts the six letters of GROUND off the end, so the airborne line differs from the shared
        // readout in its last word only. The key help differs too: with one life, Tab players
        // takes the place of R respawn.
        cases.push_back({"W and S together cruise; a demo; one life; in the air",
                         f,
                         {"ZARVO", readout.substr(0, readout.size() - 6) + "AIR",
                          "CRUISE  |  steer L  |  demo  |  colour random",
                          "A/D steer    W boost    S brake    Tab players"}});
    }
    {
        HudFacts f = debug_facts();
        f.held = {false, true, 1};
        f.pose = {};
        // About -0.06 degrees, which rounds to zero and must lose its sign, as the negative zero
        // pitch below must.
        f.pose.lean = -0.001f;
        f.pose.pitch = -0.0f;
        cases.push_back(
            {"braking, steering right, standing level",
             f,
             {"ZARVO", "  0.0 m/s        0 km/h    lean    0 deg    pitch    0 deg    GROUND",
              "BRAKE  |  steer R  |  manual  |  colour cyan",
              "A/D steer    W boost    S brake    R respawn"}});
    }
    {
        HudFacts f;
        f.observing = true;
        f.elimination = true;
        f.spectate = "observing orange - you ride next round    A/D cycles";
        cases.push_back({"observing",
                         f,
                         {std::string(observing_text),
                          "observing orange - you ride next round    A/D cycles"}});
    }
    {
        HudFacts f;
        f.elimination = true;
        f.spectate = "spectating orange    A/D cycles";
        cases.push_back(
            {"spectating while the round runs", f, {"spectating orange    A/D cycles"}});
        // The case above holds its own copy of the facts, so these later changes don't reach it.
        f.round_over = true;
        cases.push_back({"the round is over: the spectating line goes", f, {}});
        f.debug = true;
        f.colour_name = "cyan";
        // Checked on its own because only the count matters here: title, readout, state and key
        // help, with no spectating line added.
        const Lines with_overlay = hud_lines(f);
        EXPECT_EQ(with_overlay.size(), 4u) << "the overlay stays while the round is over";
    }
    for (const Case& c : cases) {
        EXPECT_EQ(hud_lines(c.facts), c.lines) << c.what;
    }
    // The newline goes between lines and not after the last, and no lines give an empty string.
    EXPECT_EQ(hud_text(Lines{"a", "b", "c"}), "a\nb\nc");
    EXPECT_EQ(hud_text(Lines{}), "");
}

TEST(HudText, ShownOnlyInGameWhenSwitchedOnWithSomethingToSay) {
    // Screens are taken by number, so this bound has to cover the highest MenuScreen value. Each
    // of the three conditions is enough by itself to hide the HUD.
    for (int s = 0; s <= 9; ++s) {
        const auto screen = static_cast<menu::MenuScreen>(s);
        const bool in_game = screen == menu::MenuScreen::InGame;
        EXPECT_EQ(hud_shown(screen, true, true), in_game) << s;
        EXPECT_FALSE(hud_shown(screen, false, true)) << s;
        EXPECT_FALSE(hud_shown(screen, true, false)) << s;
    }
}

// The resources the HUD's systems read, as the start-up inserts them, with the debug overlay on.
class HudWorld : public testing::Test {
  protected:
    void SetUp() override {
        world_.insert_resource(color::PlayerColor{});
        world_.insert_resource(launch::DemoKind{});
        menu::MenuUi ui;
        ui.screen = menu::MenuScreen::InGame;
        world_.insert_resource(ui);
        world_.insert_resource(round::Watch{});
        auto cs = sim_driver::ClientSim::create(0, 0, true, 7, sim::ArenaSize::medium);
        world_.insert_resource(std::move(cs));
        world_.insert_resource(sim_driver::HeldInput{});
        world_.insert_resource(HudVisible{});
        debug_view::DebugView debug;
        debug.overlay = true;
        world_.insert_resource(debug);
        world_.insert_resource(NetPlay{});
        world_.insert_resource(engine::Keyboard{});
        spawn_hud(world_);
        // The query must find exactly one HudText, so this comes after spawn_hud and before any
        // test adds a second node.
        node_ = std::get<0>(*world_.query<const HudText>().single());
    }

    // The toggle runs before the update, so a press of F1 shows in the visibility of the same
    // frame. Each system keeps its own SystemState from one frame to the next.
    void frame(bool f1 = false) {
        auto& keys = world_.resource_mut<engine::Keyboard>();
        keys.pressed_keys.reset();
        keys.pressed_keys.set(static_cast<std::size_t>(engine::Key::f1), f1);
        world_.run_system(toggle_, toggle_hud);
        world_.run_system(update_, update_hud);
    }
    [[nodiscard]] bool visible() const {
        // A node without a Visibility component counts as hidden, whereas text() needs its
        // component to be there.
        const auto* v = world_.get<engine::Visibility>(node_);
        return v != nullptr && *v == engine::Visibility::visible;
    }
    [[nodiscard]] std::string text() const {
        return world_.get<engine::TextContent>(node_)->joined();
    }

    engine::World world_;
    engine::Entity node_;
    engine::SystemState toggle_;
    engine::SystemState update_;
};

TEST_F(HudWorld, NodeIsPlacedTopLeftInTheHudColour) {
    const auto* style = world_.get<engine::UiStyle>(node_);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->position, engine::Position::Absolute);
    EXPECT_EQ(style->left.value, 18.0f);
    EXPECT_EQ(style->top.value, 16.0f);
    const auto* content = world_.get<engine::TextContent>(node_);
    // No frame has run yet, so this is the text the node is spawned with; the first update
    // replaces it.
    EXPECT_EQ(content->joined(), "Zarvo");
    EXPECT_EQ(content->size, 22.0f);
    EXPECT_EQ(content->spans.front().colour, (engine::Srgba{0.75f, 0.95f, 1.0f, 1.0f}));
    EXPECT_EQ(world_.get<engine::UiZIndex>(node_)->value, 0);
}

TEST_F(HudWorld, ReadsTheFollowedBikeAndHidesOnEveryMenuScreen) {
    auto& cs = world_.resource_mut<sim_driver::ClientSim>();
    ASSERT_GE(cs.sim.bikes.size(), 2u);
    cs.sim.bikes[1].motion.speed = 20.0f;
    // Both pose sets are made equal, so a blend between them gives 20 m/s at whatever fraction.
    // Bike 1 alone is given this speed, so reading 20.0 and 72 km/h shows that Watch::own picks
    // the bike.
    cs.poses = cs.prev_poses = sim_driver::poses_of(cs.sim);
    world_.resource_mut<round::Watch>().own = 1;  // the local rider rides bike 1
    world_.resource_mut<sim_driver::HeldInput>().brake = true;
    frame();
    EXPECT_TRUE(visible());
    // A search from position 0 that returns 0 is a prefix test; it stops before the lean value,
    // which this test doesn't set.
    EXPECT_EQ(text().rfind("ZARVO\n 20.0 m/s       72 km/h    lean ", 0), 0u) << text();
    EXPECT_NE(text().find("BRAKE  |  straight  |  manual  |  colour "), std::string::npos);

    for (const menu::MenuScreen screen :
         {menu::MenuScreen::Paused, menu::MenuScreen::Main, menu::MenuScreen::Settings,
          menu::MenuScreen::Team, menu::MenuScreen::Credits}) {
        world_.resource_mut<menu::MenuUi>().screen = screen;
        frame();
        EXPECT_FALSE(visible()) << static_cast<int>(screen);
        EXPECT_FALSE(text().empty()) << "the lines are still made behind the menu";
    }
    world_.resource_mut<menu::MenuUi>().screen = menu::MenuScreen::InGame;
    // Hidden this time by having no lines, not by the screen, and the old text is cleared as well.
    world_.resource_mut<debug_view::DebugView>().overlay = false;
    frame();
    EXPECT_FALSE(visible()) << "an offline rider alive without the overlay has no lines";
    EXPECT_EQ(text(), "");
}

TEST_F(HudWorld, F1FlipsTheHudAndAHiddenStartWaitsForIt) {
    world_.resource_mut<HudVisible>().shown = false;  // as the road-mark shot starts
    frame();
    // Two frames without F1 show that the update doesn't switch the HUD back on by itself.
    EXPECT_FALSE(visible());
    frame();
    EXPECT_FALSE(visible());
    frame(true);
    EXPECT_TRUE(world_.resource<HudVisible>().shown);
    EXPECT_TRUE(visible());
    frame();
    EXPECT_TRUE(visible()) << "held, F1 is not pressed again";
    frame(true);
    EXPECT_FALSE(visible());
}

TEST_F(HudWorld, TwoNodesLeaveBothAlone) {
    // With two HudText nodes there is no single one to write to, so the update leaves both with
    // their spawn text instead of picking one.
    spawn_hud(world_);
    frame();
    for (auto [e, marker, content] : world_.query<const HudText, const engine::TextContent>()) {
        EXPECT_EQ(content.joined(), "Zarvo");
    }
}

}  // namespace

}  // namespace client::hud
