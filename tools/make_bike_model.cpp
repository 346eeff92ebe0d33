// zarvo-make-bike-model OUTPUT: writes the bike model that the client embeds
// (embedded/light_cycle.glb, made by the build), a low racing bike built from curves here.
//
// The client requires of the model: metres, +Y up, +Z forward, the origin on the ground under
// the bike; four parts named "body" (the dark shell), "hub" (the wheels, which keep their
// material), "glow" (the emissive strips) and "glass" (the canopy), each a triangle list with
// float positions and normals and 32-bit indices; everything within 8 m of the origin; at least
// 10,000 indices in all. The far level of detail is built from the same triangles and the
// spawn effect draws the model's creases (faces meeting at more than 40 degrees), so the shell
// is made of panels that meet at real edges rather than one smooth blob.
//
// The model is kept light (about 7,300 triangles): on software GL the geometry of every draw is
// done on one thread, so rows and segments go only where the outline curves. Segment counts
// also set which creases the spawn effect draws first (it splits them at their mean length), so
// the wheels' segments and the flank lines' rows are sized together.
//
// The bike is 3.20 m long (z from -1.47 to +1.73), 0.83 m wide and about 1.1 m high: two
// wide wheels with glowing rims, a faceted shell hugging their tops like fenders and dropping
// low between them, a glass canopy over the middle and glow lines along the flanks and tail.
//
// Exit codes: 0 written (also for -h / --help), 1 the file could not be written, 2 a bad
// command line.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* usage =
    "usage: zarvo-make-bike-model OUTPUT\n"
    "Writes the client's bike model (binary glTF: body, hub, glow and glass) to OUTPUT.\n";

constexpr double pi = 3.14159265358979323846;

struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(V3 a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
V3 cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 normalized(V3 a) {
    const double l = std::sqrt(dot(a, a));
    return l > 1e-12 ? a * (1.0 / l) : V3{0, 1, 0};
}

// One part's triangles. Vertices are shared only inside a patch, so the normals are smooth
// across a patch and split where two patches meet: the creases the edge finder looks for.
struct Part {
    std::vector<V3> positions;
    std::vector<V3> normals;
    std::vector<std::uint32_t> indices;

    // A rows x cols grid of points, triangulated; normals are the area-weighted face normals
    // of the grid averaged per point, flipped so that they point away from `inside` when one is
    // given. `wrap` joins the last column to the first (a closed ring of points).
    void grid(int rows, int cols, const std::function<V3(int, int)>& at, bool wrap = false,
              const V3* inside = nullptr) {
        const auto base = static_cast<std::uint32_t>(positions.size());
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < cols; ++j) {
                positions.push_back(at(i, j));
                normals.push_back({});
            }
        }
        const int quads = wrap ? cols : cols - 1;
        std::vector<std::uint32_t> mine;
        for (int i = 0; i + 1 < rows; ++i) {
            for (int j = 0; j < quads; ++j) {
                const int jn = (j + 1) % cols;
                const auto a = base + static_cast<std::uint32_t>(i * cols + j);
                const auto b = base + static_cast<std::uint32_t>(i * cols + jn);
                const auto c = base + static_cast<std::uint32_t>((i + 1) * cols + jn);
                const auto d = base + static_cast<std::uint32_t>((i + 1) * cols + j);
                mine.insert(mine.end(), {a, b, c, a, c, d});
            }
        }
        for (std::size_t t = 0; t + 2 < mine.size(); t += 3) {
            const V3 n = cross(positions[mine[t + 1]] - positions[mine[t]],
                               positions[mine[t + 2]] - positions[mine[t]]);
            for (int k = 0; k < 3; ++k) {
                normals[mine[t + k]] = normals[mine[t + k]] + n;
            }
        }
        // Which way the patch faces: judged on its summed normal against `inside`.
        bool flip = false;
        if (inside != nullptr) {
            double facing = 0;
            for (std::size_t v = base; v < positions.size(); ++v) {
                facing += dot(normals[v], positions[v] - *inside);
            }
            flip = facing < 0;
        }
        for (std::size_t v = base; v < positions.size(); ++v) {
            normals[v] = normalized(flip ? normals[v] * -1.0 : normals[v]);
        }
        if (flip) {
            for (std::size_t t = 0; t + 2 < mine.size(); t += 3) {
                std::swap(mine[t + 1], mine[t + 2]);
            }
        }
        indices.insert(indices.end(), mine.begin(), mine.end());
    }
};

