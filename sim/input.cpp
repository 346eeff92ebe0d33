#include "sim/input.hpp"

namespace sim {

float TickInput::steer_axis() const {
    if (steer > 0) {
        return 1.0f;
    }
    if (steer < 0) {
        return -1.0f;
    }
    return 0.0f;
}

}  // namespace sim
