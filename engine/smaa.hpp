#pragma once
// Subpixel morphological anti-aliasing: the area lookup that turns an edge run's shape into
// blend weights, made here from the morphological reconstruction itself.
//
// An edge run between two rows of pixels (or columns) reaches d1 pixels back and d2 forward of
// the pixel being weighed. At each end a crossing edge may turn towards the positive side (the
// row the edge flag's pixel borders), towards the negative side (the flag's own row), both or
// neither. The silhouette is rebuilt as lines through the run: from a turning end at half a
// pixel's height to the run's middle (L and U shapes), or straight across when the ends turn
// opposite ways (Z shapes). The area between that line and the edge, over the weighed pixel,
// is how much of the pixel the other side's colour should cover.

#include <vector>

#include <glm/glm.hpp>

namespace engine {

namespace smaa {

// The longest distance the lookup covers; longer runs are weighed as this long.
inline constexpr int max_distance = 32;
inline constexpr int distances = max_distance + 1;

// End kinds: 0 no turn, 1 towards the positive side, 2 towards the negative side, 3 both.
// The result: (area on the negative side, area on the positive side), each 0..0.5.
[[nodiscard]] glm::vec2 area(int end1, int d1, int end2, int d2);

// The lookup as RG floats, `4 * distances` square: texel (end1 * distances + d1,
// end2 * distances + d2), row-major from row 0.
[[nodiscard]] std::vector<glm::vec2> area_lookup();

}  // namespace smaa

}  // namespace engine