// A smooth curve through (z, value) keys, Catmull-Rom between them, flat beyond the ends.
struct Profile {
    std::vector<std::array<double, 2>> keys;

    double operator()(double z) const {
        if (z <= keys.front()[0]) {
            return keys.front()[1];
        }
        if (z >= keys.back()[0]) {
            return keys.back()[1];
        }
        std::size_t k = 0;
        while (keys[k + 1][0] < z) {
            ++k;
        }
        const double z0 = keys[k][0], z1 = keys[k + 1][0];
        const double t = (z - z0) / (z1 - z0);
        const double p0 = keys[k == 0 ? 0 : k - 1][1], p1 = keys[k][1], p2 = keys[k + 1][1];
        const double p3 = keys[std::min(k + 2, keys.size() - 1)][1];
        const double t2 = t * t, t3 = t2 * t;
        return 0.5 * (2 * p1 + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 +
                      (-p0 + 3 * p1 - 3 * p2 + p3) * t3);
    }
};

constexpr double nose_z = 1.73;
constexpr double tail_z = -1.47;
constexpr double wheel_radius = 0.41;
constexpr double wheel_half_width = 0.15;
constexpr double rear_wheel_z = -1.04;
constexpr double front_wheel_z = 1.30;

// The shell's outline along its length: half-width, top and bottom heights (metres).
const Profile half_width{{{tail_z, 0.16},
                          {-1.38, 0.235},
                          {-1.04, 0.25},
                          {-0.62, 0.30},
                          {-0.10, 0.405},
                          {0.45, 0.39},
                          {0.92, 0.26},
                          {1.30, 0.225},
                          {1.62, 0.15},
                          {nose_z, 0.06}}};
const Profile top{{{tail_z, 0.70},
                   {-1.36, 0.86},
                   {-1.04, 0.93},
                   {-0.62, 0.90},
                   {-0.20, 0.80},
                   {0.45, 0.78},
                   {0.95, 0.84},
                   {1.30, 0.86},
                   {1.60, 0.70},
                   {nose_z, 0.52}}};
const Profile bottom{{{tail_z, 0.58},
                      {-1.36, 0.56},
                      {-1.04, 0.56},
                      {-0.62, 0.34},
                      {-0.30, 0.16},
                      {0.55, 0.16},
                      {0.90, 0.36},
                      {1.30, 0.56},
                      {1.60, 0.54},
                      {nose_z, 0.48}}};

// The shell's cross-section corners on the right side (x >= 0), from the keel to the spine, as
// fractions of the half-width and of the height between bottom and top.
constexpr std::array<std::array<double, 2>, 6> section{{
    {0.00, 0.00},  // keel (the flat underside has no crease here)
    {0.72, 0.00},  // underside edge: crease
    {1.00, 0.40},  // waist: crease (the glow line runs just below it)
    {0.78, 0.72},  // flank to shoulder: a soft turn, shading split only
    {0.50, 1.00},  // shoulder: crease
    {0.00, 1.05},  // spine
}};

V3 section_point(double z, int corner, double t, double side) {
    const auto& a = section[static_cast<std::size_t>(corner)];
    const auto& b = section[static_cast<std::size_t>(corner + 1)];
    const double w = half_width(z), lo = bottom(z), hi = top(z);
    const double fx = a[0] + (b[0] - a[0]) * t, fy = a[1] + (b[1] - a[1]) * t;
    return {side * fx * w, lo + fy * (hi - lo), z};
}

constexpr int stations = 49;
double station_z(int i) {
    // Stations crowd towards the ends, where the outline turns fastest.
    const double u = static_cast<double>(i) / (stations - 1);
    const double s = 0.5 - 0.5 * std::cos(pi * u);
    return tail_z + (nose_z - tail_z) * (0.35 * u + 0.65 * s);
}

