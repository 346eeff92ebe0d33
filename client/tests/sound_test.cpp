/*
 * Drives the game's sound code from end to end: spotting events in match states, choosing clip
 * parameters, generating engine loops, and finally mixing a whole ride offline. A match state is
 * edited by hand, the watcher compares it with its memory and pushes events into a queue, and the
 * playback system drains that queue into audio players. Engine sound takes another path, where
 * per-voice controls hold target rate and gain and decoders glide towards them. The order of calls
 * matters throughout: the watcher needs a baseline look before a change can count as an event, and
 * sounds leave the queue only when it is drained with a time step.
 */
#include "client/sound.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>

#include "client/launch.hpp"
#include "client/net.hpp"
#include "client/round.hpp"
#include "client/settings.hpp"
#include "client/sim_driver.hpp"
#include "engine/app.hpp"
#include "engine/audio_app.hpp"
#include "engine/hierarchy.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"
#include "sfx/sfx.hpp"

namespace {

using namespace client;
using namespace client::sound;

// ---- The watcher ----------------------------------------------------------------------------

// A match whose countdown is over, its three bikes alive on the ground.
sim::Sim running_match() {
    sim::Sim s = sim::Sim::practice();
    // With go at tick 0 and the clock already at 1000, no countdown or go event can mix into cases
    // about crashes, landings and bounces.
    s.go_tick = 0;
    s.tick = 1000;
    for (sim::Bike& bike : s.bikes) {
        bike.books.alive = true;
        bike.motion.airborne = false;
    }
    return s;
}

// One step of a scripted match: the change is applied to the running state, then the watcher looks
// once. The expected kinds are compared as a whole list, so an extra event, a missing one or a
// different order fails.
struct WatchFrame {
    std::function<void(sim::Sim&)> change;
    std::vector<std::uint8_t> kinds;  // pushed in this frame
    bool in_game = true;
    std::uint32_t round = 0;
};

// A script plus its starting state. An empty `own` stands for an observer, who follows no bike,
// and `start` is a factory so that a case can't inherit edits from another.
struct WatchCase {
    const char* name;
    std::vector<WatchFrame> frames;
    std::optional<std::size_t> own = 0;
    std::function<sim::Sim()> start = running_match;
};

std::function<void(sim::Sim&)> at_tick(std::uint64_t tick) {
    return [tick](sim::Sim& s) { s.tick = tick; };
}
// Puts a bike in the air with a given vertical speed, negative meaning falling. The watcher must
// look once in this state, because the landing that follows wipes the speed.
std::function<void(sim::Sim&)> fly(std::size_t bike, float vy, std::uint64_t tick) {
    return [=](sim::Sim& s) {
        s.tick = tick;
        s.bikes[bike].motion.airborne = true;
        s.bikes[bike].motion.vy = vy;
    };
}
// Zeroes the vertical speed together with the touchdown, as a real landing would. The impact can
// therefore only be judged by the speed remembered from an earlier look.
std::function<void(sim::Sim&)> land(std::size_t bike, std::uint64_t tick) {
    return [=](sim::Sim& s) {
        s.tick = tick;
        s.bikes[bike].motion.airborne = false;
        s.bikes[bike].motion.vy = 0.0f;
    };
}
// Advances the clock by one so the frame reads as ordinary progress, and leaves `airborne` alone
// so that a death by itself never looks like a landing.
std::function<void(sim::Sim&)> die(std::size_t bike) {
    return [=](sim::Sim& s) {
        s.tick += 1;
        s.bikes[bike].books.alive = false;
    };
}

TEST(SoundWatcher, FindsTheEventsOfEachMatchState) {
    // Five seconds at 60 ticks each. At tick 60 there are 240 left, so the display changes to 4
    // and a tick sounds; at 30 there are 270 left, still the fifth second, so nothing does. Tick
    // 241 has 59 left and shows that the change is found even when the exact boundary, 240, was
    // skipped.
    const auto countdown = [] {
        sim::Sim s = running_match();
        s.tick = 0;
        s.go_tick = 300;
        return s;
    };
    // In the landing case the touchdowns are at 1002, 1020 and 1031. The second comes 18 ticks
    // (0.3 s) after the first and is silent. The third is only 11 ticks after the silent one but
    // 29 after the one that sounded, so the spacing counts from the last audible landing.
    const std::vector<WatchCase> cases = {
        {"one tick per displayed second, then one go",
         {{at_tick(0), {kind::countdown_tick}},
          {at_tick(30), {}},
          {at_tick(60), {kind::countdown_tick}},
          {at_tick(120), {kind::countdown_tick}},
          {at_tick(180), {kind::countdown_tick}},
          {at_tick(241), {kind::countdown_tick}},
          {at_tick(299), {}},
          {at_tick(300), {kind::go}},
          {at_tick(301), {}}},
         0,
         countdown},
        {"joining a running round sounds no countdown",
         {{at_tick(100), {}, false}, {at_tick(400), {}}, {at_tick(401), {}}},
         0,
         countdown},
        {"a fall at 3.9 m/s lands silently", {{fly(1, -3.9f, 1001), {}}, {land(1, 1002), {}}}},
        {"landings of one bike 0.3 s apart: only the first sounds",
         {{fly(1, -10.0f, 1001), {}},
          {land(1, 1002), {kind::landing}},
          {fly(1, -10.0f, 1010), {}},
          {land(1, 1020), {}},
          {fly(1, -10.0f, 1030), {}},
          {land(1, 1031), {kind::landing}}}},
        {"a bike dying in mid-air crashes and does not land",
         {{fly(2, -12.0f, 1001), {}},
          {[](sim::Sim& s) {
               // Death and touchdown arrive in the same look, so both transitions are visible at
               // once and the crash has to win.
               die(2)(s);
               s.bikes[2].motion.airborne = false;
           },
           {kind::crash}},
          {at_tick(1010), {}}}},
        {"the own bike's crash is its own; another's is not",
         {{die(0), {kind::own_crash}}, {die(1), {kind::crash}}}},
        {"an observer has no own crash", {{die(0), {kind::crash}}}, std::nullopt},
        {"a bounce sounds once",
         {{[](sim::Sim& s) { s.bikes[1].books.bounces += 1; }, {kind::bounce}},
          {at_tick(1001), {}}}},
        {"a changed bike count reports nothing for that frame",
         {{[](sim::Sim& s) {
               // Two bikes remain, one newly dead and one with a new bounce. With bikes removed,
               // indices can't be matched to the memory, so neither change may be reported.
               s.bikes.pop_back();
               s.bikes[0].books.alive = false;
               s.bikes[1].books.bounces += 1;
           },
           {}}}},
        {"a new round or a restarted match reports nothing for the change",
         {{[](sim::Sim& s) { s.bikes[1].books.alive = false; }, {}, true, 1},
          {[](sim::Sim& s) {
               // The round number stays 1 here, so the clock falling back to 5 is what gives the
               // restart away. The revived and the newly dead bike then belong to a different
               // match and become the new baseline.
               s.tick = 5;
               s.bikes[1].books.alive = true;
               s.bikes[2].books.alive = false;
           },
           {},
           true,
           1}}},
        {"off the game screen nothing is detected nor remembered",
         {{die(1), {}, false}, {at_tick(1002), {kind::crash}}}},
    };
    for (const WatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Sim s = c.start();
        SimWatch watch;
        SfxQueue queue;
        // Without this look the first scripted change would itself become the baseline and go
        // unreported.
        detect(watch, queue, {&s, 0, true, c.own});  // the first look takes the baseline
        (void)queue.due(0.0f);
        // The baseline look already used up tick 0, whose countdown sound the first scripted frame
        // expects. The memory is therefore rebuilt from the state, with the seen tick set back to
        // 0. A fresh start state is made just to read `go_tick`.
        if (c.start().go_tick > 0) {
            watch = SimWatch{};  // the countdown cases count their first frame too
            rebaseline(watch, s);
            watch.seen_tick = 0;
        }
        for (std::size_t f = 0; f < c.frames.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            // Changes pile up on the same state, so a bike killed in one frame stays dead in the
            // following ones.
            c.frames[f].change(s);
            detect(watch, queue, {&s, c.frames[f].round, c.frames[f].in_game, c.own});
            std::vector<std::uint8_t> kinds;
            // A zero time step hands over what is ready now and removes it, so the next frame
            // starts with no leftovers from this one.
            for (const Sfx& sfx : queue.due(0.0f)) {
                kinds.push_back(sfx.kind);
            }
            EXPECT_EQ(kinds, c.frames[f].kinds);
        }
    }
}

TEST(SoundWatcher, LandingStrengthAndPlaceAndBounceData) {
    sim::Sim s = running_match();
    SimWatch watch;
    SfxQueue queue;
    detect(watch, queue, {&s, 0, true, 0});
    fly(1, -18.0f, 1001)(s);
    detect(watch, queue, {&s, 0, true, 0});
    land(1, 1002)(s);
    // The place is set after touchdown and before the look, so the sound must come from where the
    // bike is when the landing is seen.
    s.bikes[1].motion.pos = {3, 4, 5};
    s.bikes[2].books.bounces += 1;
    s.bikes[2].books.contact_point = {7, 8, 9};
    s.bikes[2].books.bounce_strength = 0.4f;
    // The followed bike is now 1, not 0 as in the earlier looks. The landing must be marked as own
    // by the current value, while bike 2's bounce is not.
    detect(watch, queue, {&s, 0, true, 1});
    const std::vector<Sfx> due = queue.due(0.0f);
    ASSERT_EQ(due.size(), 2u);
    // A fall of 18 m/s reaches full strength, 1.0. The bounce below instead passes on the contact
    // point and strength that the match recorded, not the bike's own position.
    EXPECT_EQ(due[0], (Sfx{kind::landing, true, {3, 4, 5}, 1.0f}));
    EXPECT_EQ(due[1], (Sfx{kind::bounce, false, {7, 8, 9}, 0.4f}));
}

// Checks the system around the watcher. Plain detection keeps its old memory while off the game
// screen, and would report the death on return; the system has to take a new baseline at that
// moment so that old events aren't played late.
TEST(SoundWatcher, TheGameScreenComingBackReBaselinesTheMemory) {
    engine::World world;
    world.insert_resource(launch::DemoKind{sim_driver::mode::demo, 0});
    world.insert_resource(sim_driver::ClientSim{});
    world.resource_mut<sim_driver::ClientSim>().sim = running_match();
    world.insert_resource(NetPlay{});
    world.insert_resource(round::Watch{});
    world.insert_resource(SimWatch{});
    world.insert_resource(SfxQueue{});
    detect_sim_sounds(world);
    // The menu opens over a networked match that runs on: a bike dies behind it.
    world.resource_mut<launch::DemoKind>().kind = sim_driver::mode::play;
    world.resource_mut<sim_driver::ClientSim>().sim.bikes[1].books.alive = false;
    detect_sim_sounds(world);
    world.resource_mut<launch::DemoKind>().kind = sim_driver::mode::demo;
    // This is the first look back on the game screen. Bike 1's death is absorbed here, and the
    // later death of bike 2 proves that the watcher is listening again.
    detect_sim_sounds(world);
    EXPECT_TRUE(world.resource_mut<SfxQueue>().due(0.0f).empty());
    world.resource_mut<sim_driver::ClientSim>().sim.bikes[2].books.alive = false;
    detect_sim_sounds(world);
    EXPECT_EQ(world.resource_mut<SfxQueue>().due(0.0f).size(), 1u);
}

TEST(SfxQueue, AFireworkWaitsHalfASecondOthersComeAtOnce) {
    SfxQueue queue;
    queue.push({.kind = kind::firework});
    queue.push({.kind = kind::go});
    // The firework was pushed first but must not hold up the go sound behind it. The same call
    // also counts its delay down, from 0.5 s to 0.2 s.
    EXPECT_EQ(queue.due(0.3f), std::vector<Sfx>{Sfx{.kind = kind::go}});
    ASSERT_EQ(queue.entries.size(), 1u);
    EXPECT_NEAR(queue.entries[0].delay, 0.2f, 1e-6f);
    // The step uses up what is left of the delay, and a delay that has just run out counts as due.
    EXPECT_EQ(queue.due(0.2f), std::vector<Sfx>{Sfx{.kind = kind::firework}});
    EXPECT_TRUE(queue.entries.empty());
}

// ---- Playback -------------------------------------------------------------------------------

TEST(SoundPlayback, ParametersPerEventKind) {
    struct Case {
        const char* name;
        Sfx sfx;
        // The running play number. It picks the clip variant and a slight change of speed, so
        // repeats differ while a given number gives the same result.
        std::uint32_t n;
        float master;
        std::optional<std::size_t> clip;  // none: not played
        float volume;
        float speed;
        bool spatial;
    };
    const sim::Vec3 far24{24, 0, 0};
    // Volumes follow from strength and distance. Bounce strength 0.33 gives (0.35 + 0.2145) * 0.9
    // = 0.508. A crash at 24 m gets 12 / 24 = 0.5, at 11 m it is capped at 1, and at 1300 m about
    // 0.009 is too quiet to play. Another's landing of strength 0.5 gives 0.675 * 0.5 * 0.8 =
    // 0.27. Bounce speed depends on unsigned wrap-around: for n = 1 the hash term is 40503 % 100 =
    // 3, giving 0.953. Landing speed repeats after five: n = 7 uses step 2.
    const std::vector<Case> cases = {
        {"ping", {.kind = kind::menu_ping}, 1, 1.0f, slot::menu_ping, 0.6f, 1.0f, false},
        {"tick", {.kind = kind::countdown_tick}, 1, 0.5f, slot::countdown_tick, 0.4f, 1.0f, false},
        {"go", {.kind = kind::go}, 1, 1.0f, slot::go, 0.9f, 1.0f, false},
        {"bounce 0.33 is medium, odd n is variant B",
         {.kind = kind::bounce, .strength = 0.33f},
         1,
         1.0f,
         slot::bounce_light_a + 3,
         (0.35f + 0.65f * 0.33f) * 0.9f,
         0.95f + 0.1f * (((1u * 0x9E3779B1u) >> 16) % 100u) / 100.0f,
         true},
        {"bounce 0.7 is heavy, even n is variant A",
         {.kind = kind::bounce, .strength = 0.7f},
         2,
         1.0f,
         slot::bounce_light_a + 4,
         (0.35f + 0.65f * 0.7f) * 0.9f,
         0.95f + 0.1f * (((2u * 0x9E3779B1u) >> 16) % 100u) / 100.0f,
         true},
        {"bounce 0.1 is light",
         {.kind = kind::bounce, .strength = 0.1f},
         4,
         1.0f,
         slot::bounce_light_a,
         (0.35f + 0.065f) * 0.9f,
         0.95f + 0.1f * (((4u * 0x9E3779B1u) >> 16) % 100u) / 100.0f,
         true},
        {"crash at 24 m: half",
         {.kind = kind::crash, .position = far24},
         1,
         1.0f,
         slot::crash,
         0.5f,
         1.0f,
         true},
        {"crash within 12 m: full",
         {.kind = kind::crash, .position = {0, 11, 0}},
         1,
         1.0f,
         slot::crash,
         1.0f,
         1.0f,
         true},
        {"own crash never fades",
         {.kind = kind::own_crash, .position = {500, 0, 0}},
         1,
         1.0f,
         slot::crash,
         1.0f,
         1.0f,
         true},
        {"crash 1300 m away is not played",
         {.kind = kind::crash, .position = {1300, 0, 0}},
         1,
         1.0f,
         std::nullopt,
         0,
         0,
         false},
        {"own landing: plain, no distance",
         {.kind = kind::landing, .own = true, .position = {900, 0, 0}, .strength = 0.6f},
         3,
         1.0f,
         slot::landing_heavy,
         0.35f + 0.65f * 0.6f,
         0.97f + 3 * 0.012f,
         false},
        {"another's landing fades and is placed",
         {.kind = kind::landing, .position = far24, .strength = 0.5f},
         7,
         1.0f,
         slot::landing_light,
         (0.35f + 0.65f * 0.5f) * 0.5f * 0.8f,
         0.97f + 2 * 0.012f,
         true},
        {"firework 320 m away",
         {.kind = kind::firework, .position = {0, 0, 320}},
         6,
         1.0f,
         slot::firework,
         0.35f,
         0.95f + 0.02f,
         true},
        {"master 0 plays nothing", {.kind = kind::go}, 1, 0.0f, std::nullopt, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The listener stands at the origin, so the length of a position in the table is its
        // distance.
        const auto p = playback(c.sfx, c.n, glm::vec3(0.0f), c.master);
        // Stops the test on a mismatch, since the checks below dereference both optionals. For
        // unplayed sounds, the remaining table values are unused.
        ASSERT_EQ(p.has_value(), c.clip.has_value());
        if (!p) {
            continue;
        }
        EXPECT_EQ(p->clip, *c.clip);
        EXPECT_NEAR(p->volume, c.volume, 1e-5f);
        EXPECT_NEAR(p->speed, c.speed, 1e-5f);
        EXPECT_EQ(p->position.has_value(), c.spatial);
    }
}

// A world with the bank in place, the queue and the settings, for the playback system.
struct PlayWorld {
    engine::World world;
    PlayWorld() {
        world.insert_resource(SfxQueue{});
        world.insert_resource(settings::GameSettings{});
        world.insert_resource(engine::Time{});
        SfxBank bank;
        // Each slot gets its own empty clip, so comparing pointers is enough to tell which slot a
        // player uses.
        for (Clip& clip : bank.clips) {
            clip = std::make_shared<const engine::AudioClip>();
        }
        world.insert_resource(bank);
    }
    std::size_t players() {
        std::size_t n = 0;
        for (auto item : world.query<const engine::AudioPlayer>()) {
            (void)item;
            ++n;
        }
        return n;
    }
};

TEST(SoundPlayback, MuteOrVolumeZeroSpawnsNothingAndStillEmptiesTheQueue) {
    // Both ways to silence are tried apart: muted at volume 80, then unmuted at volume 0. The
    // queue must still be emptied, or the old sounds would burst out when the volume returns.
    for (const bool muted : {true, false}) {
        PlayWorld w;
        auto& set = w.world.resource_mut<settings::GameSettings>();
        set.muted = muted;
        set.volume = muted ? 80 : 0;
        w.world.resource_mut<SfxQueue>().push({.kind = kind::go});
        play_sounds(w.world);
        EXPECT_EQ(w.players(), 0u);
        EXPECT_TRUE(w.world.resource<SfxQueue>().entries.empty());
    }
    PlayWorld w;
    w.world.resource_mut<settings::GameSettings>().volume = 250;
    // An own crash plays at full volume at any distance, so the player's volume shows the master
    // volume directly.
    w.world.resource_mut<SfxQueue>().push({.kind = kind::own_crash});
    play_sounds(w.world);
    ASSERT_EQ(w.players(), 1u);
    for (auto [e, player] : w.world.query<const engine::AudioPlayer>()) {
        EXPECT_FLOAT_EQ(player.volume, 1.0f);  // above 100 plays as 100
        EXPECT_TRUE(player.spatial);
        // A spatial player needs a transform to be heard from a place.
        EXPECT_NE(w.world.get<engine::Transform>(e), nullptr);
    }
}

TEST(SoundPlayback, TheCounterAlternatesBounceVariantsAcrossOtherEvents) {
    PlayWorld w;
    auto& queue = w.world.resource_mut<SfxQueue>();
    queue.push({.kind = kind::bounce, .strength = 0.1f});         // n = 1: B
    queue.push({.kind = kind::crash, .position = {5000, 0, 0}});  // n = 2, too quiet
    queue.push({.kind = kind::bounce, .strength = 0.1f});         // n = 3: B
    queue.push({.kind = kind::bounce, .strength = 0.1f});         // n = 4: A
    play_sounds(w.world);
    const SfxBank& bank = w.world.resource<SfxBank>();
    std::vector<Clip> played;
    for (auto [e, player] : w.world.query<const engine::AudioPlayer>()) {
        played.push_back(player.clip);
    }
    // The crash is never heard but still takes number 2, so the second bounce gets 3 and repeats
    // variant B. Counting only audible sounds would give B, A, B. The comparison also relies on
    // the query returning players in the order they were spawned.
    EXPECT_EQ(played, (std::vector<Clip>{bank.clips[2], bank.clips[2], bank.clips[1]}));
}

// ---- Engine voices --------------------------------------------------------------------------

std::shared_ptr<const std::vector<float>> loop_of(std::vector<float> samples) {
    return std::make_shared<const std::vector<float>>(std::move(samples));
}

TEST(EngineDecoder, GlidesToItsTargetsWithATimeConstantOfOneTwentyFifthSecond) {
    auto control = std::make_shared<EngineControl>();
    // A loop of ones makes the output equal to the gain, so a sample can be read as the gain
    // itself.
    EngineDecoder decoder(loop_of(std::vector<float>(100, 1.0f)), control);
    EXPECT_EQ(decoder.next_sample(), 0.0f);  // made while silent: starts silent
    control->set(2.0f, 1.0f);
    // One time constant is 44100 / 25 = 1764 samples. After it a glide has covered 1 - 1/e, about
    // 63%, of its way: gain 0.632 and rate 1.632. The tolerance absorbs the one-sample difference.
    for (int i = 0; i < 44100 / 25 - 1; ++i) {
        (void)decoder.next_sample();
    }
    EXPECT_NEAR(decoder.gain(), 1.0f - std::exp(-1.0f), 2e-3f);
    EXPECT_NEAR(decoder.rate(), 1.0f + (1.0f - std::exp(-1.0f)), 2e-3f);
    // A further second is 25 time constants, which leaves nothing measurable of the glide.
    for (int i = 0; i < 44100; ++i) {
        (void)decoder.next_sample();
    }
    EXPECT_NEAR(decoder.next_sample(), 1.0f, 1e-4f);
}

TEST(EngineDecoder, InterpolatesAcrossTheSeamAndClampsTheRate) {
    auto control = std::make_shared<EngineControl>();
    // The targets are set before the decoder is made, so it starts on them without a glide and the
    // expected samples are exact.
    control->set(0.5f, 1.0f);
    EngineDecoder seam(loop_of({0, 10, 20, 30}), control);
    std::vector<float> got;
    for (int i = 0; i < 9; ++i) {
        got.push_back(seam.next_sample());
    }
    // At half speed each second value lies midway between neighbours. After 30 the neighbour is
    // the first sample again, giving 15 and then 0; without that wrap the loop would click at its
    // seam.
    EXPECT_EQ(got, (std::vector<float>{0, 5, 10, 15, 20, 25, 30, 15, 0}));

    std::vector<float> ramp(100);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<float>(i);
    }
    // Requested rates of 4 and 0.1 are held to 3 and 0.3. In a ramp the sample value equals its
    // position, so the second sample shows the step directly.
    for (const auto& [target, step] : {std::pair{4.0f, 3.0f}, std::pair{0.1f, 0.3f}}) {
        control->set(target, 1.0f);
        EngineDecoder decoder(loop_of(ramp), control);
        (void)decoder.next_sample();
        EXPECT_NEAR(decoder.next_sample(), step, 1e-5f);
        EXPECT_NEAR(decoder.position(), 2 * step, 1e-5f);
    }
}

TEST(EngineDecoder, SkipStepsAsManySamplesAsTheDurationHolds) {
    auto control = std::make_shared<EngineControl>();
    control->set(1.7f, 0.8f);
    std::vector<float> noise(441);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        noise[i] = std::sin(static_cast<float>(i) * 0.37f);
    }
    EngineDecoder stepped(loop_of(noise), control);
    EngineDecoder skipped(loop_of(noise), control);
    // Changing the targets after both decoders exist puts them in mid-glide, so skipping has to
    // advance rate and gain as well as position. A thousand samples also cross the seam of the
    // 441-sample loop more than once.
    control->set(0.9f, 0.2f);
    for (int i = 0; i < 1000; ++i) {
        (void)stepped.next_sample();
    }
    // The division rounds down to 22675736 ns, which holds slightly less than 1000 samples and
    // would skip 999. The extra nanosecond lifts it just over.
    skipped.skip(1000ull * 1'000'000'000ull / 44100ull + 1);  // floor gives exactly 1000
    // The comparisons are exact, so a skip that reached nearly the same state by a shortcut
    // formula with different rounding would fail.
    EXPECT_EQ(skipped.position(), stepped.position());
    EXPECT_EQ(skipped.gain(), stepped.gain());
    EXPECT_EQ(skipped.next_sample(), stepped.next_sample());
}

TEST(EngineVoices, FollowedBikeThenTheNearestOthersInBikeOrderOnTies) {
    std::vector<EngineBike> bikes(7);
    // Distances are 5, 24, 48, 24, 90, 60 and 24 m. Three bikes tie at 24 m and the four places
    // for others go to 1, 3, 6 and then 2, leaving out those at 60 and 90 m.
    const std::vector<glm::vec3> at = {{5, 0, 0},  {0, 0, 24}, {0, 0, -48}, {24, 0, 0},
                                       {0, 0, 90}, {0, 0, 60}, {-24, 0, 0}};
    for (std::size_t i = 0; i < bikes.size(); ++i) {
        bikes[i].position = at[i];
        bikes[i].speed = 32.0f;
    }
    const EngineTargets live = engine_targets(bikes, 0, glm::vec3(0), glm::vec3(0));
    ASSERT_TRUE(live[0]);
    EXPECT_EQ(live[0]->bike, 0u);
    const sfx::EngineVoice voice = sfx::engine_voice(32.0f);
    EXPECT_FLOAT_EQ(live[0]->gain, voice.gain * 0.55f);
    std::vector<std::size_t> order;
    for (std::size_t v = 1; v < 5; ++v) {
        ASSERT_TRUE(live[v]);
        order.push_back(live[v]->bike);
        EXPECT_FLOAT_EQ(live[v]->rate, voice.rate);  // nothing moves: no Doppler
    }
    EXPECT_EQ(order, (std::vector<std::size_t>{1, 3, 6, 2}));
    EXPECT_NEAR(live[4]->gain, live[1]->gain / 2, 1e-6f);  // 48 m against 24 m

    bikes[0].alive = false;  // the followed bike dead: the others still sound
    bikes[1].alive = false;
    const EngineTargets dead = engine_targets(bikes, 0, glm::vec3(0), glm::vec3(0));
    // The first voice is reserved for the followed bike and stays empty when it dies. With bike 1
    // dead too, the nearest other is bike 3.
    EXPECT_FALSE(dead[0]);
    EXPECT_EQ(dead[1]->bike, 3u);

    // Only the velocity changes, not the `speed` that sets the engine's base rate, so the higher
    // rate is due to the approach alone.
    bikes[3].velocity = {-40, 0, 0};  // coming straight at the listener: pitched up
    const EngineTargets doppler = engine_targets(bikes, 0, glm::vec3(0), glm::vec3(0));
    EXPECT_GT(doppler[1]->rate, voice.rate * 1.05f);
}

TEST(EngineVoices, RawVelocityClampsAndAChangedBikeCountRestartsIt) {
    // 10 m in a millisecond would be 10,000 m/s. The cap of 80 keeps a respawn or a position jump
    // from bending the pitch wildly.
    EXPECT_NEAR(glm::length(raw_velocity({10, 0, 0}, {0, 0, 0}, 0.001f)), 80.0f, 1e-3f);
    EngineMotion motion;
    motion.update({{0, 0, 0}}, {0, 0, 0}, 0.1f);
    EXPECT_EQ(motion.smoothed[0], glm::vec3(0));
    motion.update({{1, 0, 0}}, {0, 0, 0}, 0.1f);
    // The first update had no earlier position and gave zero. This one sees 1 m in 0.1 s, a raw 10
    // m/s, and moves by 1 - exp(-12 * 0.1), reaching about 6.99.
    EXPECT_NEAR(motion.smoothed[0].x, 10.0f * (1.0f - std::exp(-1.2f)), 1e-4f);
    // The added bike restarts the smoothing for all of them, so bike 0 reads zero although it
    // moved another metre.
    motion.update({{2, 0, 0}, {5, 0, 0}}, {0, 0, 0}, 0.1f);
    EXPECT_EQ(motion.smoothed[0], glm::vec3(0));
}

// The voices' controls in a world of the practice match.
struct VoiceWorld {
    engine::World world;
    VoiceWorld() {
        world.insert_resource(launch::DemoKind{sim_driver::mode::demo, 0});
        sim_driver::ClientSim cs;
        sim_driver::adopt_sim(cs, running_match());
        world.insert_resource(std::move(cs));
        world.insert_resource(NetPlay{});
        world.insert_resource(round::Watch{});
        world.insert_resource(settings::GameSettings{});
        world.insert_resource(engine::Time{});
        spawn_engine_voices(world, loop_of(std::vector<float>(10, 0.0f)));
    }
    std::vector<std::pair<float, float>> controls() {
        // Results are placed by voice index, not query order. A voice that was never spawned
        // leaves (0, 0), which differs from the idle pair of rate 1 and gain 0.
        std::vector<std::pair<float, float>> out(engine_voice_count);
        for (auto [e, voice] : world.query<const EngineVoice>()) {
            out[voice.index] = {voice.control->rate(), voice.control->gain()};
        }
        return out;
    }
};

TEST(EngineVoices, ControlsFollowTheScreenAndTheVolume) {
    VoiceWorld w;
    w.world.resource_mut<settings::GameSettings>().volume = 100;
    drive_engines(w.world);
    const auto full = w.controls();
    EXPECT_GT(full[0].second, 0.0f);
    EXPECT_GT(full[2].second, 0.0f);
    EXPECT_EQ(full[3], (std::pair{1.0f, 0.0f}));  // three bikes: two others only

    w.world.resource_mut<settings::GameSettings>().volume = 50;
    drive_engines(w.world);
    // The controls hold targets and the decoders do the gliding, so a new volume can be read in
    // full straight after one call.
    EXPECT_NEAR(w.controls()[0].second, full[0].second / 2, 1e-6f);
    w.world.resource_mut<settings::GameSettings>().muted = true;
    drive_engines(w.world);
    EXPECT_EQ(w.controls()[0].second, 0.0f);

    // Sound is switched back on first, so the silence below can only come from leaving the game
    // screen.
    w.world.resource_mut<settings::GameSettings>().muted = false;
    w.world.resource_mut<launch::DemoKind>().kind = sim_driver::mode::play;  // the main menu
    drive_engines(w.world);
    for (const auto& control : w.controls()) {
        EXPECT_EQ(control, (std::pair{1.0f, 0.0f}));
    }
}

// ---- A scripted ride, mixed offline ---------------------------------------------------------

constexpr std::size_t frames_per_tick = 735;  // 44,100 / 60

// Mono power of the mix around `hz` over [from, to) seconds (Goertzel), or over all
// frequencies when `hz` is 0.
double power(const std::vector<float>& mono, double from, double to, double hz = 0.0) {
    const auto a = static_cast<std::size_t>(from * 44100.0);
    const auto b = std::min(mono.size(), static_cast<std::size_t>(to * 44100.0));
    if (hz == 0.0) {
        double sum = 0.0;
        for (std::size_t i = a; i < b; ++i) {
            sum += double(mono[i]) * mono[i];
        }
        return sum / double(b - a);
    }
    const double w = 2.0 * std::numbers::pi * hz / 44100.0;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t i = a; i < b; ++i) {
        const double s0 = mono[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Dividing by the squared length makes windows of different lengths comparable: a steady sine
    // of amplitude A at `hz` gives about A * A / 4 however long it lasts. The full-band branch
    // gives A * A / 2 for the same sine, so the two kinds of result shouldn't be compared.
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / double(b - a) / double(b - a);
}

TEST(SoundRide, AnOfflineMixHoldsTheCountdownTheEnginesAndOneCrashAtTheirTimes) {
    engine::App app;
    app.install(engine::hierarchy::install);
    // Offline output waits for the test to pull samples, so the mix follows the scripted ticks and
    // not the speed of the machine.
    app.install(
        [](engine::App& a) { engine::audio_app::install_with(a, engine::AudioOutput::offline()); });
    engine::World& world = app.world();
    world.insert_resource(launch::DemoKind{sim_driver::mode::play, 0});  // the main menu first
    sim_driver::ClientSim start;
    sim::Sim match = sim::Sim::practice();
    match.go_tick = 120;  // a two-second countdown
    sim_driver::adopt_sim(start, std::move(match));
    world.insert_resource(std::move(start));
    world.insert_resource(NetPlay{});
    world.insert_resource(round::Watch{});
    world.insert_resource(settings::GameSettings{});
    world.insert_resource(engine::Time{});
    app.install(install);

    // Left and right samples alternate, so a tick of 735 frames needs 1470 floats.
    std::vector<float> block(2 * frames_per_tick);
    const auto render = [&] {
        world.resource_mut<engine::AudioDevice>().output.render_into(block);
    };
    // The bank builds in the background while the menu shows; the frames go on meanwhile.
    const auto started = std::chrono::steady_clock::now();
    while (!world.has_resource<SfxBank>()) {
        ASSERT_TRUE(app.update());
        render();
        // Limits the wait in real time, so a bank that never arrives fails the test instead of
        // hanging it.
        ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(app.update());  // the voices start
    render();

    world.resource_mut<launch::DemoKind>().kind = sim_driver::mode::demo;  // into the game
    world.resource_mut<engine::Time>().delta = 1.0f / 60.0f;
    constexpr std::uint64_t crash_tick = 240;
    // 5.5 seconds, enough to hold the crash at 4 s and the 0.6 s measured after it.
    constexpr std::uint64_t ride_ticks = 330;
    std::vector<float> mono;
    for (std::uint64_t t = 0; t < ride_ticks; ++t) {
        auto& cs = world.resource_mut<sim_driver::ClientSim>();
        // The first frame leaves the match unstepped, so the mix begins with the state that starts
        // the countdown.
        if (t > 0) {
            const auto inputs = sim_driver::inputs_for(cs.sim, sim_driver::mode::demo, 0, {}, 0);
            cs.sim.step(inputs);
            if (cs.sim.tick == crash_tick) {
                cs.sim.bikes[0].books.alive = false;  // the own bike breaks up
                cs.sim.bikes[0].books.died_at = crash_tick;
            }
            // The old poses must be saved before they are overwritten, or both sets would match
            // and the bikes would seem to stand still.
            cs.prev_poses = cs.poses;
            cs.poses = sim_driver::poses_of(cs.sim);
        }
        ASSERT_TRUE(app.update());
        render();
        for (std::size_t i = 0; i < frames_per_tick; ++i) {
            mono.push_back(0.5f * (block[2 * i] + block[2 * i + 1]));
        }
    }
    // The frame of tick t is mixed from t / 60 s on; a clip starts in the frame after its event.
    const double tick = 1.0 / 60.0;
    // This window lies between the countdown ticks at 0 s and 1 s, so what is heard in it is the
    // engines. The next one, from 2.8 s, lies between the go sound and the crash.
    const double engines = power(mono, 0.5, 0.95);
    EXPECT_GT(engines, 1e-4) << "the engines are heard";
    EXPECT_GT(power(mono, 2.8, 3.9), 1e-4) << "and go on after the countdown";
    // A tick at 0 s and at 1 s (440 Hz), the go at 2 s (880 Hz).
    for (const double at : {0.0, 1.0}) {
        // Compares the pitch during the tick with the same pitch half a second later. The engines
        // are present in both windows, so the factor of 8 has to come from the tick itself.
        EXPECT_GT(power(mono, at + tick, at + 0.3, 440.0),
                  8.0 * power(mono, at + 0.5, at + 0.8, 440.0))
            << "tick at " << at;
    }
    EXPECT_GT(power(mono, 2.0 + tick, 2.4, 880.0), 8.0 * power(mono, 1.5, 1.9, 880.0));
    EXPECT_LT(power(mono, 0.5, 0.95, 440.0), power(mono, tick, 0.3, 440.0) / 8.0)
        << "no tick between the seconds";
    // The crash at 4 s: loud, and nothing like it before.
    const double crash_at = double(crash_tick) * tick;
    // The stretch just before the crash serves as the reference, as the engines are running there
    // but no clip is due.
    EXPECT_GT(power(mono, crash_at + tick, crash_at + 0.6), 4.0 * power(mono, 3.2, 3.9));
}

}  // namespace
