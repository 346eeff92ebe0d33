#include "engine/render_state.hpp"

namespace render_detail {

void smaa(Renderer::State&) {}

}  // namespace render_detail