void make_body(Part& body) {
    const V3 centre{0, 0.55, 0.1};
    // One panel per side of the section, per half; the top panel spans both halves so the
    // spine is smooth.
    for (const double side : {1.0, -1.0}) {
        for (int corner = 0; corner < 4; ++corner) {
            // Each panel is straight across between its corners, so two columns of quads
            // keep its shape; the rows along the bike carry the curves.
            const int across = 2;
            body.grid(
                stations, across + 1,
                [&](int i, int j) {
                    return section_point(station_z(i), corner, static_cast<double>(j) / across,
                                         side);
                },
                false, &centre);
        }
    }
    body.grid(
        stations, 9,
        [&](int i, int j) {
            const double z = station_z(i);
            const double u = static_cast<double>(j) / 8;  // right shoulder to left shoulder
            const double side = u < 0.5 ? 1.0 : -1.0;
            const double t = u < 0.5 ? u * 2 : (1 - u) * 2;
            // Across the top the spine rises on a curve, not a ridge.
            V3 p = section_point(z, 4, t, side);
            p.y += 0.03 * (top(z) - bottom(z)) * std::sin(pi * u);
            return p;
        },
        false, &centre);
    // Nose and tail caps: flat faces closing the ends of the shell.
    for (const double z : {nose_z, tail_z}) {
        const V3 in{0, 0.6, z > 0 ? z - 1.0 : z + 1.0};
        std::vector<V3> ring;
        for (const double side : {1.0, -1.0}) {
            for (int corner = 0; corner < 5; ++corner) {
                const int c = side > 0 ? corner : 4 - corner;
                for (int j = 0; j < 2; ++j) {  // the panels' own columns: no T-junctions
                    const double t = side > 0 ? j / 2.0 : 1.0 - j / 2.0;
                    ring.push_back(section_point(z, c, t, side));
                }
            }
        }
        const V3 mid = section_point(z, 2, 0.5, 0.0);
        body.grid(
            2, static_cast<int>(ring.size()),
            [&](int i, int j) { return i == 0 ? mid : ring[static_cast<std::size_t>(j)]; }, true,
            &in);
    }
}

// A wheel: tread, rounded shoulders, side walls with a recessed hub face.
void make_wheel(Part& hub, Part& glow, double cz) {
    constexpr int around = 40;
    const double cy = wheel_radius;
    const V3 axle{0, cy, cz};
    auto ring = [&](double x, double r, int j) {
        const double a = 2 * pi * j / around;
        return V3{x, cy + r * std::sin(a), cz + r * std::cos(a)};
    };
    const double hw = wheel_half_width;
    // The tread, a little crowned.
    hub.grid(
        5, around,
        [&](int i, int j) {
            const double u = i / 4.0 * 2 - 1;
            return ring(u * (hw - 0.03), wheel_radius - 0.012 * u * u, j);
        },
        true, &axle);
    for (const double side : {1.0, -1.0}) {
        const V3 in{0, cy, cz};
        // Rounded shoulder from the tread down onto the side wall.
        hub.grid(
            4, around,
            [&](int i, int j) {
                const double a = (pi / 2) * i / 3.0;
                const double x = side * (hw - 0.03 + 0.03 * std::sin(a));
                const double r = wheel_radius - 0.012 - 0.035 * (1 - std::cos(a));
                return ring(x, r, j);
            },
            true, &in);
        // A glowing line round the shoulder, seen from behind as the wheel's outline.
        glow.grid(
            3, around,
            [&](int i, int j) {
                const double a = (pi / 2) * (0.45 + 0.1 * i);
                const double x = side * (hw - 0.03 + 0.033 * std::sin(a));
                const double r = wheel_radius - 0.012 - 0.035 * (1 - std::cos(a)) + 0.003;
                return ring(x, r, j);
            },
            true, &in);
        // Side wall, flat, down to the hub recess: a crease at both edges.
        hub.grid(
            2, around,
            [&](int i, int j) {
                const double r0 = wheel_radius - 0.047, r1 = 0.19;
                return ring(side * hw, r0 + (r1 - r0) * i, j);
            },
            true, &in);
        // The recess wall and the hub face, set 4 cm into the wheel.
        hub.grid(
            2, around, [&](int i, int j) { return ring(side * (hw - 0.04 * i), 0.19, j); }, true,
            &in);
        hub.grid(
            2, around, [&](int i, int j) { return ring(side * (hw - 0.04), 0.19 - 0.18 * i, j); },
            true, &in);
        // The glowing rim: a flat ring standing 3 mm off the side wall.
        glow.grid(
            2, around, [&](int i, int j) { return ring(side * (hw + 0.003), 0.30 + 0.05 * i, j); },
            true, nullptr);
        // Its normals face outwards, away from the wheel's middle plane.
        for (std::size_t v = glow.positions.size() - 2 * around; v < glow.positions.size(); ++v) {
            glow.normals[v] = {side, 0, 0};
        }
    }
}

