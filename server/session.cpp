/*
 * Runs a match one step at a time and turns client datagrams into changes of session state. Inputs
 * wait in pending_ until step() hands them, with bot inputs for the remaining seats, to the Sim;
 * new ribbon pieces then go to log_, from which each player's stream takes its packets. Once a
 * round has been over long enough, step() starts the next one, which empties the log, restarts the
 * streams and seats the humans again. Seats are indices into sim_.bikes, and the age of a remote
 * is counted in steps_, which runs on across rounds.
 */
#include "server/session.hpp"

#include <algorithm>
#include <limits>

#include "sim/bot.hpp"

namespace server {

namespace session {

// The unsigned arithmetic wraps modulo 2^32, so large seeds and rounds are fine. Both multipliers
// are odd, so within one round two different seeds give different mixed values; only the
// replacement of 0 by 1 can make two of them meet.
std::uint32_t next_seed(std::uint32_t seed, std::uint32_t round) {
    const std::uint32_t mixed = seed * 0x9E3779B1u + round * 0x85EBCA6Bu + 0xA5A5A5A5u;
    return mixed == 0 ? 1 : mixed;
}

std::uint32_t next_round(std::uint32_t round) {
    return round == std::numeric_limits<std::uint32_t>::max() ? 1 : round + 1;
}

}  // namespace session

namespace {

// A request for 0 players becomes 1, so a round is configured with at least one rider.
std::uint32_t clamp_players(std::uint32_t players) {
    return std::clamp<std::uint32_t>(players, 1, static_cast<std::uint32_t>(sim::max_riders));
}

// The marker for "no colour" has to be tested before the mask: 0xFF & 15 would turn it into
// palette index 15. Other values wrap into 0 to 15, so 18 becomes 2.
std::uint8_t color_preference(std::uint8_t color) {
    return color == sim::no_seat ? sim::no_seat : static_cast<std::uint8_t>(color & 15);
}

// The input of a seat no human holds, from the bikes and arena as they were before the step.
sim::TickInput seat_bot_input(const sim::Sim& sim, std::size_t seat) {
    return sim::bot::bot_input(sim.bikes[seat], sim.arena, sim.bikes, sim.tick, sim.teams,
                               sim.go_tick);
}

// The id is not set here; log_segments numbers the segment when it knows its place in the log.
sim::NetSegment segment_between(const sim::RibbonSample& a, const sim::RibbonSample& b,
                                std::uint8_t owner, std::uint8_t color) {
    sim::NetSegment segment;
    segment.start = a.rear;
    segment.end = b.rear;
    segment.start_up = a.up;
    segment.end_up = b.up;
    segment.start_lean = a.lean;
    segment.end_lean = b.lean;
    segment.owner = owner;
    segment.color = color;
    return segment;
}

}  // namespace

// The player count is clamped before the Sim is built from it. min_players_ keeps that first count
// as the floor for later rounds, because start_next_round overwrites config_.players. The cast
// with no humans gives the seats names and colours before anyone has joined.
Session::Session(sim::HostedConfig config) : config_(config) {
    config_.players = clamp_players(config_.players);
    min_players_ = config_.players;
    rebuild_sim();
    const sim::snapshot::Cast cast = sim::snapshot::cast_round(sim_.bikes.size(), config_.seed, {});
    seat_names_ = cast.names;
    seat_colors_ = cast.colors;
}

// The new Sim replaces the old one whole, so the go tick and the zero speeds must be set after it
// is made. The cursors go back to 0 with the new ribbons: an old cursor would skip the first
// samples of the new round.
void Session::rebuild_sim() {
    sim_ = sim::Sim::hosted(config_);
    sim_.go_tick = 300;
    for (sim::Bike& bike : sim_.bikes) {
        bike.motion.speed = 0.0f;
    }
    const std::size_t seats = sim_.bikes.size();
    pending_.assign(seats, sim::TickInput{});
    cursors_.assign(seats, 0);
    dead_.assign(seats, false);
}

// Presence, colour and name are set first because assign_human_seats reads them. The host may
// arrive while a round is running, so its stream starts from the log's present length, not from 0.
void Session::seat_local_human(std::uint8_t color, std::string_view name) {
    host_present_ = true;
    host_color_ = color_preference(color);
    host_name_ = sim::snapshot::sanitize_name(name);
    assign_human_seats();
    host_ribbon_.restart(log_.size());
}

// The pointer goes into remotes_, so adding or erasing a remote can leave it dangling; look the
// peer up again after either.
Remote* Session::find_remote(transport::PeerId peer) {
    const auto it = std::find_if(remotes_.begin(), remotes_.end(),
                                 [peer](const Remote& r) { return r.peer == peer; });
    return it == remotes_.end() ? nullptr : &*it;
}

// last_heard is copied from steps_, which only grows, so the unsigned subtraction does not wrap. A
// remote last heard at step 100 is quiet from step 1975 on.
bool Session::is_quiet(const Remote& remote) const {
    return steps_ - remote.last_heard >= session::quiet_steps;
}

bool Session::is_served(const Remote& remote) const {
    if (is_quiet(remote)) {
        return false;
    }
    // The join itself is the one thing a watcher must receive before it can say anything, so
    // it goes out whole; the snapshots ride along with it.
    return remote.confirmed || steps_ - remote.last_hello < session::hello_only_steps ||
           remote.ribbon.joining;
}

// Narrower than is_served: an unconfirmed remote whose finished join had segments in it still gets
// snapshots until 125 steps after its Hello, but no more ribbon packets.
bool Session::may_stream(const Remote& remote) const {
    if (is_quiet(remote)) {
        return false;
    }
    if (remote.confirmed || remote.ribbon.joining) {
        return true;
    }
    // Past its join, a Hello-only remote gets only what a watcher that lost its empty join
    // chunk needs (the 17-byte chunk again), and only within its 2 s; a join with segments in
    // it goes out once, however long.
    return remote.ribbon.join_total == 0 && steps_ - remote.last_hello < session::hello_only_steps;
}

// Before the first step a Hello is enough for a seat; after it, or after mark_started(), the
// remote must also be confirmed.
bool Session::may_sit(const Remote& remote) const {
    return !is_quiet(remote) && (remote.confirmed || !started_);
}

std::vector<transport::PeerId> Session::active_peers() const {
    std::vector<transport::PeerId> peers;
    for (const Remote& remote : remotes_) {
        if (is_served(remote)) {
            peers.push_back(remote.peer);
        }
    }
    return peers;
}

std::vector<transport::PeerId> Session::held_peers() const {
    std::vector<transport::PeerId> peers;
    peers.reserve(remotes_.size());
    for (const Remote& remote : remotes_) {
        peers.push_back(remote.peer);
    }
    return peers;
}

// The decoders are tried in turn, and the first one that accepts the bytes decides. With fewer
// than two teams a TeamChoice is not acted on and falls through to the later ones. Only a Hello
// adds a remote.
std::optional<sim::Bytes> Session::handle(transport::PeerId peer, sim::ByteView bytes) {
    if (Remote* remote = find_remote(peer)) {
        // Refreshed before the message is handled, because a seat assignment it sets off passes
        // over quiet remotes.
        if (sim::snapshot::is_client_message(bytes)) {
            remote->last_heard = steps_;
        }
    }
    if (const auto team = sim::snapshot::decode_team_choice(bytes); team && config_.teams >= 2) {
        return handle_team_choice(peer, *team);
    }
    if (const auto hello = sim::snapshot::decode_hello(bytes)) {
        return handle_hello(peer, *hello);
    }
    if (const auto input = sim::snapshot::decode_input(bytes)) {
        handle_input(peer, *input);
        return std::nullopt;
    }
    if (Remote* remote = find_remote(peer)) {
        if (handle_ribbon_reply(remote->ribbon, bytes)) {
            remote->confirmed = true;
        }
    }
    return std::nullopt;
}

// Before the start the choice reseats everyone at once. Once the session runs it is only stored,
// and counts when start_next_round assigns seats; the Welcome sent back then still names the
// present seat.
std::optional<sim::Bytes> Session::handle_team_choice(transport::PeerId peer, std::uint8_t team) {
    Remote* remote = find_remote(peer);
    if (remote != nullptr) {
        remote->team_choice = team;
        remote->confirmed = true;
    }
    if (!started_) {
        assign_human_seats();
        remote = find_remote(peer);
    }
    const bool seated = remote != nullptr && remote->seat.has_value();
    return welcome_for(seated ? *remote->seat : sim::no_seat);
}

bool Session::make_room_for_remote() {
    if (remotes_.size() < session::max_remotes) {
        return true;
    }
    // First a remote that never said more than Hello (the one whose last Hello is oldest),
    // then the unseated one quiet the longest; of equals, the first in the list goes.
    auto gone = remotes_.end();
    // This pass can drop a remote that holds a seat, since a Hello alone earns one before the
    // start. No clean-up is needed: is_human_seat looks through remotes_ at each step, so the bike
    // passes to a bot.
    for (auto it = remotes_.begin(); it != remotes_.end(); ++it) {
        if (!it->confirmed && (gone == remotes_.end() || it->last_hello < gone->last_hello)) {
            gone = it;
        }
    }
    if (gone == remotes_.end()) {
        for (auto it = remotes_.begin(); it != remotes_.end(); ++it) {
            if (!it->seat && (gone == remotes_.end() || it->last_heard < gone->last_heard)) {
                gone = it;
            }
        }
    }
    if (gone == remotes_.end()) {
        return false;
    }
    remotes_.erase(gone);
    return true;
}

// A Hello from a known peer keeps its name, colour, seat and confirmation; it only renews the
// Hello window and starts the ribbon stream over. A new peer is seated at once before the start,
// and otherwise watches until the next round.
std::optional<sim::Bytes> Session::handle_hello(transport::PeerId peer, const sim::Hello& hello) {
    Remote* remote = find_remote(peer);
    if (remote == nullptr) {
        if (!make_room_for_remote()) {
            return std::nullopt;
        }
        Remote fresh;
        fresh.name = sim::snapshot::sanitize_name(hello.name);
        fresh.peer = peer;
        fresh.color = color_preference(hello.color);
        fresh.last_heard = steps_;
        fresh.last_hello = steps_;
        remotes_.push_back(std::move(fresh));
        if (!started_) {
            assign_human_seats();
        }
        // Needed because push_back may have moved the remotes, and because remote was null until
        // now.
        remote = find_remote(peer);
    }
    remote->last_hello = steps_;
    remote->ribbon.restart(log_.size());
    return welcome_for(remote->seat.value_or(sim::no_seat));
}

// The seat in the message must be the one the sender holds now, so a watcher's input, or one for a
// seat lost at a restart, is dropped. Of several inputs before one step the last wins.
void Session::handle_input(transport::PeerId peer, const sim::SeatInput& input) {
    Remote* remote = find_remote(peer);
    if (remote != nullptr && remote->seat == input.seat && input.seat < pending_.size()) {
        pending_[input.seat] = input.input;
        remote->confirmed = true;
    }
}

// Replies name segments of one round's log, which is cleared at a restart, so a late reply from
// another round must not touch the stream. The host's stream uses the same path and ignores the
// result.
bool Session::handle_ribbon_reply(sim::PeerRibbon& stream, sim::ByteView bytes) {
    if (const auto ack = sim::snapshot::decode_ack(bytes)) {
        if (ack->round == round_) {
            stream.acknowledge(ack->acked, log_.size());
            // Only a client that holds the join acknowledges; an Ack of 0 counts for an empty
            // join, which is all a watcher in the countdown can ever say.
            return stream.join_confirmed;
        }
        return false;
    }
    if (const auto resend = sim::snapshot::decode_resend(bytes)) {
        if (resend->round == round_) {
            stream.request_resend(resend->first, resend->last);
        }
    }
    return false;
}

void Session::handle_host_packet(sim::ByteView bytes) {
    if (const auto team = sim::snapshot::decode_team_choice(bytes)) {
        if (config_.teams >= 2 && host_present_) {
            host_team_choice_ = *team;
            if (!started_) {
                assign_human_seats();
            }
        }
        return;
    }
    handle_ribbon_reply(host_ribbon_, bytes);
}

void Session::set_host_input(sim::TickInput input) {
    if (host_seat_ < pending_.size()) {
        pending_[host_seat_] = input;
    }
}

// A quiet remote keeps its seat until seats are assigned again, so no bot takes over its bike in
// the middle of a round. An empty seat compares unequal to any number.
bool Session::is_human_seat(std::size_t seat) const {
    if (host_present_ && host_seat_ == seat) {
        return true;
    }
    return std::any_of(remotes_.begin(), remotes_.end(),
                       [seat](const Remote& r) { return r.seat == seat; });
}

void Session::step() {
    const std::size_t seats = sim_.bikes.size();
    std::vector<sim::TickInput> inputs(seats);
    for (std::size_t seat = 0; seat < seats; ++seat) {
        if (is_human_seat(seat)) {
            inputs[seat] = seat < pending_.size() ? pending_[seat] : sim::TickInput{};
        } else {
            inputs[seat] = seat_bot_input(sim_, seat);
        }
    }
    sim_.step(inputs);
    // Each input lasts one step: a human who sends nothing before the next one rides with the zero
    // input.
    pending_.assign(sim_.bikes.size(), sim::TickInput{});
    started_ = true;
    ++steps_;
    if (sim_.round_over()) {
        // The counter stops at its maximum instead of wrapping to 0, which would begin the wait
        // again. At 16 ms a step, the 600 steps of restart_steps are 9.6 s.
        round_over_steps_ = round_over_steps_ == std::numeric_limits<std::uint32_t>::max()
                                ? round_over_steps_
                                : round_over_steps_ + 1;
        if (round_over_steps_ >= session::restart_steps) {
            start_next_round();
            // The Sim is new and the log empty by now, so the finished round's last pieces must
            // not be logged into it.
            return;
        }
    } else {
        round_over_steps_ = 0;
    }
    log_segments();
}

// Appends each pair of neighbouring samples once. Say a ribbon holds samples 10 to 14 and its
// cursor is 12: the pairs 12-13 and 13-14 are logged and the cursor becomes 14. When sample 15
// arrives, the next call logs 14-15.
void Session::log_segments() {
    const std::size_t seats = sim_.bikes.size();
    cursors_.resize(std::max(cursors_.size(), seats), 0);
    dead_.resize(std::max(dead_.size(), seats), false);
    for (std::size_t seat = 0; seat < seats; ++seat) {
        const sim::Bike& bike = sim_.bikes[seat];
        // A bike that is alive again starts over from the oldest sample its ribbon holds, since
        // the loop below begins at the larger of cursor and first. dead_ is updated before the
        // collapsing check so that a skipped ribbon does not hide the change.
        if (dead_[seat] && bike.books.alive) {
            cursors_[seat] = 0;
        }
        dead_[seat] = !bike.books.alive;
        if (bike.ribbon.collapsing()) {
            continue;
        }
        // The cursor counts in the ribbon's own sample numbers, which its trims never shift:
        // samples()[k] is number first + k.
        const auto& samples = bike.ribbon.samples();
        const std::uint64_t first = bike.ribbon.dropped();
        const std::uint64_t last = samples.empty() ? first : first + samples.size() - 1;
        const auto owner = static_cast<std::uint8_t>(bike.id & 0xFF);
        const std::uint8_t color = seat < seat_colors_.size() ? seat_colors_[seat] : 0;
        for (std::uint64_t k = std::max(cursors_[seat], first); k < last; ++k) {
            const auto at = static_cast<std::size_t>(k - first);
            sim::NetSegment segment = segment_between(samples[at], samples[at + 1], owner, color);
            // Ids start at 1 and follow the log without gaps: the segment at index 0 has id 1.
            segment.id = static_cast<std::uint32_t>(log_.size() + 1);
            log_.push_back(segment);
        }
        cursors_[seat] = last;
    }
}

// The order matters: the seed needs the new round number, the Sim needs the new configuration,
// seats need the new Sim's size and seed, and the RoundSeats need the seats. With a minimum of 2,
// five humans get five bikes, and a round with one human goes back to two.
void Session::start_next_round() {
    round_ = session::next_round(round_);
    round_over_steps_ = 0;
    log_.clear();
    std::size_t humans = host_present_ ? 1 : 0;
    humans += static_cast<std::size_t>(std::count_if(
        remotes_.begin(), remotes_.end(), [this](const Remote& r) { return may_sit(r); }));
    const auto wanted = static_cast<std::uint32_t>(
        std::min<std::size_t>(std::max<std::size_t>(humans, min_players_), sim::max_riders));
    config_.players = clamp_players(wanted);
    config_.seed = session::next_seed(config_.seed, round_);
    rebuild_sim();
    assign_human_seats();
    host_ribbon_.restart(0);
    outbox_.clear();
    for (Remote& remote : remotes_) {
        remote.ribbon.restart(0);
        if (!is_quiet(remote)) {
            outbox_.push_back({remote.peer, sim::snapshot::encode_round_seat(
                                                round_, remote.seat.value_or(sim::no_seat))});
        }
    }
}

// listed and preferences grow together, so given[k] is the seat of listed[k]. In a team game a
// remote with neither a choice nor a seat is left out and watches until it picks a team; one with
// only a seat prefers that seat's team, so seat 5 of 3 teams asks for team 2.
void Session::assign_human_seats() {
    const std::size_t seats = sim_.bikes.size();
    const bool team_game = config_.teams >= 2;
    std::vector<Who> listed;
    std::vector<std::optional<std::uint8_t>> preferences;
    if (host_present_) {
        listed.push_back({WhoKind::host, 0});
        preferences.push_back(host_team_choice_);
    }
    for (std::size_t i = 0; i < remotes_.size(); ++i) {
        const Remote& remote = remotes_[i];
        if (!may_sit(remote)) {
            continue;
        }
        if (!team_game) {
            listed.push_back({WhoKind::remote, i});
            preferences.emplace_back();
        } else if (remote.team_choice) {
            listed.push_back({WhoKind::remote, i});
            preferences.push_back(remote.team_choice);
        } else if (remote.seat) {
            listed.push_back({WhoKind::remote, i});
            preferences.emplace_back(static_cast<std::uint8_t>(*remote.seat % config_.teams));
        }
    }
    const auto given = sim::snapshot::assign_team_seats(seats, config_.teams, preferences);
    // Cleared only after the loop above has read the old seats. Remotes that were not listed lose
    // theirs here too.
    for (Remote& remote : remotes_) {
        remote.seat.reset();
    }
    // A host that finds no seat watches, as a remote would: keeping its last seat would let a
    // remote be cast into the same bike.
    host_seat_ = sim::no_seat;
    std::vector<sim::snapshot::HumanEntry> cast;
    for (std::size_t k = 0; k < listed.size(); ++k) {
        if (k >= given.size() || !given[k]) {
            continue;
        }
        const auto seat = static_cast<std::uint8_t>(*given[k]);
        // The team stored is that of the seat really given, which replaces the earlier choice and
        // becomes the preference for the next assignment.
        const auto team =
            team_game ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(seat % config_.teams))
                      : std::nullopt;
        if (listed[k].kind == WhoKind::host) {
            host_seat_ = seat;
            if (team) {
                host_team_choice_ = team;
            }
            cast.push_back({host_name_, seat, host_color_});
        } else {
            Remote& remote = remotes_[listed[k].remote];
            remote.seat = seat;
            if (team) {
                remote.team_choice = team;
            }
            cast.push_back({remote.name, seat, remote.color});
        }
    }
    const sim::snapshot::Cast result = sim::snapshot::cast_round(seats, config_.seed, cast);
    seat_names_ = result.names;
    seat_colors_ = result.colors;
    if (host_present_) {
        host_packet_ = sim::snapshot::encode_round_seat(round_, host_seat_);
    }
}

