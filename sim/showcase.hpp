#pragma once
// The exhibition scene in which riders meet a ribbon laid in advance.

#include "sim/match.hpp"

namespace sim {

namespace showcase {

// The practice course with bike 2 at the end of a straight ribbon along z = 68, bike 1 riding
// parallel to it 6 m to its side and bike 0 near the +z wall; all at brake speed.
[[nodiscard]] Sim ribbon_crash_sim();

}  // namespace showcase

}  // namespace sim