// The canopy: the top of an ellipsoid rising out of the shell between the wheels.
void make_canopy(Part& glass) {
    const V3 c{0, 0.74, 0.12};
    const double rx = 0.25, ry = 0.36, rz = 0.72;
    glass.grid(
        13, 33,
        [&](int i, int j) {
            // Latitude from the rim (just inside the shell) to the crown.
            const double lat = 0.12 + (pi / 2 - 0.12) * i / 12.0;
            const double lon = 2 * pi * j / 32.0;
            const double r = std::cos(lat);
            // Swept back: the canopy's crown sits behind its middle.
            const double z = c.z + rz * r * std::cos(lon) - 0.10 * std::sin(lat);
            return V3{rx * r * std::sin(lon), c.y + ry * std::sin(lat), z};
        },
        false, &c);
}

// Glow lines: a thin band standing 4 mm proud of the lower flank just under the waist crease,
// a line above the soft shoulder turn from the canopy back, and a tail light across the back.
void make_glow_lines(Part& glow) {
    const V3 centre{0, 0.55, 0.1};
    for (const double side : {1.0, -1.0}) {
        {
            const std::array<double, 2> band{0.62, 0.84};
            glow.grid(
                stations - 2, 3,
                [&](int i, int j) {
                    const double z = station_z(i + 1);
                    const double t = band[0] + (band[1] - band[0]) * j / 2.0;
                    V3 p = section_point(z, 1, t, side);
                    const V3 a = section_point(z, 1, 0.0, side), b = section_point(z, 1, 1.0, side);
                    const V3 n = normalized(cross(b - a, V3{0, 0, 1}) * side);
                    return p + n * 0.004;
                },
                false, &centre);
        }
        // A line above the shoulder turn, from the canopy back to the tail.
        glow.grid(
            24, 3,
            [&](int i, int j) {
                const double z = -1.40 + (0.05 + 1.40) * i / 23.0;
                const double t = 0.02 + 0.10 * j / 2.0;
                V3 p = section_point(z, 3, t, side);
                return p + V3{side * 0.004, 0.004, 0};
            },
            false, &centre);
    }
    // Tail light: a band across the tail cap.
    const double z = tail_z - 0.004;
    glow.grid(
        3, 9,
        [&](int i, int j) {
            const double x = (j / 8.0 * 2 - 1) * half_width(tail_z) * 0.9;
            const double y = bottom(tail_z) + (top(tail_z) - bottom(tail_z)) * (0.38 + 0.12 * i);
            return V3{x, y, z};
        },
        false, nullptr);
    for (std::size_t v = glow.positions.size() - 27; v < glow.positions.size(); ++v) {
        glow.normals[v] = {0, 0, -1};
    }
}

// ---- binary glTF ----
//
// File layout (little-endian):
//   header   "glTF" u32 version 2, u32 total length
//   chunk 0  u32 length, "JSON", the JSON text padded with spaces to a multiple of 4
//   chunk 1  u32 length, "BIN\0", the buffer: per part positions (12 bytes a vertex),
//            normals (12 bytes a vertex), indices (4 bytes each), in part order
struct Material {
    std::array<double, 3> base;
    std::array<double, 3> emissive;
    double metallic;
    double roughness;
};

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