// Teams alternate by seat number: 7 seats and 3 teams give 0, 1, 2, 0, 1, 2, 0. assign_human_seats
// and headcounts use the same modulo, so the three must change together.
std::vector<std::uint8_t> Session::team_table() const {
    std::vector<std::uint8_t> teams(sim_.bikes.size(), 0);
    if (config_.teams >= 2) {
        for (std::size_t seat = 0; seat < teams.size(); ++seat) {
            teams[seat] = static_cast<std::uint8_t>(seat % config_.teams);
        }
    }
    return teams;
}

// Counts humans only, not bots. With 2 teams, a host in seat 0 and remotes in seats 1 and 2 the
// result is 2 and 1. A count stops at 255 because it is kept in one byte.
std::vector<std::uint8_t> Session::headcounts() const {
    if (config_.teams < 2) {
        return {};
    }
    std::vector<std::uint8_t> counts(config_.teams, 0);
    const auto count_seat = [&](std::size_t seat) {
        std::uint8_t& count = counts[seat % config_.teams];
        if (count < 255) {
            ++count;
        }
    };
    if (host_present_ && host_seat_ < sim_.bikes.size()) {
        count_seat(host_seat_);
    }
    for (const Remote& remote : remotes_) {
        if (remote.seat) {
            count_seat(*remote.seat);
        }
    }
    return counts;
}

