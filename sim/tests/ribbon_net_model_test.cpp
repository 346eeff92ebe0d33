// Replication checked as a model: a server log that grows every step, one peer's sending
// state, a seeded channel that loses, duplicates and reorders datagrams both ways, and the
// client's intake. The client's segments must always be a prefix of the log, byte for byte,
// and must catch up once the loss stops.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>

#include "sim/ribbon_net.hpp"

using namespace sim;

namespace {

using namespace ribbon_net;

ByteView view(const Bytes& bytes) {
    return {bytes.data(), bytes.size()};
}

struct ChannelOdds {
    std::uint32_t loss_percent = 0;
    std::uint32_t duplicate_percent = 0;
    std::uint32_t max_delay_steps = 0;  // uniform 0..max: later sends overtake earlier ones
};

// std::mt19937 is specified bit for bit; the standard distributions are not, so the model
// draws with plain modulo to replay identically everywhere.
class Channel {
  public:
    explicit Channel(std::uint32_t seed) : rng_(seed) {}

    void send(const Bytes& bytes, std::uint64_t step, const ChannelOdds& odds) {
        if (roll(100) < odds.loss_percent) {
            return;
        }
        const int copies = roll(100) < odds.duplicate_percent ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            in_flight_.push_back({step + roll(odds.max_delay_steps + 1), bytes});
        }
    }

    // Everything due by this step, shuffled.
    std::vector<Bytes> deliver(std::uint64_t step) {
        std::vector<Bytes> due;
        std::erase_if(in_flight_, [&](Flight& f) {
            if (f.due > step) {
                return false;
            }
            due.push_back(std::move(f.bytes));
            return true;
        });
        for (std::size_t i = due.size(); i > 1; --i) {
            std::swap(due[i - 1], due[roll(static_cast<std::uint32_t>(i))]);
        }
        return due;
    }

    std::uint32_t roll(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }

  private:
    struct Flight {
        std::uint64_t due;
        Bytes bytes;
    };
    std::mt19937 rng_;
    std::vector<Flight> in_flight_;
};

NetSegment logged(std::uint32_t id, std::mt19937& rng) {
    const auto coord = [&] { return static_cast<float>(rng() % 20000) * 0.01f - 100.0f; };
    NetSegment s;
    s.id = id;
    s.start = {coord(), coord(), coord()};
    s.end = {coord(), coord(), coord()};
    s.start_up = {0.0f, 1.0f, 0.0f};
    s.end_up = {coord(), 1.0f, coord()};
    s.start_lean = coord();
    s.end_lean = coord();
    s.owner = static_cast<std::uint8_t>(rng() % 12);
    s.color = static_cast<std::uint8_t>(rng() % 16);
    return s;
}

bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}
bool same_bits(Vec3 a, Vec3 b) {
    return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z);
}

// Field by field, floats by their bits: what went onto the wire is what came off it.
bool same_record(const NetSegment& a, const NetSegment& b) {
    return a.id == b.id && a.owner == b.owner && a.color == b.color &&
           same_bits(a.start, b.start) && same_bits(a.end, b.end) &&
           same_bits(a.start_up, b.start_up) && same_bits(a.end_up, b.end_up) &&
           same_bits(a.start_lean, b.start_lean) && same_bits(a.end_lean, b.end_lean);
}

// The client holds exactly the first segments of the log, byte for byte, no repeats. The
// intake only ever appends or starts over, so segments below `verified` are checked again only
// when the list shrank or on every 32nd step.
::testing::AssertionResult is_prefix(const std::vector<NetSegment>& client,
                                     const std::vector<NetSegment>& log, std::size_t& verified,
                                     bool full) {
    if (client.size() > log.size()) {
        return ::testing::AssertionFailure() << client.size() << " segments, log " << log.size();
    }
    if (full || client.size() < verified) {
        verified = 0;
    }
    for (std::size_t i = verified; i < client.size(); ++i) {
        if (!same_record(client[i], log[i])) {
            return ::testing::AssertionFailure() << "segment " << i << " has id " << client[i].id;
        }
    }
    verified = client.size();
    return ::testing::AssertionSuccess();
}

struct ModelRun {
    std::uint32_t seed;
    ChannelOdds lossy;
    bool restart_midway;  // a repeated Hello restarts the stream during the loss
};

struct Outcome {
    std::uint64_t catch_up_steps = 0;
    std::uint64_t bound = 0;
    std::size_t biggest_datagram = 0;
};

