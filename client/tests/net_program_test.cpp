// The client program's network role over 127.0.0.1, in this process: the whole start-up on the
// offscreen driver (the code `zarvo` runs), joined to a real zarvo-server or hosting a match
// that a window-free client joins. The program reaches host and join only through its menu,
// which is not built yet, so each test does what the menu's host or join sequence does to the
// world. The launch is `--demo`, whose screen is the game's and whose script rides the bike.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "client/launch.hpp"
#include "client/net.hpp"
#include "client/round.hpp"
#include "client/sim_driver.hpp"
#include "client/start.hpp"
#include "client/tests/offscreen.hpp"
#include "engine/app.hpp"
#include "engine/window.hpp"

namespace client {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::uint16_t free_port() {
    const auto probe = transport::UdpPipe::bind("127.0.0.1:0", transport::udp::admit_none);
    return std::get<transport::SocketAddr>(std::get<transport::UdpPipe>(probe).local_addr()).port;
}

// The program as `zarvo --demo` starts it: offscreen, silent, with a settings folder of its own.
class Program : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::array<std::string_view, 1> args = {"--demo"};
        start::StartUp start = client::testing::picture_start();
        start.launch = std::get<launch::Launch>(launch::parse_command_line(args));
        start::install(app_, start);
        // Its first frame applies the settings' window; from then on a small window keeps the
        // frames quick on software GL, since these tests time the ride against a live server.
        ASSERT_TRUE(app_.update());
        engine::Window& window = world().resource_mut<engine::Window>();
        window.width = 160;
        window.height = 90;
    }
    engine::World& world() { return app_.world(); }
    NetPlay& play() { return world().resource_mut<NetPlay>(); }

    // What the menu does with a started role: the role and the match replace the old ones and
    // the camera follows the player's seat (or watches). The launch mode stays the demo's.
    void take(net::Started started) {
        const std::uint8_t seat = started.play.local_seat;
        round::Watch& watch = world().resource_mut<round::Watch>();
        watch.observing = seat == sim::no_seat;
        watch.watched = watch.observing ? 0 : seat;
        watch.own = watch.watched;
        world().resource_mut<NetPlay>() = std::move(started.play);
        sim_driver::adopt_sim(world().resource_mut<sim_driver::ClientSim>(),
                              std::move(started.sim));
        sim_driver::clear_debris(world());
    }

    client::testing::OffscreenSession session_;
    engine::App app_;
};

// A window-free client: the role and match the program would have, polled and applied the way
// the program's step does, riding no input of its own.
struct Headless {
    sim::Sim sim;
    NetPlay play;
    std::optional<sim::Snapshot> last;

    explicit Headless(net::Started started)
        : sim(std::move(started.sim)), play(std::move(started.play)) {}
    void poll() {
        if (auto snap = play.poll_snapshot()) {
            if (net::apply_snapshot(sim, play, *snap)) {
                last = std::move(snap);
            }
        }
    }
};

// Two intakes of one round's log agree: gap-free ids from 1, one a prefix of the other.
void expect_same_walls(const std::vector<sim::NetSegment>& a,
                       const std::vector<sim::NetSegment>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(a[i].id, i + 1);
        EXPECT_EQ(a[i].owner, b[i].owner) << i;
        EXPECT_EQ(a[i].start, b[i].start) << i;
        EXPECT_EQ(a[i].end, b[i].end) << i;
    }
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const auto& longer = a.size() > b.size() ? a : b;
        ASSERT_EQ(longer[i].id, i + 1);
    }
}

// Ends the server a test started, however the test ends.
struct ServerStop {
    ServerStop(pid_t limit, std::FILE* pipe) : limit(limit), pipe(pipe) {}
    ServerStop(const ServerStop&) = delete;
    ServerStop& operator=(const ServerStop&) = delete;
    ~ServerStop() {
        ::kill(limit, SIGTERM);
        pclose(pipe);
    }

    pid_t limit = -1;  // the `timeout` around the server
    std::FILE* pipe = nullptr;
};

float heading_turned(float from, float to) {
    return std::fabs(std::remainder(to - from, 6.2831855f));
}