sim::Bytes Session::welcome_for(std::uint8_t seat) const {
    sim::Welcome welcome;
    welcome.seed = config_.seed;
    welcome.teams = config_.teams;
    welcome.arena = config_.arena;
    welcome.seat = seat;
    welcome.seat_teams = team_table();
    welcome.seat_colors = seat_colors_;
    welcome.seat_names = seat_names_;
    welcome.round = round_;
    welcome.headcounts = headcounts();
    return sim::snapshot::encode_welcome(welcome);
}

sim::Snapshot Session::snapshot() const {
    return sim::Snapshot::from_sim(sim_, config_.teams, seat_names_, seat_colors_, round_,
                                   config_.seed, config_.arena, headcounts());
}

// The streams share log_ but each keeps its own progress. A remote that may not stream is skipped
// before take_packets, so its stream stays as it was.
std::vector<RibbonPacket> Session::ribbon_packets() {
    std::vector<RibbonPacket> packets;
    if (host_present_) {
        for (sim::Bytes& bytes : host_ribbon_.take_packets(log_, round_)) {
            packets.push_back({std::nullopt, std::move(bytes)});
        }
    }
    for (Remote& remote : remotes_) {
        if (!may_stream(remote)) {
            continue;
        }
        for (sim::Bytes& bytes : remote.ribbon.take_packets(log_, round_)) {
            packets.push_back({remote.peer, std::move(bytes)});
        }
    }
    return packets;
}

}  // namespace server
