#pragma once
// The tests' door into a session's match, so that a test can put a round in a given state
// (bikes dead, the countdown over) without the session offering that to its loops.

#include "server/session.hpp"

namespace server {

struct SessionAccess {
    [[nodiscard]] static sim::Sim& sim(Session& session) { return session.sim_; }
};

}  // namespace server
