#include "tools/lib/demo_art.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tools/lib/lookup_textures.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------- geometry

struct V3 {
    double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Colour and lighting words of the materials (bodyconv's `colour`).
constexpr const char* kLit = "0 0 0 128 128 128 0 100 25 20 0 0 0";
constexpr const char* kMatte = "0 0 0 0 0 0 0 100 0 0 0 0 0";
constexpr const char* kGlossy = "0 0 0 255 255 255 0 70 80 40 0 0 0";
// Self-lit: no diffuse light, the texture as a light map shows as it is.
constexpr const char* kSelfLit = "0 0 0 0 0 0 0 0 0 0 0 0 0";

// Material flags of bodyconv's "flags": drawn from both sides; added onto
// what lies behind (the sprites' black edges vanish).
constexpr int kTwoSided = 0x10;
constexpr int kAdditive = 0x2;

// A model source being written: points, texture pairs and faces, each face
// turned so that it is wound clockwise seen from the side it faces (the side
// the renderer draws).
class Model {
public:
    explicit Model(const std::string& name) { o_ << "name " << name << "\n"; }
    void Material(const std::string& name, const std::string& texture, const char* colour) {
        o_ << "mtl " << name << "\ntex " << texture << "\ncolour " << colour << "\n";
    }
    // A material that shows its texture without light (engines, lights, the
    // sun, the sky).
    void Glow(const std::string& name, const std::string& texture) {
        o_ << "mtl " << name << "\ntex " << texture << "\nlightmap " << texture << "\ncolour " << kSelfLit << "\n";
    }
    // How an unlit part meets what lies behind: it covers it, lies over it by
    // the texture's alpha, or adds onto it; the blended ones write no depth.
    // A backdrop covers what lies behind it and neither tests nor writes
    // depth: whatever is drawn after it stands in front.
    enum class Blend { kOpaque, kAlpha, kAdditive, kBackdrop };
    // The same look through the "unlit" effect (data/effects/unlit.fx): no
    // lighting shader runs for its pixels (the cockpit's frame sits among
    // many lights, the sky's layers cover the screen). The effect's values
    // stay as the last part drawn with it left them, so each material states
    // its blending and depth whole.
    void Unlit(const std::string& name, const std::string& texture, Blend blend = Blend::kOpaque) {
        o_ << "mtl " << name << "\neffect unlit\nparam t_DiffuseTexture string " << texture
           << "\nparam t_LightMapTexture string " << texture << "\n";
        const bool covers = blend == Blend::kOpaque || blend == Blend::kBackdrop;
        Param("g_AlphaBlendEnable", covers ? 0 : 1);
        Param("g_ZEnable", blend == Blend::kBackdrop ? 0 : 1);
        Param("g_ZWriteEnable", blend == Blend::kOpaque ? 1 : 0);
        if (covers) return;
        // One and one add; the alpha and its inverse lay over.
        Param("g_SrcBlend", blend == Blend::kAdditive ? 2 : 5);
        Param("g_DestBlend", blend == Blend::kAdditive ? 2 : 6);
    }
    void Param(const std::string& name, int value) { o_ << "param " << name << " long " << value << "\n"; }
    void Bool(const std::string& name, bool value) { o_ << "param " << name << " bool " << (value ? 1 : 0) << "\n"; }
    void Flags(int flags) { o_ << "flags " << flags << "\n"; }
    void Use(const std::string& material) { o_ << "usemtl " << material << "\n"; }
    void Smooth(int group) {
        if (group == smooth_) return;
        smooth_ = group;
        o_ << "s " << group << "\n";
    }
    int Point(V3 p) {
        pts_.push_back(p);
        o_ << "v " << Num(p.x) << " " << Num(p.y) << " " << Num(p.z) << "\n";
        return static_cast<int>(pts_.size());
    }
    int Uv(double u, double v) {
        o_ << "vt " << Num(u) << " " << Num(v) << "\n";
        return ++uvs_;
    }
    // Corners as (point, texture pair); corners repeating a point are left
    // out; `out` is the direction the face shows to.
    void Face(std::vector<std::pair<int, int>> corners, V3 out) {
        std::vector<std::pair<int, int>> c;
        for (const auto& k : corners)
            if (std::none_of(c.begin(), c.end(), [&](const auto& e) { return e.first == k.first; })) c.push_back(k);
        if (c.size() < 3) return;
        V3 n{0, 0, 0};
        const V3 a = pts_[c[0].first - 1];
        for (size_t i = 1; i + 1 < c.size(); ++i) n = n + Cross(pts_[c[i].first - 1] - a, pts_[c[i + 1].first - 1] - a);
        if (Dot(n, out) < 0) std::reverse(c.begin(), c.end());
        o_ << "f";
        for (const auto& k : c) o_ << " " << k.first << "/" << k.second;
        o_ << "\n";
        triangles_ += static_cast<int>(c.size()) - 2;
    }
    // A box of half sizes h about the centre, each side its own smoothing group.
    // Each side shows the whole texture, or, given `tile` (the length one
    // texture covers), as much of it as the side's size takes: a thin side
    // then shows a thin strip instead of the whole texture squeezed into it.
    // `inside` turns its sides inward: a room seen from within.
    void Box(V3 centre, V3 h, double tile = 0, bool inside = false) {
        int t[4] = {};
        if (tile <= 0) t[0] = Uv(0, 1), t[1] = Uv(1, 1), t[2] = Uv(1, 0), t[3] = Uv(0, 0);
        int p[8];
        for (int i = 0; i < 8; ++i)
            p[i] = Point(centre + V3{(i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z});
        const int sides[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
        const V3 outs[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
        for (int s = 0; s < 6; ++s) {
            Smooth(s + 1);
            const int* c = sides[s];
            int uv[4] = {t[0], t[1], t[2], t[3]};
            if (tile > 0) {
                const auto length = [&](int a, int b) {
                    const V3 d = pts_[p[a] - 1] - pts_[p[b] - 1];
                    return std::sqrt(Dot(d, d)) / tile;
                };
                const double u = length(c[1], c[0]), v = length(c[2], c[1]);
                uv[0] = Uv(0, v), uv[1] = Uv(u, v), uv[2] = Uv(u, 0), uv[3] = Uv(0, 0);
            }
            Face({{p[c[0]], uv[0]}, {p[c[1]], uv[1]}, {p[c[2]], uv[2]}, {p[c[3]], uv[3]}},
                 inside ? outs[s] * -1 : outs[s]);
        }
    }
    // A surface of rows x columns cells, the columns closing round; point(i, j)
    // for i in 0..rows, j in 0..columns-1; rows whose points all meet (poles)
    // are one point. `inside` turns the faces toward the axis.
    void Surface(int rows, int columns, const std::function<V3(int, int)>& point,
                 const std::function<V3(int, int)>& centre, double uScale, double vScale, bool inside = false) {
        std::vector<std::vector<int>> idx(static_cast<size_t>(rows) + 1);
        for (int i = 0; i <= rows; ++i) {
            V3 first = point(i, 0);
            bool pole = true;
            for (int j = 1; j < columns && pole; ++j) {
                const V3 d = point(i, j) - first;
                pole = Dot(d, d) < 1e-12;
            }
            const int single = pole ? Point(first) : 0;
            for (int j = 0; j < columns; ++j) idx[static_cast<size_t>(i)].push_back(pole ? single : Point(point(i, j)));
        }
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j) {
                const int j1 = (j + 1) % columns;
                const int t00 = Uv(uScale * j / columns, vScale * i / rows);
                const int t01 = Uv(uScale * (j + 1) / columns, vScale * i / rows);
                const int t11 = Uv(uScale * (j + 1) / columns, vScale * (i + 1) / rows);
                const int t10 = Uv(uScale * j / columns, vScale * (i + 1) / rows);
                const V3 mid = (point(i, j) + point(i + 1, j1)) * 0.5;
                V3 out = mid - centre(i, j);
                if (inside) out = out * -1;
                Face({{idx[size_t(i)][size_t(j)], t00},
                      {idx[size_t(i)][size_t(j1)], t01},
                      {idx[size_t(i) + 1][size_t(j1)], t11},
                      {idx[size_t(i) + 1][size_t(j)], t10}},
                     out);
            }
    }
    // A flat cap over a ring of points, facing `out`.
    void Cap(const std::vector<V3>& ring, V3 out) {
        std::vector<std::pair<int, int>> c;
        for (size_t k = 0; k < ring.size(); ++k) {
            const double a = 2 * kPi * static_cast<double>(k) / static_cast<double>(ring.size());
            c.emplace_back(Point(ring[k]), Uv(0.5 + 0.5 * std::cos(a), 0.5 + 0.5 * std::sin(a)));
        }
        Face(c, out);
    }
    int Triangles() const { return triangles_; }
    std::string Text() const { return o_.str(); }

private:
    static std::string Num(double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.4f", std::abs(v) < 5e-5 ? 0.0 : v);
        return b;
    }
    std::ostringstream o_;
    std::vector<V3> pts_;
    int uvs_ = 0, smooth_ = 0, triangles_ = 0;
};

// A sphere (ellipsoid by `scale`) of `rows` bands and `columns` sectors.
void Sphere(Model& m, V3 centre, V3 scale, int rows, int columns, double uScale = 1, double vScale = 1,
            bool inside = false, const std::function<double(V3)>& radius = nullptr) {
    const auto unit = [rows, columns](int i, int j) {
        const double t = kPi * i / rows, p = 2 * kPi * j / columns;
        return V3{std::sin(t) * std::cos(p), std::cos(t), std::sin(t) * std::sin(p)};
    };
    m.Surface(
        rows, columns,
        [&](int i, int j) {
            const V3 u = unit(i, j);
            const double r = radius ? radius(u) : 1.0;
            return centre + V3{u.x * scale.x * r, u.y * scale.y * r, u.z * scale.z * r};
        },
        [&](int, int) { return centre; }, uScale, vScale, inside);
}

// A ring about the z axis: radius R, tube radius r.
void Torus(Model& m, V3 centre, double R, double r, int around, int tube, double uScale = 4) {
    const auto at = [&](int i, int j) {
        const double a = 2 * kPi * i / around, b = 2 * kPi * j / tube;
        const double d = R + r * std::cos(b);
        return centre + V3{d * std::cos(a), d * std::sin(a), r * std::sin(b)};
    };
    m.Surface(
        around, tube, at,
        [&](int i, int) {
            const double a = 2 * kPi * (i + 0.5) / around;
            return centre + V3{R * std::cos(a), R * std::sin(a), 0};
        },
        uScale, 1);
}

// A hull lofted along z through cross sections: each a centre (y) and half
// width and height at that z; the ends closed.
struct Section {
    double z, y, w, h;
};
void Loft(Model& m, const std::vector<Section>& s, int columns, const std::string& frontMaterial,
          const std::string& backMaterial) {
    const auto at = [&](int i, int j) {
        const double a = 2 * kPi * j / columns;
        const Section& c = s[size_t(i)];
        return V3{c.w * std::cos(a), c.y + c.h * std::sin(a), c.z};
    };
    m.Surface(
        static_cast<int>(s.size()) - 1, columns, at,
        [&](int i, int) {
            return V3{0, s[size_t(i)].y, s[size_t(i)].z};
        },
        1, 1);
    for (bool front : {false, true}) {
        const Section& c = front ? s.back() : s.front();
        if (c.w < 1e-6 && c.h < 1e-6) continue;
        std::vector<V3> ring;
        for (int j = 0; j < columns; ++j) ring.push_back(at(front ? static_cast<int>(s.size()) - 1 : 0, j));
        m.Use(front ? frontMaterial : backMaterial);
        m.Smooth(7);
        m.Cap(ring, V3{0, 0, front ? 1.0 : -1.0});
    }
}

// A flat wing: a box-like slab from the root to the tip, thinner at the tip.
void Wing(Model& m, V3 rootFront, V3 rootBack, V3 tipFront, V3 tipBack, double thick) {
    const V3 up{0, thick, 0}, tipUp{0, thick * 0.4, 0};
    const int t[4] = {m.Uv(0, 0), m.Uv(1, 0), m.Uv(1, 1), m.Uv(0, 1)};
    const int a = m.Point(rootFront + up), b = m.Point(rootBack + up), c = m.Point(tipBack + tipUp),
              d = m.Point(tipFront + tipUp);
    const int e = m.Point(rootFront - up), f = m.Point(rootBack - up), g = m.Point(tipBack - tipUp),
              h = m.Point(tipFront - tipUp);
    const V3 side = (tipFront - rootFront);
    m.Smooth(1);
    m.Face({{a, t[0]}, {b, t[1]}, {c, t[2]}, {d, t[3]}}, {0, 1, 0});
    m.Smooth(2);
    m.Face({{e, t[0]}, {f, t[1]}, {g, t[2]}, {h, t[3]}}, {0, -1, 0});
    m.Smooth(3);
    m.Face({{a, t[0]}, {d, t[1]}, {h, t[2]}, {e, t[3]}}, {0, 0, 1});
    m.Face({{b, t[0]}, {c, t[1]}, {g, t[2]}, {f, t[3]}}, {0, 0, -1});
    m.Face({{d, t[0]}, {c, t[1]}, {g, t[2]}, {h, t[3]}}, side);
}

// ---------------------------------------------------------------- noise

uint32_t Hash(int x, int y, int z, uint32_t seed) {
    uint32_t h = seed * 0x9E3779B1u ^ static_cast<uint32_t>(x) * 0x85EBCA77u ^ static_cast<uint32_t>(y) * 0xC2B2AE3Du ^
                 static_cast<uint32_t>(z) * 0x27D4EB2Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}
double Unit(uint32_t h) { return static_cast<double>(h & 0xFFFFFF) / static_cast<double>(0xFFFFFF); }
double Fade(double t) { return t * t * (3 - 2 * t); }

// Value noise 0..1 on a lattice of `period` cells that wraps (2D) or not (3D).
double Noise2(double x, double y, int period, uint32_t seed) {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = Fade(x - x0), fy = Fade(y - y0);
    const auto v = [&](int i, int j) {
        return Unit(Hash(((x0 + i) % period + period) % period, ((y0 + j) % period + period) % period, 0, seed));
    };
    const double a = v(0, 0) + (v(1, 0) - v(0, 0)) * fx, b = v(0, 1) + (v(1, 1) - v(0, 1)) * fx;
    return a + (b - a) * fy;
}
double Fbm2(double u, double v, int period, int octaves, uint32_t seed) {
    double sum = 0, amp = 0.5, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        const int p = period << o;
        sum += amp * Noise2(u * p, v * p, p, seed + static_cast<uint32_t>(o));
        norm += amp;
        amp *= 0.5;
    }
    return sum / norm;
}
double Noise3(V3 p, uint32_t seed) {
    const int x0 = static_cast<int>(std::floor(p.x)), y0 = static_cast<int>(std::floor(p.y)),
              z0 = static_cast<int>(std::floor(p.z));
    const double fx = Fade(p.x - x0), fy = Fade(p.y - y0), fz = Fade(p.z - z0);
    double c[2][2];
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j) {
            const double a = Unit(Hash(x0, y0 + j, z0 + k, seed)), b = Unit(Hash(x0 + 1, y0 + j, z0 + k, seed));
            c[k][j] = a + (b - a) * fx;
        }
    const double e = c[0][0] + (c[0][1] - c[0][0]) * fy, f = c[1][0] + (c[1][1] - c[1][0]) * fy;
    return e + (f - e) * fz;
}
double Fbm3(V3 p, int octaves, uint32_t seed) {
    double sum = 0, amp = 0.5, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * Noise3(p, seed + static_cast<uint32_t>(o));
        norm += amp;
        amp *= 0.5;
        p = p * 2.0;
    }
    return sum / norm;
}

// ---------------------------------------------------------------- bodies

std::string Ship(bool sideB) {
    Model m(sideB ? "raider" : "scout");
    const std::string hull = sideB ? "hull_b" : "hull_a";
    m.Material("hull", hull, kLit);
    m.Material("glass", sideB ? "glass_b" : "glass_a", kGlossy);
    m.Glow("engine", "engine");
    m.Use("hull");
    if (!sideB) {
        // A slim dart with straight wings swept back and a tail fin.
        Loft(m,
             {{-4, 0, 0.7, 0.45}, {-2.5, 0, 0.95, 0.6}, {0.5, 0.05, 0.85, 0.55}, {2.8, 0, 0.45, 0.3}, {4.6, 0, 0, 0}},
             8, "hull", "engine");
        m.Use("hull");
        for (double side : {-1.0, 1.0}) {
            Wing(m, {side * 0.7, 0, 0.2}, {side * 0.8, 0, -2.8}, {side * 4.2, -0.1, -2.2}, {side * 4.2, -0.1, -3.4},
                 0.12);
        }
        m.Box({0, 0.9, -3.0}, {0.08, 0.5, 0.7});
        m.Use("glass");
        m.Smooth(8);
        Sphere(m, {0, 0.45, 0.9}, {0.45, 0.35, 1.1}, 4, 8);
    } else {
        // A wide flat wedge with forward-swept blades and twin fins: the other side's look.
        Loft(m, {{-3.2, 0, 1.3, 0.5}, {-1.5, 0.05, 1.5, 0.6}, {1.2, 0, 0.9, 0.45}, {3.6, -0.1, 0.15, 0.1}}, 6, "hull",
             "engine");
        m.Use("hull");
        for (double side : {-1.0, 1.0}) {
            Wing(m, {side * 1.2, 0, 0.6}, {side * 1.3, 0, -2.6}, {side * 4.6, 0.2, 2.0}, {side * 4.4, 0.2, 0.9}, 0.14);
            m.Box({side * 1.0, 0.8, -2.4}, {0.07, 0.55, 0.6});
        }
        m.Use("glass");
        m.Smooth(8);
        Sphere(m, {0, 0.4, 0.6}, {0.5, 0.3, 0.9}, 4, 6);
    }
    return m.Text();
}

std::string Hauler() {
    Model m("hauler");
    m.Material("hull", "hull_a", kLit);
    m.Material("cargo", "cargo", kLit);
    m.Material("glass", "glass_a", kGlossy);
    m.Glow("engine", "engine");
    m.Use("hull");
    m.Box({0, 0, 0}, {0.6, 0.6, 4.2});        // the spine
    m.Box({0, 0.25, 4.6}, {1.1, 0.85, 0.8});  // the cabin
    m.Box({0, 0, -4.6}, {1.4, 0.7, 0.5});     // the engine block
    m.Use("cargo");
    for (double z : {-2.0, 1.0})
        for (double x : {-1.35, 1.35}) m.Box({x, 0, z}, {0.7, 0.7, 1.3});
    m.Use("glass");
    m.Box({0, 0.55, 5.42}, {0.8, 0.3, 0.03});
    m.Use("engine");
    for (double x : {-0.7, 0.7}) m.Box({x, 0, -5.15}, {0.45, 0.45, 0.05});
    return m.Text();
}

// The frame round the player's view: roof beam, pillars and the console below.
std::string CockpitFrame() {
    // Seen from the origin along +z: at the depth of the panels (z 2) the
    // view spans x -2..2 and y -1.5..1.5. The frame shows its panels as they
    // are, whatever the cockpit's lights; the HUD's screens glow with the
    // render textures the cockpit draws into: the radar (66) low in the
    // middle, the target panel (15) on the left under the strip that names
    // its target (16), the status panel (the top left 128 x 128 of 65) on
    // the right and the ticker (the foot of 65's band, its texts scrolling
    // in the left 640 columns) along the bottom edge.
    Model m("cockpit_frame");
    m.Unlit("frame", "cockpit");
    m.Unlit("radar", "66");
    m.Unlit("target", "15");
    m.Unlit("name", "16");
    m.Unlit("status", "65");
    m.Unlit("sight", "engine");
    // The HUD's markers (67), drawn by the sector camera's lens: clear where
    // nothing is marked, so they are added onto the view.
    m.Unlit("markers", "67", Model::Blend::kAdditive);
    // The frame's bars are long and thin: the panels keep one size on every
    // side of them (one texture a unit), or a bar's narrow sides would show
    // the texture's seams squeezed into stripes along the view's edges.
    // The window they leave is one rectangle (kDemoArtWindowHalfWidth and
    // the rest): the panels below it meet and reach up to one line.
    // Where the bars and panels overlap, the one laid later shows. Each
    // one's face toward the pilot stands a step in front of those laid
    // before it (their backs, the window's edges, stay): at one depth they
    // fought over the overlaps once the view tilted (a shake), and the
    // frame came out striped with two tilings at once.
    m.Use("frame");
    constexpr double kTile = 1.0;
    const auto piece = [&m](double x, double y, double w, double h, double back, int behind) {
        const double front = 2.0 + behind * kDemoArtFrameStep;
        m.Box({x, y, (front + back) / 2}, {w, h, (back - front) / 2}, kTile);
    };
    piece(0, 1.48, 2.1, 0.07, 2.1, 3);
    for (double x : {-2.02, 2.02}) piece(x, 0, 0.1, 1.5, 2.1, 2);
    piece(0, -1.3, 2.1, 0.3, 2.2, 1);
    for (double x : {-1.3, 1.3}) piece(x, -0.9, 0.7, 0.4, 2.2, 0);
    piece(0, -1.0, 0.6, 0.5, 2.2, 0);
    // A screen: a quad facing the pilot a step in front of the frame,
    // showing the texture's rows v0..v1, v0 at its top. The ticker's band,
    // which overlaps the status panel's foot and shows there, stands a step
    // in front of the other screens.
    const auto screen = [&m](const std::string& material, double x0, double y0, double x1, double y1, double u1,
                             double v1, double v0 = 0, double z = 2.0 - kDemoArtFrameStep) {
        m.Use(material);
        const int t[4] = {m.Uv(0, v1), m.Uv(u1, v1), m.Uv(u1, v0), m.Uv(0, v0)};
        const int p[4] = {m.Point({x0, y0, z}), m.Point({x1, y0, z}), m.Point({x1, y1, z}), m.Point({x0, y1, z})};
        m.Face({{p[0], t[0]}, {p[1], t[1]}, {p[2], t[2]}, {p[3], t[3]}}, {0, 0, -1});
    };
    screen("radar", -0.37, -1.25, 0.37, -0.51, 1, 1);
    screen("target", -1.7, -1.25, -1.2, -0.75, 1, 1);
    screen("name", -1.95, -0.73, -0.95, -0.605, 1, 1);
    screen("status", 1.1, -1.3, 1.9, -0.6, 128.0 / 1024, 0.5);
    screen("status", -1.95, -1.47, 1.95, -1.27, 640.0 / 1024, 1, 223.0 / 256, 2.0 - 2 * kDemoArtFrameStep);
    // The markers' screen fills what the sector camera sees, the window and
    // the strip round it, just behind the frame, which covers that strip.
    const double reach = kDemoArtWindowHalfWidth + kDemoArtWindowSway;
    const double top = kDemoArtWindowTop + kDemoArtWindowSway, bottom = kDemoArtWindowBottom - kDemoArtWindowSway;
    {
        m.Use("markers");
        const double z = 2.3;
        const int t[4] = {m.Uv(0, 1), m.Uv(1, 1), m.Uv(1, 0), m.Uv(0, 0)};
        const int p[4] = {m.Point({-reach * z, bottom * z, z}), m.Point({reach * z, bottom * z, z}),
                          m.Point({reach * z, top * z, z}), m.Point({-reach * z, top * z, z})};
        m.Face({{p[0], t[0]}, {p[1], t[1]}, {p[2], t[2]}, {p[3], t[3]}}, {0, 0, -1});
    }
    // The sight: a thin cross at the centre of the view, where the sector
    // camera looks; its upright a step behind the bar it crosses.
    m.Use("sight");
    const double middle = (top + bottom) / 2 * 2.0;
    m.Box({0, middle, 2.0}, {0.07, 0.005, 0.005});
    m.Box({0, middle, 2.0 + kDemoArtFrameStep}, {0.005, 0.07, 0.005});
    return m.Text();
}

// The trading post: a hub with domes, a ring on four spokes, the docking
// arm along -z that leads into the hangar inside the hub, and a clamp on the
// ring's back (+z) where a freighter moors, clear of the hub: the cut's two
// dock ports lie at the hangar's middle and off the clamp.
constexpr double kHangarHalfWidth = 1.85, kHangarHalfHeight = 0.85;
std::string Station() {
    Model m("trading_post");
    m.Material("hull", "station", kLit);
    m.Glow("lights", "lights");
    m.Unlit("hangar", "hangar");
    m.Use("hull");
    m.Smooth(1);
    m.Surface(
        3, 16,
        [](int i, int j) {
            const double a = 2 * kPi * j / 16, ys[4] = {-2.5, -2.2, 2.2, 2.5}, rs[4] = {2.2, 3, 3, 2.2};
            return V3{rs[i] * std::cos(a), ys[i], rs[i] * std::sin(a)};
        },
        [](int i, int) {
            return V3{0, i == 0 ? -1.0 : (i == 2 ? 1.0 : 0.0), 0};
        },
        2, 1);
    m.Smooth(2);
    Sphere(m, {0, 2.5, 0}, {2.2, 1.6, 2.2}, 6, 16, 2, 1);
    Sphere(m, {0, -2.5, 0}, {2.2, 1.6, 2.2}, 6, 16, 2, 1);
    m.Smooth(3);
    // The ring turns about y: a torus about z, turned.
    {
        Model& r = m;
        const double R = 9, t = 0.9;
        r.Surface(
            24, 8,
            [&](int i, int j) {
                const double a = 2 * kPi * i / 24, b = 2 * kPi * j / 8;
                const double d = R + t * std::cos(b);
                return V3{d * std::cos(a), t * std::sin(b), d * std::sin(a)};
            },
            [&](int i, int) {
                const double a = 2 * kPi * (i + 0.5) / 24;
                return V3{R * std::cos(a), 0, R * std::sin(a)};
            },
            6, 1);
    }
    for (int k = 0; k < 4; ++k) {
        const double a = kPi / 4 + k * kPi / 2;
        m.Box({5.8 * std::cos(a), 0, 5.8 * std::sin(a)},
              {std::abs(2.6 * std::cos(a)) + 0.35, 0.3, std::abs(2.6 * std::sin(a)) + 0.35});
    }
    // The docking arm and the bay frame at its mouth.
    m.Box({0, 0, -5.2}, {1.1, 1.1, 2.4});
    m.Box({0, 1.5, -7.7}, {1.9, 0.3, 0.2});
    m.Box({0, -1.5, -7.7}, {1.9, 0.3, 0.2});
    for (double x : {-1.7, 1.7}) m.Box({x, 0, -7.7}, {0.2, 1.3, 0.2});
    m.Box({0, 5.2, 0}, {0.12, 1.6, 0.12});  // the mast
    // The freight clamp, reaching no farther than the ring's edge: the
    // body's largest coordinate, which the cut's positions are given in.
    m.Box({0, 0, 9.6}, {0.6, 0.6, 0.3});
    // The hangar: a ship docked at the hangar's port rests at the hub's
    // middle, and its pilot looks round a closed room, lit by its own
    // strips, whichever way the ship turns. It lies clear of the domes, the
    // spokes and the hub's lights, which would poke through its walls; from
    // outside its walls face away and are not drawn.
    m.Use("hangar");
    m.Smooth(4);
    m.Box({0, 0, 0}, {kHangarHalfWidth, kHangarHalfHeight, kHangarHalfWidth}, 1.8, true);
    m.Use("lights");
    for (double x : {-1.7, 1.7}) m.Box({x, 1.5, -7.95}, {0.15, 0.15, 0.05});
    m.Box({0, 6.9, 0}, {0.25, 0.15, 0.25});
    // Half a step round from the docking arm: a ship docks along the arm's
    // axis into the hub, and a light on that axis would fill its pilot's view.
    for (int k = 0; k < 8; ++k) {
        const double a = 2 * kPi * (k + 0.5) / 8;
        m.Box({3.05 * std::cos(a), 0, 3.05 * std::sin(a)}, {0.2, 0.8, 0.2});
    }
    return m.Text();
}

std::string Gate() {
    Model m("jump_gate");
    m.Material("frame", "gate", kLit);
    m.Glow("field", "gatefield");
    m.Use("frame");
    m.Smooth(1);
    Torus(m, {0, 0, 0}, 6, 0.7, 24, 8, 8);
    for (int k = 0; k < 4; ++k) {
        const double a = kPi / 4 + k * kPi / 2;
        m.Box({7 * std::cos(a), 7 * std::sin(a), 0}, {0.7, 0.7, 1.1});
    }
    m.Use("field");
    m.Smooth(2);
    // The field: a thin disc seen from both sides.
    for (double z : {-0.05, 0.05}) {
        std::vector<V3> ring;
        for (int j = 0; j < 24; ++j) {
            const double a = 2 * kPi * j / 24;
            ring.push_back({5.4 * std::cos(a), 5.4 * std::sin(a), z});
        }
        m.Cap(ring, {0, 0, z});
    }
    return m.Text();
}

std::string Rock(const std::string& name, const std::string& material, uint32_t seed, V3 stretch, int rows, int columns,
                 const char* texture) {
    Model m(name);
    m.Material(material, texture, kMatte);
    m.Use(material);
    m.Smooth(1);
    Sphere(m, {0, 0, 0}, stretch, rows, columns, 2, 1, false, [seed](V3 u) {
        const double n = Noise3(u * 1.8 + V3{3.1, 7.7, 1.3}, seed) * 0.7 + Noise3(u * 4.5, seed + 9) * 0.25;
        return 0.55 + n;
    });
    return m.Text();
}

// A drifting clump of dust: small chips spread through the body's span. The
// engine gives every body the size of its largest coordinate, so a single
// rock would be as large as the clump and fill the view up close. The dust
// fades its bodies out within a few units of the camera and toward the faces
// of the span it repeats in, where a chip is drawn half see-through: chips
// of a hundredth of the span are specks there, grit going by; ones a few
// times larger read as rocks the sky shows through.
std::string Grit(const std::string& name, const std::string& material, uint32_t seed, int chips, const char* texture) {
    Model m(name);
    m.Material(material, texture, kMatte);
    m.Use(material);
    m.Smooth(1);
    for (int c = 0; c < chips; ++c) {
        const auto at = [&](int axis) { return Unit(Hash(c, axis, 7, seed)) * 1.8 - 0.9; };
        const double size = 0.006 + 0.008 * Unit(Hash(c, 3, 7, seed));
        const uint32_t own = seed * 31 + static_cast<uint32_t>(c);
        Sphere(m, {at(0), at(1), at(2)}, {size, size * 0.8, size * 1.1}, 4, 6, 1, 1, false,
               [own](V3 u) { return 0.7 + Noise3(u * 1.8, own) * 0.6; });
    }
    return m.Text();
}

std::string Globe(const std::string& name, const std::string& texture, int rows, int columns) {
    Model m(name);
    m.Material("surface", texture, kMatte);
    m.Use("surface");
    m.Smooth(1);
    Sphere(m, {0, 0, 0}, {1, 1, 1}, rows, columns);
    return m.Text();
}

// The sun as it is seen from afar: one square facing along +z, the way the
// story turns it, toward the middle of the sector, where the player flies;
// its picture is the disc and the glow round it (kDemoArtSunDisc of the
// square's half width), added onto the sky. Seen from anywhere near that
// middle it looks the same as a ball with a halo would, for two triangles.
std::string SunDisc() {
    Model m("yellow_sun");
    m.Unlit("glow", "sun", Model::Blend::kAdditive);
    m.Bool("diffcompression", false);
    m.Bool("lightcompression", false);
    m.Param("g_CullMode", 1);  // seen from either side
    m.Use("glow");
    m.Smooth(1);
    const int t[4] = {m.Uv(0, 1), m.Uv(1, 1), m.Uv(1, 0), m.Uv(0, 0)};
    const int p[4] = {m.Point({-1, -1, 0}), m.Point({1, -1, 0}), m.Point({1, 1, 0}), m.Point({-1, 1, 0})};
    m.Face({{p[0], t[0]}, {p[1], t[1]}, {p[2], t[2]}, {p[3], t[3]}}, {0, 0, 1});
    return m.Text();
}

// The faces of the sky's cube, seen from its middle: each face's outward
// axis and the axes of its texture's columns and rows. A texel's direction
// depends on nothing but where it lies on the cube, so the faces meet
// without a seam and no direction is a pole.
struct SkyFace {
    const char* name;
    V3 normal, across, down;
};
constexpr SkyFace kSkyFaces[6] = {
    {"px", {1, 0, 0}, {0, 0, -1}, {0, -1, 0}}, {"nx", {-1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
    {"py", {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},   {"ny", {0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
    {"pz", {0, 0, 1}, {1, 0, 0}, {0, -1, 0}},  {"nz", {0, 0, -1}, {-1, 0, 0}, {0, -1, 0}},
};
// Texels a face is wide: a quarter turn, about the view's width, so a texel
// is two pixels or less on a screen 1024 wide. The faces have no smaller
// levels: a smaller level's edge texels would blend with the other side of
// the face (the textures repeat), and the sky is never seen much smaller.
constexpr int kSkyFaceSize = 512;

// The texture of a sky face: "<set>_<face>".
std::string SkyTexture(const std::string& set, const SkyFace& f) { return set + "_" + f.name; }

// The background: a cube seen from inside, one face a texture. Each layer
// covers the screen, so it draws with the unlit effect: the same picture as
// a glowing material without a lighting shader run for every pixel. It lies
// behind everything the galaxy camera shows: it neither tests nor writes
// depth, so the sun and the planet drawn after it stand in front. Its
// textures stay uncompressed: the nebula's dark gradients showed the
// compressed blocks.
std::string Sky(const std::string& name, const std::string& set) {
    Model m(name);
    for (const SkyFace& f : kSkyFaces) {
        m.Unlit(f.name, SkyTexture(set, f), Model::Blend::kBackdrop);
        m.Bool("diffcompression", false);
        m.Bool("lightcompression", false);
    }
    m.Smooth(1);
    // Texel centres at the face's edges lie on the cube's edges: the texture
    // is read from the first texel's centre to the last one's, and never
    // blends in the texels of its other side.
    const double edge = 0.5 / kSkyFaceSize;
    for (const SkyFace& f : kSkyFaces) {
        m.Use(f.name);
        std::vector<std::pair<int, int>> corners;
        for (const auto& [a, b] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
            const int point = m.Point(f.normal + f.across * a + f.down * b);
            corners.emplace_back(point, m.Uv(a < 0 ? edge : 1 - edge, b < 0 ? edge : 1 - edge));
        }
        m.Face(corners, f.normal * -1);
    }
    return m.Text();
}

// A square of half size h in the x-y plane facing -z, its texture upright.
void Square(Model& m, double h) {
    const int t[4] = {m.Uv(0, 1), m.Uv(1, 1), m.Uv(1, 0), m.Uv(0, 0)};
    const int p[4] = {m.Point({-h, -h, 0}), m.Point({h, -h, 0}), m.Point({h, h, 0}), m.Point({-h, h, 0})};
    m.Face({{p[0], t[0]}, {p[1], t[1]}, {p[2], t[2]}, {p[3], t[3]}}, {0, 0, -1});
}

// A bolt: a short glowing streak, a fraction of a fighter's length. The
// reader gives a body the size of its largest coordinate, as large as a ship,
// so two points that no face uses fix that coordinate and the streak within
// them stays small; a bolt as long as a ship would wrap the pilot's view
// before it came near enough to hit. It is light added onto what lies behind,
// its picture a glow that fades to nothing: three strips crossed along its
// path show the streak from aside, and a square across its middle the glow
// head on, as a bolt that comes at the pilot or leaves him for his target is
// seen. A solid body showed its flat outline head on (a green hexagon).
std::string Bolt() {
    const double half = 0.28;        // the streak's half length, of the body's size
    const double across = half / 4;  // the strips' half width
    const double head = half;        // the head-on square's half size
    Model m("pulse_bolt");
    m.Glow("bolt", "bolt");
    m.Flags(kTwoSided | kAdditive);
    m.Use("bolt");
    m.Point({0, 0, -1});
    m.Point({0, 0, 1});
    const int t[4] = {m.Uv(0, 0), m.Uv(1, 0), m.Uv(1, 1), m.Uv(0, 1)};
    for (int k = 0; k < 3; ++k) {
        const double a = k * kPi / 3;
        const V3 side{across * std::cos(a), across * std::sin(a), 0};
        const int p[4] = {m.Point(side * -1 + V3{0, 0, -half}), m.Point(side + V3{0, 0, -half}),
                          m.Point(side + V3{0, 0, half}), m.Point(side * -1 + V3{0, 0, half})};
        m.Face({{p[0], t[0]}, {p[1], t[1]}, {p[2], t[2]}, {p[3], t[3]}}, {-std::sin(a), std::cos(a), 0});
    }
    Square(m, head);
    return m.Text();
}

std::string Missile() {
    Model m("dart");
    m.Material("body", "hull_a", kLit);
    m.Glow("engine", "engine");
    m.Use("body");
    Loft(m, {{-2, 0, 0.22, 0.22}, {1.2, 0, 0.22, 0.22}, {2, 0, 0, 0}}, 6, "body", "engine");
    m.Use("body");
    for (int k = 0; k < 4; ++k) {
        const double a = kPi / 4 + k * kPi / 2, c = std::cos(a), s = std::sin(a);
        m.Box({0.4 * c, 0.4 * s, -1.6}, {0.25 * std::abs(c) + 0.03, 0.25 * std::abs(s) + 0.03, 0.3});
    }
    return m.Text();
}

std::string Container() {
    Model m("container");
    m.Material("box", "cargo", kLit);
    m.Use("box");
    m.Box({0, 0, 0}, {1, 0.8, 1.4});
    return m.Text();
}

// A marker of the dock's cut: a small tetrahedron, never drawn.
std::string Marker(const std::string& name) {
    Model m(name);
    m.Glow("marker", "engine");
    m.Use("marker");
    const int t = m.Uv(0.5, 0.5);
    const int a = m.Point({0, 0, 1}), b = m.Point({-0.8, -0.5, -0.5}), c = m.Point({0.8, -0.5, -0.5}),
              d = m.Point({0, 0.9, -0.5});
    m.Face({{a, t}, {b, t}, {c, t}}, {0, -1, 0.3});
    m.Face({{a, t}, {c, t}, {d, t}}, {1, 0.5, 0.3});
    m.Face({{a, t}, {d, t}, {b, t}}, {-1, 0.5, 0.3});
    m.Face({{b, t}, {c, t}, {d, t}}, {0, 0, -1});
    return m.Text();
}

// An effect sprite (turned toward the camera by the effect): a glowing
// square seen from either side, added onto what lies behind.
std::string Sprite(const std::string& name, const std::string& texture) {
    Model m(name);
    m.Glow("face", texture);
    m.Flags(kTwoSided | kAdditive);
    m.Use("face");
    Square(m, 1);
    return m.Text();
}

// A flat piece of the HUD: a square of 256 pixels on the screen at scale
// 1.0, showing its texture with the texture's alpha. Through the unlit
// effect, so that an icon's own texture window (the instance's texture
// matrix) picks its part of the sheet.
std::string HudPiece(const std::string& name, const std::string& texture) {
    Model m(name);
    m.Unlit("face", texture, Model::Blend::kAlpha);
    m.Use("face");
    Square(m, 128);
    return m.Text();
}

// The cockpit's grid: thin glowing strips in the x-z plane, added onto the
// view and seen from either side. The reader scales a body so that its
// largest coordinate is 1.0, which the corner points fix; the strips lie a
// quarter of kDemoArtGridCell apart (in those units), so that the grid looks
// the same after the cockpit moves it by a whole cell.
std::string Grid() {
    Model m("grid");
    m.Glow("line", "engine");
    m.Flags(kTwoSided | kAdditive);
    m.Use("line");
    const int t = m.Uv(0.5, 0.5);
    for (double x : {-1.0, 1.0})
        for (double z : {-1.0, 1.0}) m.Point({x, 0, z});
    const double step = kDemoArtGridCell / 4.0 / 65536.0, half = 2 * step, w = step / 40;
    for (int i = -2; i <= 2; ++i) {
        const double c = i * step;
        for (bool alongZ : {false, true}) {
            const auto at = [&](double across, double along) {
                return alongZ ? V3{across, 0, along} : V3{along, 0, across};
            };
            const int a = m.Point(at(c - w, -half)), b = m.Point(at(c + w, -half)), d = m.Point(at(c + w, half)),
                      e = m.Point(at(c - w, half));
            m.Face({{a, t}, {b, t}, {d, t}, {e, t}}, {0, 1, 0});
        }
    }
    return m.Text();
}

std::string Number(int32_t id) {
    char b[16];
    std::snprintf(b, sizeof b, "%05d", static_cast<int>(id));
    return b;
}

// The background's bodies: the names the space types make of its family name
// "demo", which are their files' names.
constexpr const char* kFamilyFolder = "environments/nebulae/demo/nebula_demo";

std::string Family(const char* part, int n) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", n);
    return std::string(kFamilyFolder) + part + b;
}

// ---------------------------------------------------------------- pictures

uint32_t Rgb(double r, double g, double b) {
    const auto c = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

using Shade = std::function<uint32_t(double u, double v, int x, int y)>;
DemoArtPicture Picture(const std::string& name, int size, const Shade& shade) {
    DemoArtPicture p{name, size, {}};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) p.rgb.push_back(shade((x + 0.5) / size, (y + 0.5) / size, x, y));
    return p;
}

// Hull panels: cells of `cell` texels, each a little lighter or darker, with
// dark seams, grime and a stripe of the accent colour.
DemoArtPicture Panels(const std::string& name, V3 base, V3 accent, uint32_t seed, int cell, bool windows) {
    constexpr int kSize = 128;
    return Picture(name, kSize, [=](double u, double v, int x, int y) {
        const int cx = x / cell, cy = y / cell;
        const double tone = 0.85 + 0.25 * Unit(Hash(cx, cy, 1, seed));
        const double grime = 0.8 + 0.35 * Fbm2(u, v, 4, 4, seed);
        V3 c = base * (tone * grime);
        if (y % 64 >= 28 && y % 64 < 34) c = accent * grime;
        if (x % cell == 0 || y % cell == 0) c = c * 0.35;
        if (windows && (x % 8 == 4) && (y % 16 == 8) && Unit(Hash(x, y, 2, seed)) > 0.55) c = {1.0, 0.9, 0.55};
        return Rgb(c.x, c.y, c.z);
    });
}

// A star of the sky: its direction, its size (the spread of its light, an
// angle) and its colour at the middle.
struct SkyStar {
    V3 at;
    double spread;
    V3 colour;
};

// Stars spread evenly over every direction, most of them faint.
std::vector<SkyStar> SkyStars(int count, uint32_t seed) {
    std::vector<SkyStar> stars;
    for (int i = 0; i < count; ++i) {
        const double z = 2 * Unit(Hash(i, 1, 0, seed)) - 1, a = 2 * kPi * Unit(Hash(i, 2, 0, seed));
        const double r = std::sqrt(1 - z * z), k = 0.3 + 0.7 * std::pow(Unit(Hash(i, 3, 0, seed)), 3);
        const double tint = Unit(Hash(i, 4, 0, seed));
        stars.push_back({{r * std::cos(a), r * std::sin(a), z},
                         (0.17 + 0.12 * k) * kPi / 180,
                         V3{k, k * (0.85 + 0.15 * tint), k * (0.7 + 0.3 * tint)}});
    }
    return stars;
}

V3 Normalised(V3 v) { return v * (1 / std::sqrt(Dot(v, v))); }

// One face of a sky: every texel shows the sky in its own direction, so the
// faces meet without a seam. `glow` is the sky without stars in a direction;
// each star is a round spot of its own angular size wherever it lies, so it
// stays round at every angle and is the same on the faces it spans.
DemoArtPicture SkyPicture(const std::string& set, const SkyFace& f, const std::function<V3(V3)>& glow,
                          const std::vector<SkyStar>& stars) {
    constexpr int n = kSkyFaceSize;
    // Texel (i, j) lies at a and b of -1..1 across and down the face, the
    // first and last ones on the cube's edges.
    const auto direction = [&f](int i, int j) {
        const double a = -1 + 2.0 * i / (n - 1), b = -1 + 2.0 * j / (n - 1);
        return Normalised(f.normal + f.across * a + f.down * b);
    };
    std::vector<V3> light(static_cast<size_t>(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) light[static_cast<size_t>(j) * n + i] = glow(direction(i, j));
    for (const SkyStar& star : stars) {
        const double c = Dot(star.at, f.normal);
        if (c < 0.5) continue;  // beyond this face's reach
        const double a = Dot(star.at, f.across) / c, b = Dot(star.at, f.down) / c;
        // A texel spans at least (2 / (n - 1)) * cos^2 of the angle off the
        // face's middle: the window holds every texel within reach.
        const double reach = 3 * star.spread;
        const int r = static_cast<int>(std::ceil(reach / (c * c) * (n - 1) / 2)) + 1;
        const int ci = static_cast<int>(std::lround((a + 1) / 2 * (n - 1))),
                  cj = static_cast<int>(std::lround((b + 1) / 2 * (n - 1)));
        for (int j = std::max(0, cj - r); j <= std::min(n - 1, cj + r); ++j)
            for (int i = std::max(0, ci - r); i <= std::min(n - 1, ci + r); ++i) {
                const V3 d = direction(i, j) - star.at;
                const double angle = std::sqrt(Dot(d, d));  // the chord: the angle, this near
                if (angle > reach) continue;
                const double x = angle / star.spread;
                light[static_cast<size_t>(j) * n + i] =
                    light[static_cast<size_t>(j) * n + i] + star.colour * std::exp(-0.5 * x * x);
            }
    }
    DemoArtPicture p{SkyTexture(set, f), n, {}, false};
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Half a step of dither keeps the dark gradients from banding.
            const double d = (Unit(Hash(i, j, 9, 131)) - 0.5) / 255;
            const V3 c = light[static_cast<size_t>(j) * n + i];
            p.rgb.push_back(Rgb(c.x + d, c.y + d, c.z + d));
        }
    return p;
}

// The two skies: stars on a faint glow, and a violet nebula with stars of
// its own (it may be drawn over the star sky).
void SkyPictures(std::vector<DemoArtPicture>* out) {
    const std::vector<SkyStar> stars = SkyStars(1500, 111), nebulaStars = SkyStars(1300, 123);
    const auto faint = [](V3 d) {
        const double g = 0.06 * Fbm3(d * 2.0, 3, 112);
        return V3{g * 0.6, g * 0.5, g};
    };
    const auto nebula = [](V3 d) {
        const double n = Fbm3(d * 1.7 + V3{5.3, 1.1, 2.9}, 5, 121), m = Fbm3(d * 2.6, 3, 122);
        const double k = std::max(0.0, n - 0.46) * 1.5;
        return V3{0.55 * k + 0.1 * m * k, 0.2 * k, 0.75 * k + 0.2 * m * k};
    };
    for (const SkyFace& f : kSkyFaces) {
        out->push_back(SkyPicture("sky_stars", f, faint, stars));
        out->push_back(SkyPicture("sky_nebula", f, nebula, nebulaStars));
    }
}

std::vector<DemoArtPicture> Pictures() {
    std::vector<DemoArtPicture> out;
    out.push_back(Panels("hull_a", {0.62, 0.68, 0.78}, {0.2, 0.45, 0.95}, 11, 32, false));
    out.push_back(Panels("hull_b", {0.45, 0.16, 0.14}, {0.95, 0.75, 0.1}, 23, 16, false));
    out.push_back(Panels("station", {0.6, 0.6, 0.58}, {0.3, 0.8, 0.4}, 37, 16, true));
    out.push_back(Panels("cockpit", {0.25, 0.26, 0.3}, {0.35, 0.38, 0.45}, 41, 32, false));
    // The hangar's walls: dark panels under bands of light.
    out.push_back(Panels("hangar", {0.15, 0.16, 0.19}, {0.95, 0.93, 0.82}, 53, 32, false));
    out.push_back(Picture("cargo", 64, [](double u, double v, int x, int) {
        const double rib = (x % 8 < 2) ? 0.7 : 1.0;
        const double n = 0.85 + 0.2 * Fbm2(u, v, 4, 3, 5);
        return Rgb(0.9 * rib * n, 0.55 * rib * n, 0.12 * rib * n);
    }));
    out.push_back(Picture("gate", 128, [](double u, double v, int x, int y) {
        const double n = 0.75 + 0.3 * Fbm2(u, v, 4, 4, 51);
        const bool chevron = ((x + y) / 8) % 4 == 0 && v > 0.35 && v < 0.65;
        if (chevron) return Rgb(0.95 * n, 0.55 * n, 0.1);
        return Rgb(0.5 * n, 0.52 * n, 0.56 * n);
    }));
    out.push_back(Picture("gatefield", 64, [](double u, double v, int, int) {
        const double n = Fbm2(u, v, 4, 4, 61);
        return Rgb(0.05 + 0.2 * n, 0.2 + 0.35 * n, 0.55 + 0.25 * n);
    }));
    out.push_back(Picture("rock", 128, [](double u, double v, int, int) {
        const double n = Fbm2(u, v, 4, 5, 71), spots = Fbm2(u, v, 16, 2, 72);
        const double k = 0.35 + 0.5 * n - (spots > 0.7 ? 0.15 : 0.0);
        return Rgb(k * 1.05, k * 0.92, k * 0.8);
    }));
    out.push_back(Picture("dust", 32, [](double u, double v, int, int) {
        const double k = 0.45 + 0.35 * Fbm2(u, v, 4, 3, 81);
        return Rgb(k, k, k * 1.05);
    }));
    // The sun's disc, yellow-white and a little darker and yellower toward
    // its edge, in a glow that fades to nothing at the picture's edge. Added
    // onto the sky; the unlit effect shows it at 1.2 times.
    DemoArtPicture sun = Picture("sun", 256, [](double u, double v, int, int) {
        const double r = std::hypot(u - 0.5, v - 0.5) * 2;  // 1 at the square's edge
        const double disc = kDemoArtSunDisc, edge = 0.012;
        const double inside = std::clamp((disc + edge - r) / (2 * edge), 0.0, 1.0);
        const double limb = std::sqrt(std::max(0.0, 1 - (r / disc) * (r / disc)));
        const double grain = 0.96 + 0.04 * Fbm2(u, v, 16, 3, 91);
        const V3 face = V3{0.84, 0.76 + 0.06 * limb, 0.5 + 0.25 * limb} * ((0.9 + 0.1 * limb) * grain);
        const double out = std::max(0.0, r - disc) / (1 - disc), fade = (1 - out) * (1 - out);
        const double halo = fade * (0.7 * std::exp(-5 * out) + 0.25 * (1 - out));
        const V3 glow = V3{1.0, 0.72, 0.35} * halo;
        const V3 c = face * inside + glow * (1 - inside);
        return Rgb(c.x, c.y, c.z);
    });
    sun.compressed = false;  // the glow's gradients would show the blocks
    out.push_back(std::move(sun));
    out.push_back(Picture("planet", 256, [](double u, double v, int, int) {
        const double h = Fbm2(u, v, 4, 6, 101);
        const double lat = std::abs(v - 0.5) * 2;
        if (lat > 0.86 - 0.1 * h) return Rgb(0.92, 0.94, 0.97);  // the ice caps
        if (h < 0.5) return Rgb(0.08, 0.2 + 0.3 * h, 0.45 + 0.3 * h);
        const double k = (h - 0.5) * 2;
        return Rgb(0.35 + 0.4 * k, 0.42 + 0.1 * k, 0.2 + 0.15 * k);
    }));
    SkyPictures(&out);
    out.push_back(Picture("glass_a", 32, [](double, double v, int, int) { return Rgb(0.1, 0.25 + 0.3 * v, 0.5); }));
    out.push_back(Picture("glass_b", 32, [](double, double v, int, int) { return Rgb(0.5 + 0.2 * v, 0.1, 0.05); }));
    out.push_back(Picture("engine", 32, [](double u, double v, int, int) {
        const double d = std::hypot(u - 0.5, v - 0.5) * 2;
        return Rgb(0.6 + 0.4 * (1 - d), 0.8 + 0.2 * (1 - d), 1.0);
    }));
    out.push_back(Picture("lights", 32, [](double u, double v, int, int) {
        const double d = std::hypot(u - 0.5, v - 0.5) * 2;
        return Rgb(1.0, 0.85 + 0.1 * (1 - d), 0.5 + 0.3 * (1 - d));
    }));
    // The effect sprites: a white-hot flash and a soft blue engine glow,
    // fading to black at the edge (they are added onto the scene).
    out.push_back(Picture("flash", 64, [](double u, double v, int, int) {
        const double d = std::min(1.0, std::hypot(u - 0.5, v - 0.5) * 2), k = (1 - d) * (1 - d);
        return Rgb(k, k * (0.8 + 0.2 * k), k * (0.45 + 0.55 * k));
    }));
    out.push_back(Picture("glow", 32, [](double u, double v, int, int) {
        const double d = std::min(1.0, std::hypot(u - 0.5, v - 0.5) * 2), k = (1 - d) * (1 - d) * (1 - d);
        return Rgb(k * (0.3 + 0.7 * k), k * (0.6 + 0.4 * k), k);
    }));
    // The bolt's glow: pale at its core, green round it, fading to black at
    // the edge (it is added onto the scene). A bolt passing the pilot fills
    // much of the view: compressed, its gradients showed the blocks.
    DemoArtPicture bolt = Picture("bolt", 32, [](double u, double v, int, int) {
        const double d = std::min(1.0, std::hypot(u - 0.5, v - 0.5) * 2), k = (1 - d) * (1 - d);
        return Rgb(0.85 * k * k, k, 0.75 * k * k);
    });
    bolt.compressed = false;
    out.push_back(bolt);
    return out;
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

std::vector<DemoArtSource> DemoArt_Models() {
    std::vector<DemoArtSource> out;
    const auto add = [&out](int32_t id, std::string file, std::string text) {
        out.push_back({id, std::move(file), std::move(text)});
    };
    const auto numbered = [&add](int32_t id, std::string text) { add(id, "v/" + Number(id), std::move(text)); };
    numbered(600, Ship(false));
    numbered(601, Hauler());
    numbered(602, Ship(true));
    numbered(603, CockpitFrame());
    numbered(610, Station());
    numbered(620, Gate());
    numbered(630, Rock("asteroid_1", "rock", 1, {1.0, 0.8, 1.3}, 9, 14, "rock"));
    numbered(631, Rock("asteroid_2", "rock", 2, {1.2, 1.0, 0.9}, 9, 14, "rock"));
    numbered(632, Rock("asteroid_3", "rock", 3, {0.8, 0.7, 1.6}, 8, 12, "rock"));
    numbered(633, Rock("asteroid_4", "rock", 4, {1.0, 1.0, 1.0}, 10, 16, "rock"));
    numbered(640, SunDisc());
    numbered(641, Globe("rock_planet", "planet", 12, 20));
    numbered(650, Bolt());
    numbered(651, Missile());
    numbered(660, Container());
    numbered(kDemoArtDockPortBody, Marker("dock_port"));
    numbered(kDemoArtApproachBody, Marker("dock_approach"));
    numbered(kDemoArtFreightPortBody, Marker("freight_port"));
    numbered(kDemoArtFlashBody, Sprite("flash", "flash"));
    numbered(kDemoArtGlowBody, Sprite("glow", "glow"));
    add(kDemoArtGridBody, "environments/others/grid", Grid());
    // The cockpit's HUD pieces: the icon sheet's square (an icon shows its
    // part of the sheet, scaled to it), the target texts on the target panel
    // texture, the dock signs on the sheet and the tooltip on its texture.
    for (const DemoArtHudBody& b : DemoArt_HudBodies())
        add(b.id, b.file, HudPiece(b.file.substr(b.file.rfind('/') + 1), b.texture));
    for (int n = 1; n <= 4; ++n) add(679 + n, Family("_stars_", n), Sky("demo_stars", "sky_stars"));
    for (int n = 1; n <= 2; ++n) add(683 + n, Family("_background_", n), Sky("demo_nebula", "sky_nebula"));
    add(686, Family("_outside_part", 1), Sky("demo_outside", "sky_nebula"));
    for (int n = 1; n <= 8; ++n)
        add(689 + n, Family("_dust_part", n), Grit("demo_dust", "dust", 200 + static_cast<uint32_t>(n), 6, "dust"));
    return out;
}

std::vector<DemoArtHudBody> DemoArt_HudBodies() {
    const std::string sheet = "effects\\menugfx\\gui_master";
    return {{672, "effects/menugfx/GUI/gui_master", "effects\\menugfx\\GUI\\gui_master", sheet},
            {673, "effects/menugfx/hud_icon_text", "effects\\menugfx\\hud_icon_text", "15"},
            {674, "effects/menugfx/hud_target_text", "effects\\menugfx\\hud_target_text", "15"},
            {675, "effects/menugfx/docked", "effects\\menugfx\\docked", sheet},
            {676, "effects/menugfx/dockhere", "effects\\menugfx\\dockhere", sheet},
            {677, "effects/menugfx/gui/tooltip", "effects\\menugfx\\gui\\tooltip", "1230"}};
}

std::vector<DemoArtSource> DemoArt_Cuts() {
    // The trading post's cut: the post itself at the origin and its two dock
    // ports, each with its approach point (whose value2 names the port's
    // path) out along the way a ship comes in. The hangar's port, for the
    // demo's fighters, lies at the hub's middle, entered along the docking
    // arm (-z); its approach point, inside the arm, brings a ship in once it
    // is within twice the way to it (and a catch distance) of the port,
    // which is just in front of the ring: its pilot goes from outside
    // straight into the closed hangar, never through the post's hull. The
    // freight port, for its freighter, lies behind the ring (+z) and faces
    // the post, so that a moored freighter's nose meets the clamp and its
    // hull stays clear of the hub and the hangar.
    // Positions are given from the post; units are the post body's: its
    // largest coordinate, the ring's outer edge, is 65536. Each marker path
    // holds its place (and the freight port its half turn) with one key.
    const auto unit = [](double v) { return std::to_string(std::lround(v / 9.9 * 65536)); };
    const auto held = [&unit](double z, double turn) {
        return "  key 0x0 -1 0 0 " + unit(z) + " " + std::to_string(turn) + " 0 0\n";
    };
    std::ostringstream o;
    o << "# The trading post with its dock ports and their approach points.\n"
      << "version 6\n"
      << "path 0 610\n  name trading_post\n  key 0x0 -1 0 0 0 0 0 0\n"
      << "path 1 " << kDemoArtDockPortBody << "\n  name dock_port\n"
      << held(0, 0) << "path 2 " << kDemoArtApproachBody << "\n  name dock_approach\n  value2 1\n"
      << held(-7.0, 0) << "path 3 " << kDemoArtFreightPortBody << "\n  name freight_port\n"
      << held(19.9, 0.5) << "path 4 " << kDemoArtApproachBody << "\n  name freight_approach\n  value2 3\n"
      << held(22.9, 0.5);
    return {{kDemoArtStationCut, "cut/" + Number(kDemoArtStationCut), o.str()}};
}

std::vector<DemoArtPicture> DemoArt_Pictures() {
    // Made once: the skies take a while, and tests ask more than once.
    static const std::vector<DemoArtPicture> pictures = Pictures();
    return pictures;
}

bool DemoArt_WriteSources(const std::string& folder, std::string* error) {
    for (const DemoArtSource& s : DemoArt_Models())
        if (!WriteText(folder + "/" + s.file + ".model", s.text, error)) return false;
    for (const DemoArtSource& s : DemoArt_Cuts())
        if (!WriteText(folder + "/" + s.file + ".cut", s.text, error)) return false;
    return true;
}

bool DemoArt_WritePictures(const std::string& folder, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (const DemoArtPicture& p : DemoArt_Pictures())
        if (!Lookup_WriteFile(folder + "/" + p.name + ".dds",
                              p.compressed ? Lookup_DdsDxt1Picture(p.size, p.size, p.rgb, true)
                                           : Lookup_DdsPicture(p.size, p.size, p.rgb, false),
                              error))
            return false;
    return true;
}