TEST_F(Program, JoinsARealServerRidesItsRoundToTheEndAndHoldsTheServersWalls) {
    ASSERT_FALSE(app_.failure()) << *app_.failure();
    const std::string port = std::to_string(free_port());
    // One rider: the first round is over at its first step, so the next one (9.6 s later)
    // seats everyone who joined; a dead rider then ends that round.
    // The shell says its process id, then becomes `timeout`, which passes a stop on to the
    // server: the test ends the server when it is done instead of waiting out the limit.
    std::FILE* server = popen(("echo $$; exec timeout 60 " + std::string(ZARVO_SERVER_PATH) +
                               " --port " + port + " --min-players 1 --arena small --seed 5 2>&1")
                                  .c_str(),
                              "r");
    ASSERT_NE(server, nullptr);
    std::array<char, 256> line{};
    ASSERT_NE(std::fgets(line.data(), line.size(), server), nullptr);
    const ServerStop stop{static_cast<pid_t>(std::stol(line.data())), server};
    ASSERT_NE(std::fgets(line.data(), line.size(), server), nullptr);
    std::this_thread::sleep_for(100ms);  // it says where it listens just before it binds
    const std::string address = "127.0.0.1:" + port;

    auto joined = net::join_match(address, 5, "Zed");
    ASSERT_TRUE(std::holds_alternative<net::Started>(joined)) << std::get<std::string>(joined);
    take(std::move(std::get<net::Started>(joined)));
    EXPECT_EQ(play().local_seat, sim::no_seat);  // the round runs: the player watches it
    auto other = net::join_match(address, 0xFF, "Obs");
    ASSERT_TRUE(std::holds_alternative<net::Started>(other)) << std::get<std::string>(other);
    Headless observer(std::move(std::get<net::Started>(other)));

    // Frames until the second round has ended, and a second more for the last walls.
    const auto begun = Clock::now();
    std::optional<Clock::time_point> ended;
    std::optional<float> spawn_heading;
    float most_turned = 0.0f;
    while (Clock::now() - begun < 45s && (!ended || Clock::now() - *ended < 1s)) {
        ASSERT_TRUE(app_.update());
        observer.poll();
        std::this_thread::sleep_for(2ms);
        const NetPlay& mine = play();
        if (mine.round != 2 || mine.local_seat == sim::no_seat || !observer.last ||
            observer.last->round != 2 || mine.local_seat >= observer.last->bikes.size()) {
            continue;
        }
        const sim::BikeSnap& bike = observer.last->bikes[mine.local_seat];
        spawn_heading = spawn_heading.value_or(bike.heading);
        most_turned = std::max(most_turned, heading_turned(*spawn_heading, bike.heading));
        const auto alive = std::count_if(observer.last->bikes.begin(), observer.last->bikes.end(),
                                         [](const sim::BikeSnap& b) { return b.alive; });
        if (!ended && observer.last->tick > sim_driver::countdown_ticks && alive <= 1) {
            ended = Clock::now();
        }
    }
    ASSERT_TRUE(ended.has_value())
        << "round " << play().round << " seat " << int{play().local_seat};
    // Seated in the second round, with the observer beside it.
    EXPECT_EQ(play().round, 2u);
    EXPECT_EQ(observer.last->bikes.size(), 2u);
    EXPECT_EQ(observer.last->bikes[play().local_seat].name, "Zed");
    EXPECT_NE(play().local_seat, observer.play.local_seat);
    // The demo script steered the program's bike on the server (the observer rode straight).
    EXPECT_GT(most_turned, 0.25f);
    // The walls the program holds are the server's log, as the other client received it.
    const sim::RibbonIngress& walls = play().ribbon;
    EXPECT_TRUE(walls.joined);
    EXPECT_EQ(walls.round, 2u);
    EXPECT_GT(walls.segments.size(), 20u);
    expect_same_walls(walls.segments, observer.play.ribbon.segments);
}

TEST_F(Program, HostsAMatchThatAWindowFreeClientJoinsAndSeesItRide) {
    ASSERT_FALSE(app_.failure()) << *app_.failure();
    const std::uint16_t port = free_port();
    auto hosted = net::host_match({2, 1, 0}, 3, "Host", port);
    ASSERT_TRUE(std::holds_alternative<net::Started>(hosted)) << std::get<std::string>(hosted);
    take(std::move(std::get<net::Started>(hosted)));
    EXPECT_EQ(play().local_seat, 0);

    auto joined = net::join_match("127.0.0.1:" + std::to_string(port), 0xFF, "Guest");
    ASSERT_TRUE(std::holds_alternative<net::Started>(joined)) << std::get<std::string>(joined);
    Headless guest(std::move(std::get<net::Started>(joined)));
    EXPECT_EQ(guest.play.local_seat, sim::no_seat);
    EXPECT_EQ(guest.sim.bikes.size(), 2u);

    // Through the countdown and three seconds of riding.
    const auto begun = Clock::now();
    std::optional<float> spawn_heading;
    float most_turned = 0.0f;
    while (Clock::now() - begun < 30s &&
           (!guest.last || guest.last->tick < sim_driver::countdown_ticks + 180)) {
        ASSERT_TRUE(app_.update());
        guest.poll();
        std::this_thread::sleep_for(2ms);
        if (guest.last) {
            spawn_heading = spawn_heading.value_or(guest.last->bikes[0].heading);
            most_turned =
                std::max(most_turned, heading_turned(*spawn_heading, guest.last->bikes[0].heading));
        }
    }
    ASSERT_TRUE(guest.last.has_value());
    EXPECT_GE(guest.last->tick, sim_driver::countdown_ticks + 180);
    EXPECT_EQ(guest.last->bikes[0].name, "Host");
    EXPECT_EQ(guest.play.seat_names[0], "Host");
    // The host's scripted input reached its own server: without it the bike rides straight.
    EXPECT_GT(most_turned, 0.25f);
    // The program followed its own match: it plays the server's tick, give or take a frame.
    const sim::Sim& match = world().resource<sim_driver::ClientSim>().sim;
    EXPECT_NEAR(static_cast<double>(match.tick), static_cast<double>(guest.last->tick), 30.0);
    EXPECT_FALSE(play().host_failure.has_value());
    // Host and guest hold the same walls.
    EXPECT_TRUE(play().ribbon.joined);
    EXPECT_TRUE(guest.play.ribbon.joined);
    EXPECT_FALSE(guest.play.ribbon.segments.empty());
    expect_same_walls(play().ribbon.segments, guest.play.ribbon.segments);
}

}  // namespace

}  // namespace client