void put_f32(std::string& out, double v) {
    const auto f = static_cast<float>(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put_u32(out, bits);
}

std::string glb(const std::vector<std::pair<std::string, const Part*>>& parts,
                const std::vector<Material>& materials) {
    std::string bin;
    std::string meshes, nodes, accessors, views, mats;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const Part& part = *parts[p].second;
        const std::string& name = parts[p].first;
        const std::size_t count = part.positions.size();
        V3 lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
        for (const V3& v : part.positions) {
            const V3 f{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
            lo = {std::min(lo.x, f.x), std::min(lo.y, f.y), std::min(lo.z, f.z)};
            hi = {std::max(hi.x, f.x), std::max(hi.y, f.y), std::max(hi.z, f.z)};
        }
        const std::size_t first_view = p * 3;
        auto view = [&](std::size_t offset, std::size_t length, int target) {
            views += (views.empty() ? "" : ",") + std::string("{\"buffer\":0,\"byteOffset\":") +
                     std::to_string(offset) + ",\"byteLength\":" + std::to_string(length) +
                     ",\"target\":" + std::to_string(target) + "}";
        };
        std::size_t offset = bin.size();
        for (const V3& v : part.positions) {
            put_f32(bin, v.x);
            put_f32(bin, v.y);
            put_f32(bin, v.z);
        }
        view(offset, bin.size() - offset, 34962);
        offset = bin.size();
        for (const V3& n : part.normals) {
            put_f32(bin, n.x);
            put_f32(bin, n.y);
            put_f32(bin, n.z);
        }
        view(offset, bin.size() - offset, 34962);
        offset = bin.size();
        for (const std::uint32_t i : part.indices) {
            put_u32(bin, i);
        }
        view(offset, bin.size() - offset, 34963);
        const auto v = [](std::size_t i) { return std::to_string(i); };
        accessors +=
            std::string(accessors.empty() ? "" : ",") + "{\"bufferView\":" + v(first_view) +
            ",\"componentType\":5126,\"count\":" + v(count) + ",\"type\":\"VEC3\",\"min\":[" +
            number(lo.x) + "," + number(lo.y) + "," + number(lo.z) + "],\"max\":[" + number(hi.x) +
            "," + number(hi.y) + "," + number(hi.z) + "]}";
        accessors += ",{\"bufferView\":" + v(first_view + 1) +
                     ",\"componentType\":5126,\"count\":" + v(count) + ",\"type\":\"VEC3\"}";
        accessors += ",{\"bufferView\":" + v(first_view + 2) +
                     ",\"componentType\":5125,\"count\":" + v(part.indices.size()) +
                     ",\"type\":\"SCALAR\"}";
        meshes += std::string(meshes.empty() ? "" : ",") + "{\"name\":\"" + name +
                  "\",\"primitives\":[{\"attributes\":{\"POSITION\":" + v(first_view) +
                  ",\"NORMAL\":" + v(first_view + 1) + "},\"indices\":" + v(first_view + 2) +
                  ",\"material\":" + v(p) + ",\"mode\":4}]}";
        nodes += std::string(nodes.empty() ? "" : ",") + "{\"name\":\"" + name +
                 "\",\"mesh\":" + v(p) + "}";
        const Material& m = materials[p];
        mats += std::string(mats.empty() ? "" : ",") + "{\"name\":\"" + name +
                "\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[" + number(m.base[0]) + "," +
                number(m.base[1]) + "," + number(m.base[2]) +
                ",1],\"metallicFactor\":" + number(m.metallic) +
                ",\"roughnessFactor\":" + number(m.roughness) + "},\"emissiveFactor\":[" +
                number(m.emissive[0]) + "," + number(m.emissive[1]) + "," + number(m.emissive[2]) +
                "],\"doubleSided\":true}";
    }
    std::string scene_nodes;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        scene_nodes += p ? "," : "";  // apart: g++ 12 at -O3 warns falsely of "," + string
        scene_nodes += std::to_string(p);
    }
    std::string json =
        "{\"asset\":{\"version\":\"2.0\",\"generator\":\"zarvo-make-bike-model\"},"
        "\"scene\":0,\"scenes\":[{\"name\":\"light_cycle\",\"nodes\":[" +
        scene_nodes + "]}],\"nodes\":[" + nodes + "],\"meshes\":[" + meshes + "],\"materials\":[" +
        mats + "],\"accessors\":[" + accessors + "],\"bufferViews\":[" + views +
        "],\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) + "}]}";
    while (json.size() % 4 != 0) {
        json.push_back(' ');
    }
    std::string out = "glTF";
    put_u32(out, 2);
    put_u32(out, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
    put_u32(out, static_cast<std::uint32_t>(json.size()));
    out += "JSON";
    out += json;
    put_u32(out, static_cast<std::uint32_t>(bin.size()));
    out += std::string_view("BIN\0", 4);
    out += bin;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (args.size() != 1 || args[0].starts_with('-')) {
        std::fputs("zarvo-make-bike-model: expected one output file name\n", stderr);
        std::fputs(usage, stderr);
        return 2;
    }
    Part body, hub, glow, glass;
    make_body(body);
    make_wheel(hub, glow, rear_wheel_z);
    make_wheel(hub, glow, front_wheel_z);
    make_canopy(glass);
    make_glow_lines(glow);
    // Authored materials (linear colours); the client replaces all but the hub's with the
    // rider's colours.
    const std::vector<Material> materials = {
        {{0.012, 0.014, 0.018}, {0, 0, 0}, 0.0, 0.23},
        {{0.21, 0.21, 0.22}, {0, 0, 0}, 1.0, 0.1},
        {{1, 1, 1}, {1, 1, 1}, 0.0, 0.35},
        {{0, 0.00237, 0.0197}, {0, 0, 0}, 0.0, 0.05},
    };
    const std::string bytes =
        glb({{"body", &body}, {"hub", &hub}, {"glow", &glow}, {"glass", &glass}}, materials);
    const std::string path(args[0]);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "zarvo-make-bike-model: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