constexpr std::uint32_t round_number = 3;
constexpr std::uint64_t lossy_steps = 400;
constexpr std::uint64_t clean_steps = 300;
// Once the loss stops, the client must hold every segment that the log held a few steps
// earlier (the channel's own delay), within a bound: a constant for the round trips and the
// join sweeps, plus the backlog at twelve resent segments a step.
std::uint64_t catch_up_bound(std::size_t backlog) {
    return 60 + backlog / segments_per_packet;
}

Outcome run_model(const ModelRun& run) {
    std::mt19937 rng(run.seed);
    Channel down(run.seed * 2 + 1);
    Channel up(run.seed * 2 + 2);
    std::vector<NetSegment> log;
    for (std::uint32_t i = 0, n = rng() % 120; i < n; ++i) {
        log.push_back(logged(static_cast<std::uint32_t>(log.size() + 1), rng));
    }
    PeerRibbon peer;
    peer.restart(log.size());
    RibbonIngress intake;
    intake.reset(round_number);

    const std::uint64_t restart_step = 50 + rng() % 300;
    std::vector<std::size_t> log_length_at;
    Outcome outcome;
    bool caught_up = false;
    std::size_t verified = 0;
    const ChannelOdds clean{0, run.lossy.duplicate_percent, run.lossy.max_delay_steps};

    for (std::uint64_t step = 0; step < lossy_steps + clean_steps; ++step) {
        const ChannelOdds& odds = step < lossy_steps ? run.lossy : clean;
        for (std::uint32_t i = 0, n = rng() % 6; i < n; ++i) {
            log.push_back(logged(static_cast<std::uint32_t>(log.size() + 1), rng));
        }
        if (run.restart_midway && step == restart_step) {
            peer.restart(log.size());
        }

        for (const Bytes& packet : peer.take_packets(log, round_number)) {
            outcome.biggest_datagram = std::max(outcome.biggest_datagram, packet.size());
            down.send(packet, step, odds);
        }
        for (const Bytes& packet : down.deliver(step)) {
            EXPECT_TRUE(intake.handle(view(packet)));
            for (const Bytes& reply : intake.take_replies()) {
                outcome.biggest_datagram = std::max(outcome.biggest_datagram, reply.size());
                up.send(reply, step, odds);
            }
        }
        for (const Bytes& packet : up.deliver(step)) {
            if (const auto ack = snapshot::decode_ack(view(packet))) {
                if (ack->round == round_number) {
                    peer.acknowledge(ack->acked, log.size());
                }
            } else if (const auto resend = snapshot::decode_resend(view(packet))) {
                if (resend->round == round_number) {
                    peer.request_resend(resend->first, resend->last);
                }
            } else {
                ADD_FAILURE() << "the client sent something that is neither Ack nor Resend";
            }
        }

        EXPECT_TRUE(is_prefix(intake.segments, log, verified, step % 32 == 0)) << "step " << step;
        EXPECT_EQ(intake.next, intake.segments.size() + 1) << "step " << step;

        log_length_at.push_back(log.size());
        if (step + 1 == lossy_steps) {
            outcome.bound = catch_up_bound(log.size() - intake.segments.size());
        }
        const std::uint64_t lag = run.lossy.max_delay_steps + 2;
        const bool current = step >= lag && intake.segments.size() >= log_length_at[step - lag];
        if (step >= lossy_steps && !caught_up && current) {
            caught_up = true;
            outcome.catch_up_steps = step - lossy_steps;
        }
        if (step >= lossy_steps + outcome.bound) {
            EXPECT_TRUE(current) << "step " << step << ": " << intake.segments.size() << " of "
                                 << log.size();
        }
    }
    EXPECT_TRUE(caught_up);
    return outcome;
}

TEST(RibbonReplicationModel, ClientHoldsAPrefixOfTheLogAndCatchesUp) {
    const ChannelOdds harsh{30, 10, 3};
    const ChannelOdds mild{5, 5, 1};
    const ChannelOdds total_loss{100, 0, 0};
    std::vector<ModelRun> runs;
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        runs.push_back({seed, harsh, seed % 2 == 0});
        runs.push_back({100 + seed, mild, seed % 3 == 0});
    }
    runs.push_back({500, total_loss, false});
    runs.push_back({501, total_loss, true});

    for (const ModelRun& run : runs) {
        SCOPED_TRACE(::testing::Message()
                     << "seed " << run.seed << ", loss " << run.lossy.loss_percent << "%");
        const Outcome outcome = run_model(run);
        EXPECT_LE(outcome.biggest_datagram, max_packet_size);
        EXPECT_LE(outcome.catch_up_steps, outcome.bound);
    }
}

}  // namespace
