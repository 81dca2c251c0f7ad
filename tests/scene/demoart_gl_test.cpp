// The demo's art as the engine meets it: every body, cut and texture that
// demogen makes, and the scene tables of data/types/art.types, read by the
// engine's own loaders on a real GL device without an error or warning; and a
// few of the bodies drawn lit and textured through the frame draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/ebm.h"
#include "base/imagefiles.h"
#include "base/strings.h"
#include "base/table.h"
#include "base/texcache.h"
#include "cockpit/hud.h"
#include "cockpit/markers.h"
#include "cockpit/panels.h"
#include "cockpit/statuspanel.h"
#include "cockpit/ticker.h"
#include "render/bodies.h"
#include "render/device.h"
#include "render/fxrecords.h"
#include "render/demo_art_fixture.h"
#include "render/lights.h"
#include "render/pixelformat.h"
#include "scene/allocs.h"
#include "scene/bodyrecord.h"
#include "scene/caches.h"
#include "scene/cutfiles.h"
#include "scene/drawing.h"
#include "scene/dummies.h"
#include "scene/freeing.h"
#include "scene/framedraw.h"
#include "scene/fxparams.h"
#include "scene/geometry.h"
#include "scene/ids.h"
#include "scene/names.h"
#include "scene/smallops.h"
#include "scene/trees.h"
#include "scene/typesfiles.h"
#include "support/golden_image.h"
#include "support/logcapture.h"
#include "system/shaderprofile.h"
#include "tools/lib/bodyconv.h"
#include "tools/lib/cutconv.h"
#include "tools/lib/demo_art.h"
#include "tools/lib/lookup_textures.h"
#include "tools/lib/types_writer.h"

namespace {

constexpr int32_t kOne = 0x10000;
constexpr uint32_t kClearTarget = 0x10 | 0x20 | 0x4;  // colour and depth
constexpr int kWide = 160, kHigh = 120;               // the golden picture

bool Complains(const std::string& log) {
    return log.find("ERROR") != std::string::npos || log.find("WARNING") != std::string::npos ||
           log.find("Error") != std::string::npos || log.find("wrong") != std::string::npos;
}

int32_t Triangles(const Body3D* body) {
    int32_t n = 0;
    const BodyLevel* level = body->levels[0];
    for (int32_t p = 0; p < level->partCount; ++p)
        for (int32_t g = 0; g < level->parts[p]->groupCount; ++g) n += level->parts[p]->groups[g].triCount;
    return n;
}

// The background's bodies and the HUD pieces are found by name, the others
// under their numbered files.
bool Named(const DemoArtSource& s) { return s.file.rfind("environments/", 0) == 0 || IsHudBody(s.id); }

class DemoArt : public DemoArtRendererTest {
protected:
    void SetUp() override {
        DemoArtRendererTest::SetUp();
        if (HasFatalFailure()) return;
        // The demo's own files, as the build writes them into its folder.
        std::string error, text;
        for (const DemoArtSource& s : DemoArt_Models()) {
            ASSERT_TRUE(Tool_ModelToTextBody(s.text, &text, &error)) << s.file << ": " << error;
            game.Write(s.file + ".bod", text);
        }
        for (const DemoArtSource& s : DemoArt_Cuts()) {
            ASSERT_TRUE(Tool_CutSourceToText(s.text, &text, &error)) << s.file << ": " << error;
            game.Write(s.file + ".bod", text);
        }
        ASSERT_TRUE(DemoArt_WritePictures(game.Path() + "/dds", &error)) << error;
        LoadLookupTextures();
        if (HasFatalFailure()) return;
        LogCapture log;
        for (auto load : {B3DB_LoadMaterials, B3DB_LoadBodyData, B3DB_LoadCutData, B3DB_LoadSkins})
            EXPECT_EQ(load(), 1);
        EXPECT_EQ(B3DB_LoadBodyDummies(), 1);
        // Numbered bodies also ship binary, which the loader tries first.
        for (const DemoArtSource& s : DemoArt_Models()) {
            if (!Named(s)) {
                ASSERT_TRUE(Tool_BodyTextToBinary(s.id, &error)) << error;
            }
        }
        EXPECT_FALSE(Complains(log.Text())) << log.Text();
        sys = session->State();
        sys->VideoD3DFlags |= 0x400;  // cameras may clear the depth
    }
    void TearDown() override {
        if (picture) {
            device->SetRenderTarget(0, target);
            device->SetDepthStencilSurface(depth);
            picture->Release();
        }
        if (pictureDepth) pictureDepth->Release();
        DemoArtRendererTest::TearDown();
    }
    // What the test draws goes into a picture of its own size, with a depth
    // of its own, until the test ends.
    void DrawInto(int w, int h) {
        ASSERT_EQ(device->CreateRenderTarget(w, h, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &picture, nullptr),
                  D3D_OK);
        ASSERT_EQ(
            device->CreateDepthStencilSurface(w, h, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 0, &pictureDepth, nullptr),
            D3D_OK);
        sys->width = w;
        sys->height = h;
        device->SetRenderTarget(0, picture);
        device->SetDepthStencilSurface(pictureDepth);
    }
    // A view: an enabled scene of its own, seen by its active camera.
    static Camera3D* View(int32_t priority, uint32_t flags) {
        Scene3D* scene = B3D_SceneAlloc();
        scene->flags |= SCENE_ENABLED;
        Camera3D* camera = B3D_CameraAlloc();
        B3D_SceneLinkInst(scene, camera);
        camera->camFlags |= CAM_ACTIVE | flags;
        camera->priority = priority;
        return camera;
    }
    SystemState* sys = nullptr;
    IDirect3DSurface9* picture = nullptr;
    IDirect3DSurface9* pictureDepth = nullptr;
};
INSTANTIATE_FOR_BOTH_STATE_MANAGERS(DemoArt);

// A material's picture: an effect material (the unlit parts) names it as
// its effect's diffuse texture.
int32_t BaseTexture(const BodyMaterial& m) {
    if (!m.effect) return m.baseTexture;
    for (int16_t k = 0; k < m.effect->count; ++k) {
        const FXParameter& p = m.effect->params[k];
        if (p.type == SPTYPE_LONG && p.name && std::string(p.name) == "t_DiffuseTexture") return p.value.i[0];
    }
    return 0;
}

TEST_P(DemoArt, EveryBodyCutAndTextureLoadsCleanly) {
    LogCapture log;
    for (const DemoArtSource& s : DemoArt_Models()) {
        SCOPED_TRACE(s.file);
        // The background's bodies are found by the names the space types
        // make of the family name, the HUD pieces by the names the cockpit
        // asks for; art.types gives them their numbers.
        const bool named = Named(s);
        if (named) {
            std::string name = s.file;
            std::replace(name.begin(), name.end(), '/', '\\');
            EXPECT_EQ(B3D_GetBodyID(name.c_str()), s.id);
        }
        EXPECT_EQ(game.Exists(s.file + ".bob"), !named);
        const Body3D* body = B3D_GetBody(s.id);
        ASSERT_NE(body, nullptr);
        ASSERT_GT(body->levelCount, 0);
        // Cheap enough for software GL: ships a few hundred triangles, the
        // station under two thousand, spheres about five hundred.
        EXPECT_LE(Triangles(body), s.id == 610 ? 2000 : 600);
        EXPECT_GT(Triangles(body), 0);
        EXPECT_EQ((body->flags & BODY_DUMMY) != 0,
                  s.id == kDemoArtDockPortBody || s.id == kDemoArtApproachBody || s.id == kDemoArtFreightPortBody);
        // The HUD pieces show the cockpit's render textures and the icon
        // sheet, which are not demogen's (the last test checks them).
        if (IsHudBody(s.id)) continue;
        for (int32_t m = 0; m < body->materialCount; ++m) {
            const int32_t texture = BaseTexture(body->materials[m]);
            ASSERT_GT(texture, 0) << "material " << m;
            // The cockpit frame's screens show the cockpit's numbered render textures.
            if (texture < static_cast<int32_t>(g_TCNumberedCount)) {
                EXPECT_EQ(s.id, 603) << TC_GetTextureName(texture);
                continue;
            }
            EBM* bitmap = TC_AddTextureRef(texture);
            ASSERT_NE(bitmap, nullptr) << TC_GetTextureName(texture);
            EXPECT_EQ(bitmap->flags & EBM_DUMMY, 0u) << TC_GetTextureName(texture);
            // Shipped as the cache asks, but for the sky's faces: plain
            // texels, loaded as they are.
            const auto pictures = DemoArt_Pictures();
            const auto picture = std::find_if(pictures.begin(), pictures.end(), [&](const DemoArtPicture& p) {
                return Qel_StrICmp(p.name.c_str(), TC_GetTextureName(texture)) == 0;
            });
            ASSERT_NE(picture, pictures.end()) << TC_GetTextureName(texture);
            EXPECT_EQ((bitmap->flags & EBM_COMPRESSED) != 0, picture->compressed) << TC_GetTextureName(texture);
            TC_ReleaseTexture(texture);
        }
    }
    // Every picture is used by some body.
    for (const DemoArtPicture& p : DemoArt_Pictures()) {
        const int32_t id = static_cast<int32_t>(TC_GetTextureIdByName(p.name.c_str()));
        EXPECT_NE(TC_TextureTable[id].refCount + (TC_TextureTable[id].bitmap ? 1 : 0), 0u) << p.name;
    }
    // The trading post's cut: the post, its two dock ports and their
    // approach points, each naming its port.
    const J3D_Cut* cut = J3D_GetCut(kDemoArtStationCut);
    ASSERT_NE(cut, nullptr);
    ASSERT_EQ(cut->pathCount, 5);
    EXPECT_EQ(cut->paths[0].reference, 610);
    EXPECT_EQ(cut->paths[1].reference, kDemoArtDockPortBody);
    EXPECT_EQ(cut->paths[2].reference, kDemoArtApproachBody);
    EXPECT_EQ(cut->paths[2].value2, 1);
    EXPECT_EQ(cut->paths[3].reference, kDemoArtFreightPortBody);
    EXPECT_EQ(cut->paths[4].reference, kDemoArtApproachBody);
    EXPECT_EQ(cut->paths[4].value2, 3);
    EXPECT_FALSE(Complains(log.Text())) << log.Text();
}

// Ship, station, gate, asteroid, planet and the other side's ship in a row of
// three over a row of three, lit by a warm light from the upper left: each
// shows its shape, its shading and its texture.
TEST_P(DemoArt, AFewBodiesLitAndTextured) {
    DrawInto(kWide, kHigh);
    if (HasFatalFailure()) return;
    Camera3D* camera = View(10, kClearTarget);
    Scene3D* scene = camera->inst.scene;
    camera->background[0] = 0x08, camera->background[1] = 0x08, camera->background[2] = 0x18;
    struct Placed {
        int32_t body;
        int32_t x, y;
        int32_t size;
        int16_t a, b, c;
    };
    const Placed placed[] = {
        {600, -10, 5, 4, 9000, 12000, 3000}, {610, 0, 5, 6, 5000, 3000, 0},  {620, 11, 5, 4, 6000, 0, 0},
        {630, -11, -6, 4, 5000, 9000, 2000}, {641, 0, -6, 5, 0, 3000, 1500}, {602, 11, -6, 5, 9000, -12000, -3000},
    };
    LogCapture log;
    for (const Placed& p : placed) {
        Inst3D* i = B3D_AllocInst();
        ASSERT_EQ(B3D_InstSetBody(i, p.body), 1) << p.body;
        B3D_InstSetSize(i, p.size * kOne);
        i->pos = {p.x * kOne, p.y * kOne, 17 * kOne, 0};
        Qel_MatFromAngles(&i->matrix, p.a, p.b, p.c);
        B3D_InstAddToScene(i, scene);
        if (!(i->flags & INST_IN_RENDERER)) {
            ASSERT_TRUE(S_3DAddInst(i));
            i->flags |= INST_IN_RENDERER;
        }
    }
    Inst3D* light = B3D_LightAlloc();
    light->flags |= INST_DIRECTIONAL_LIGHT;
    light->lightColor[0] = 255, light->lightColor[1] = 235, light->lightColor[2] = 200;
    light->pos = {-15 * kOne, 10 * kOne, -10 * kOne, 0};
    B3D_InstAddToScene(light, scene);
    if (!(light->flags & INST_IN_RENDERER)) {
        EXPECT_EQ(S_D3DLight(light), 1);
        light->flags |= INST_IN_RENDERER;
    }
    B3D_DrawObjects();
    const std::vector<uint32_t> pixels = Picture(picture);
    EXPECT_EQ(GoldenCompare("tests/scene/golden/demo_art.png", kWide, kHigh, pixels), "");
    EXPECT_FALSE(Complains(log.Text())) << log.Text();
    S_3DFreeLight(light);
}

// The demo's sky, a rock of its sector and its dust, as a flight starts:
// the sky through the galaxy's camera, the sector through a camera that
// clears only the depth, and the dust through the dust camera, whose bodies
// fold into a span round it and fade out near it and toward the span's faces.
// Drawn once over the sky and once over black, a body that lets the sky
// through differs between the two pictures where it covers: the asteroid
// before the nebula lets none of it through, and the faded dust no more than
// a speck at a time (its chips were rocks the stars shone through).
TEST_P(DemoArt, TheAsteroidBeforeTheNebulaIsSolidAndTheDustOnlySpecks) {
    constexpr int kW = 320, kH = 240;
    DrawInto(kW, kH);
    if (HasFatalFailure()) return;
    const auto view = [](int32_t priority, uint32_t flags) {
        Camera3D* camera = View(priority, flags);
        B3D_CameraSetAspect(camera, kOne, kOne * 3 / 4);
        return camera;
    };
    LogCapture log;
    const auto place = [](Camera3D* camera, int32_t body, double x, double y, double z) {
        Inst3D* i = B3D_AllocInst();
        EXPECT_EQ(B3D_InstSetBody(i, body), 1) << body;
        i->pos = {static_cast<int32_t>(x * kOne), static_cast<int32_t>(y * kOne), static_cast<int32_t>(z * kOne), 0};
        B3D_InstAddToScene(i, camera->inst.scene);
        if (!(i->flags & INST_IN_RENDERER)) {
            EXPECT_TRUE(S_3DAddInst(i));
            i->flags |= INST_IN_RENDERER;
        }
        return i;
    };
    std::vector<Inst3D*> lights;
    const auto sun = [&lights](Camera3D* camera) {
        Inst3D* light = B3D_LightAlloc();
        light->flags |= INST_DIRECTIONAL_LIGHT;
        light->lightColor[0] = 230, light->lightColor[1] = 250, light->lightColor[2] = 255;
        light->pos = {12 * kOne, 20 * kOne, -30 * kOne, 0};  // above, right and behind
        B3D_InstAddToScene(light, camera->inst.scene);
        if (!(light->flags & INST_IN_RENDERER)) {
            EXPECT_EQ(S_D3DLight(light), 1);
            light->flags |= INST_IN_RENDERER;
        }
        lights.push_back(light);
    };
    // The sky: the background's last nebula layer round its camera.
    Camera3D* galaxy = view(5, kClearTarget);
    place(galaxy, 685, 0, 0, 0)->flags2 |= INST2_WITH_CAMERA;
    // A rock of the sector, up and to the right, where the nebula glows.
    Camera3D* sector = view(10, 0x20 | 0x4);
    Inst3D* rock = place(sector, 630, 3.4, 1.8, 13);
    B3D_InstSetSize(rock, 4 * kOne);
    Qel_MatFromAngles(&rock->matrix, 5000, 9000, 2000);
    sun(sector);
    // The dust, as the cockpit gives it its bodies: each scaled by its size
    // and turned about z, some near the camera (faded by their nearness),
    // some toward the span's faces (faded by those).
    Camera3D* dust = view(15, 0x4 | CAM_STRETCH);
    const struct {
        double x, y, z;
    } clumps[] = {{0.4, -0.2, 1.2}, {-0.6, 0.3, 2.0}, {1.5, 0.8, 3.5}, {-1.2, -0.7, 2.6}, {0.2, 0.9, 3.0}};
    int32_t body = 690;
    for (const auto& k : clumps) {
        Inst3D* i = place(dust, body++, k.x, k.y, k.z);
        B3D_InstSetScale(i, i->size, i->size, i->size);
        i->flags |= INST_OWN_MATRIX3;
        Qel_MatFromAngles(&i->matrix, 0, 0, body * 7919);
    }
    sun(dust);

    B3D_DrawObjects();
    const std::vector<uint32_t> overSky = Picture(picture);
    galaxy->inst.scene->flags &= ~SCENE_ENABLED;
    sector->camFlags |= kClearTarget;
    sector->background[0] = sector->background[1] = sector->background[2] = 0;
    B3D_DrawObjects();
    const std::vector<uint32_t> overBlack = Picture(picture);
    dust->inst.scene->flags &= ~SCENE_ENABLED;
    B3D_DrawObjects();
    const std::vector<uint32_t> rockAlone = Picture(picture);
    EXPECT_FALSE(Complains(log.Text())) << log.Text();

    // Where something covers the black, the sky may show through it.
    const auto channel = [](uint32_t p, int c) { return static_cast<int>((p >> (8 * c)) & 0xFF); };
    std::vector<char> through(overSky.size(), 0);
    int rockCovers = 0, dustCovers = 0;
    for (size_t p = 0; p < overSky.size(); ++p) {
        if ((overBlack[p] & 0xFFFFFF) == 0) continue;
        ++((rockAlone[p] & 0xFFFFFF) ? rockCovers : dustCovers);
        for (int c = 0; c < 3; ++c) through[p] |= std::abs(channel(overSky[p], c) - channel(overBlack[p], c)) > 24;
    }
    EXPECT_GT(rockCovers, 3000);
    EXPECT_GT(dustCovers, 20) << "the dust is there, as specks";
    int largest = 0;
    for (size_t start = 0; start < through.size(); ++start) {
        if (through[start] != 1) continue;
        int size = 0;
        std::vector<size_t> open{start};
        through[start] = 2;
        while (!open.empty()) {
            const size_t p = open.back();
            open.pop_back();
            ++size;
            const int x = static_cast<int>(p % kW), y = static_cast<int>(p / kW);
            for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                if (x + dx < 0 || x + dx >= kW || y + dy < 0 || y + dy >= kH) continue;
                const size_t q = static_cast<size_t>(y + dy) * kW + static_cast<size_t>(x + dx);
                if (through[q] == 1) through[q] = 2, open.push_back(q);
            }
        }
        largest = std::max(largest, size);
    }
    EXPECT_LE(largest, 30) << "pixels the sky shows through in one patch";
    EXPECT_EQ(GoldenCompare("tests/scene/golden/demo_asteroid.png", kW, kH, overSky), "");

    for (Inst3D* light : lights) S_3DFreeLight(light);
}

// A bolt seen head on (coming at the pilot, or leaving him for a raider he
// hits) and from aside, over the dark and over a lit sky: a glow added onto
// what lies behind it, bright at its core and fading into the dark at its
// rim, and a streak along its path from aside. It was a solid ellipsoid of
// six sides: head on, a flat green hexagon beside a firing raider.
TEST_P(DemoArt, ABoltIsAGlowFromEverySide) {
    constexpr int kW = 160, kH = 120;
    DrawInto(kW, kH);
    if (HasFatalFailure()) return;
    Camera3D* camera = View(10, kClearTarget);
    Scene3D* scene = camera->inst.scene;
    B3D_CameraSetAspect(camera, kOne, kOne * 3 / 4);
    LogCapture log;
    Inst3D* bolt = B3D_AllocInst();
    ASSERT_EQ(B3D_InstSetBody(bolt, 650), 1);
    B3D_InstSetSize(bolt, 4 * kOne);
    bolt->pos = {0, 0, 5 * kOne, 0};
    B3D_InstAddToScene(bolt, scene);
    ASSERT_TRUE(S_3DAddInst(bolt));
    bolt->flags |= INST_IN_RENDERER;
    const auto green = [](uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); };
    const auto draw = [&](int16_t turn, uint8_t sky) {
        Qel_MatFromAngles(&bolt->matrix, 0, turn, 0);
        camera->background[0] = camera->background[1] = camera->background[2] = sky;
        B3D_DrawObjects();
        return Picture(picture);
    };
    const int16_t headOn = 0, aside = 16384;
    for (const int16_t turn : {headOn, aside}) {
        SCOPED_TRACE(turn == headOn ? "head on" : "aside");
        const std::vector<uint32_t> dark = draw(turn, 0), lit = draw(turn, 0x40);
        int covered = 0, brightest = 0, left = kW, right = -1, top = kH, bottom = -1, hardRim = 0, hidden = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const uint32_t p = dark[static_cast<size_t>(y) * kW + x];
                if (green(p) < 8) continue;
                ++covered;
                brightest = std::max(brightest, green(p));
                left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                bottom = std::max(bottom, y);
                // Where the bolt meets the dark, it is dim.
                bool rim = false;
                for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
                    rim |= x + dx < 0 || x + dx >= kW || y + dy < 0 || y + dy >= kH ||
                           green(dark[static_cast<size_t>(y + dy) * kW + x + dx]) < 8;
                if (rim && green(p) > 96) ++hardRim;
                // The sky behind adds onto it.
                const int redDark = static_cast<int>((p >> 16) & 0xFF);
                const int redLit = static_cast<int>((lit[static_cast<size_t>(y) * kW + x] >> 16) & 0xFF);
                if (redLit < std::min(255, redDark + 0x40 - 4)) ++hidden;
            }
        EXPECT_GT(covered, 40);
        EXPECT_GT(brightest, 200) << "a bright core";
        EXPECT_EQ(hardRim, 0) << "bright pixels at the bolt's rim: a hard edge";
        EXPECT_EQ(hidden, 0) << "pixels that hide the sky behind them";
        if (turn == aside) {
            EXPECT_GT(std::max(right - left, bottom - top), 2 * std::min(right - left, bottom - top))
                << "a streak along its path";
        }
    }
    EXPECT_FALSE(Complains(log.Text())) << log.Text();
}

}  // namespace

// What the cockpit draws with: its render textures are blank rows of
// "Materials" made at a size, its menu graphics rows that load numbered
// pictures with alpha; and the bodies it finds by name show the texture they
// are made for (the icon sheet, the target panel, the tooltip).
TEST_P(DemoArt, TheCockpitFindsItsTexturesAndBodies) {
    struct Generated {
        int32_t id, width, height;
    };
    for (const Generated& g : {Generated{INS_TARGET_TEXTURE, 64, 64},
                               {INS_PANEL_TEXT_TEXTURE, 64, 16},
                               {INS_PANEL_TEXTURE, 128, 128},
                               {INS_TEXT_TEXTURE, 128, 128},
                               {INS_RADAR_TEXTURE, 64, 64},
                               {INS_MARKER_TEXTURE, 128, 128},
                               {INS_PANEL_COLUMN, 232, 256},
                               {INS_TOOLTIP_TEXTURE, 256, 256}}) {
        SCOPED_TRACE(g.id);
        ASSERT_LT(g.id, g_TCTextureInfoCount);
        const TC_TextureInfo& info = g_TCTextureInfo[g.id];
        EXPECT_NE(info.textureNumber, 0);
        EXPECT_NE(info.flags & TC_BLANK, 0u);
        EXPECT_GE(info.width, g.width);
        EXPECT_GE(info.height, g.height);
    }
    for (int32_t id : {INS_PANEL_ICONS, INS_PANEL_BARS, INS_PANEL_MODES, INS_PANEL_COLUMN_SOURCE}) {
        SCOPED_TRACE(id);
        ASSERT_LT(id, g_TCTextureInfoCount);
        EXPECT_NE(g_TCTextureInfo[id].textureNumber, 0);
        EXPECT_LT(g_TCTextureInfo[id].opacity, 255);
        EXPECT_EQ(g_TCTextureInfo[id].flags & TC_BLANK, 0u);
    }
    for (const DemoArtHudBody& b : DemoArt_HudBodies()) {
        SCOPED_TRACE(b.name);
        ASSERT_EQ(B3D_GetBodyID(b.name.c_str()), b.id);
        const Body3D* body = B3D_GetBody(b.id);
        ASSERT_NE(body, nullptr);
        ASSERT_GT(body->materialCount, 0);
        EXPECT_EQ(BaseTexture(body->materials[0]), static_cast<int32_t>(TC_GetTextureIdByName(b.texture.c_str())));
    }
}

// The cockpit frame's panels keep one size on every side of its bars: a bar's
// narrow side squeezing the whole texture drew stripes along the view's edges.
namespace {

// A model source as demogen writes it: its points, texture pairs and faces
// (each face's material, its corners as 0-based point and pair indices, and
// its line); empty when no model has the name.
struct ModelFaces {
    std::vector<std::array<double, 3>> points;
    std::vector<std::array<double, 2>> uvs;
    struct Face {
        std::string material;
        std::vector<std::pair<size_t, size_t>> corners;
        std::string line;
    };
    std::vector<Face> faces;
};
ModelFaces ReadModel(const std::string& name) {
    ModelFaces m;
    const auto models = DemoArt_Models();
    const auto found = std::find_if(models.begin(), models.end(), [&](const DemoArtSource& s) {
        return s.text.rfind("name " + name + "\n", 0) == 0;
    });
    if (found == models.end()) return m;
    std::istringstream in(found->text);
    std::string line, material;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "v") {
            auto& p = m.points.emplace_back();
            words >> p[0] >> p[1] >> p[2];
        } else if (word == "vt") {
            auto& t = m.uvs.emplace_back();
            words >> t[0] >> t[1];
        } else if (word == "usemtl") {
            words >> material;
        } else if (word == "f") {
            ModelFaces::Face& f = m.faces.emplace_back(ModelFaces::Face{material, {}, line});
            int p = 0, t = 0;
            char slash = 0;
            while (words >> p >> slash >> t) f.corners.emplace_back(size_t(p - 1), size_t(t - 1));
        }
    }
    return m;
}

}  // namespace

TEST(DemoArtModels, TheCockpitFrameShowsItsPanelsAtOneScale) {
    const ModelFaces frame = ReadModel("cockpit_frame");
    ASSERT_FALSE(frame.faces.empty());
    const auto& points = frame.points;
    const auto& uvs = frame.uvs;
    double scale = 0;
    int edges = 0;
    for (const ModelFaces::Face& f : frame.faces) {
        if (f.material != "frame") continue;
        const auto& corners = f.corners;
        for (size_t i = 0; i < corners.size(); ++i) {
            const auto [pa, ta] = corners[i];
            const auto [pb, tb] = corners[(i + 1) % corners.size()];
            const double dx = points.at(pa)[0] - points.at(pb)[0], dy = points.at(pa)[1] - points.at(pb)[1],
                         dz = points.at(pa)[2] - points.at(pb)[2];
            const double du = uvs.at(ta)[0] - uvs.at(tb)[0], dv = uvs.at(ta)[1] - uvs.at(tb)[1];
            const double texture = std::sqrt(du * du + dv * dv) / std::sqrt(dx * dx + dy * dy + dz * dz);
            if (scale == 0) scale = texture;
            EXPECT_NEAR(texture, scale, 1e-3 * scale) << f.line;
            ++edges;
        }
    }
    EXPECT_GT(edges, 0);
}

// Faces of the cockpit frame turned to the pilot at one depth never overlap:
// the depth test cannot tell two such faces apart, and once the view tilted
// (a hit's shake) the bars and panels where they met, and the ticker's band
// over the status panel's foot, came out striped, two tilings at once.
// Overlapping pieces stand a step apart.
TEST(DemoArtModels, TheCockpitFramesFacesTowardThePilotNeverOverlapAtOneDepth) {
    const ModelFaces frame = ReadModel("cockpit_frame");
    ASSERT_FALSE(frame.faces.empty());
    struct Flat {
        double z, x0, x1, y0, y1;
        const std::string* line;
    };
    std::vector<Flat> flats;
    for (const ModelFaces::Face& f : frame.faces) {
        const auto& c = f.corners;
        const auto& a = frame.points.at(c[0].first);
        const auto& b = frame.points.at(c[1].first);
        const auto& d = frame.points.at(c[2].first);
        const double nz = (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]);
        Flat flat{a[2], 1e9, -1e9, 1e9, -1e9, &f.line};
        bool square = nz < 0;
        for (const auto& [p, t] : c) {
            const auto& q = frame.points.at(p);
            square = square && std::abs(q[2] - a[2]) < 1e-9;
            flat.x0 = std::min(flat.x0, q[0]), flat.x1 = std::max(flat.x1, q[0]);
            flat.y0 = std::min(flat.y0, q[1]), flat.y1 = std::max(flat.y1, q[1]);
        }
        if (square) flats.push_back(flat);
    }
    ASSERT_GT(flats.size(), 10u);
    for (size_t i = 0; i < flats.size(); ++i)
        for (size_t j = i + 1; j < flats.size(); ++j) {
            const Flat &a = flats[i], &b = flats[j];
            const double w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0),
                         h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
            if (w > 1e-9 && h > 1e-9) {
                EXPECT_GE(std::abs(a.z - b.z), kDemoArtFrameStep * 0.99) << *a.line << "\n" << *b.line;
            }
        }
}

// The reader gives every body the size of its largest coordinate, the bolt as
// the fighters. A bolt closing on a fighter is spent once its centre comes
// within the fighter's size, and the pilot sits a fifth of that size ahead
// of the centre (data/types/space.types): a streak as long as its body's
// size reached past the pilot's view and filled it, green, before the hit.
// It draws a small part of that size; points no face uses hold the size.
TEST(DemoArtModels, TheBoltIsAStreakWellShortOfAFighter) {
    const ModelFaces bolt = ReadModel("pulse_bolt");
    ASSERT_FALSE(bolt.faces.empty());
    const auto reach = [&](size_t p) {
        const auto& c = bolt.points.at(p);
        return std::max({std::abs(c[0]), std::abs(c[1]), std::abs(c[2])});
    };
    double size = 0, streak = 0;
    for (size_t p = 0; p < bolt.points.size(); ++p) size = std::max(size, reach(p));
    for (const ModelFaces::Face& f : bolt.faces)
        for (const auto& corner : f.corners) streak = std::max(streak, reach(corner.first));
    ASSERT_GT(streak, 0);
    // At the hit its tip is still half the fighter's size short of the pilot.
    const double pilotAhead = 0.2;
    EXPECT_GE(1.0 - streak / size - pilotAhead, 0.5);
}

// A fighter docks at the hangar's port at the hub's middle, coming in along
// the docking arm's axis (-z), its pilot above the axis by up to the arm's
// half height. No light may stand across that line: a glowing box the pilot flies
// through fills the whole view with white for a frame.
TEST(DemoArtModels, TheDockingArmsAxisIsClearOfLights) {
    const ModelFaces post = ReadModel("trading_post");
    int lights = 0;
    for (const ModelFaces::Face& f : post.faces) {
        if (f.material != "lights") continue;
        std::array<double, 3> low{1e9, 1e9, 1e9}, high{-1e9, -1e9, -1e9};
        for (const auto& corner : f.corners)
            for (size_t c = 0; c < 3; ++c) {
                low[c] = std::min(low[c], post.points.at(corner.first)[c]);
                high[c] = std::max(high[c], post.points.at(corner.first)[c]);
            }
        ++lights;
        // A face across the line: square to z, on the arm's side of the
        // middle, reaching over x = 0 and into the pilot's heights.
        const double armHalfHeight = 1.1;
        const bool across = high[2] - low[2] < 1e-6 && high[2] <= 0 && low[0] <= 0 && high[0] >= 0 &&
                            low[1] <= armHalfHeight && high[1] >= 0;
        EXPECT_FALSE(across) << f.line;
    }
    EXPECT_GT(lights, 0);
}

// Docked at the hangar's port, a ship rests at the hub's middle: its pilot looks
// round a closed hangar whichever way the ship turns. From the middle, the
// first face in every direction is a hangar wall turned toward it: nothing
// else pokes into the room (the domes reach below the hub's top) and no
// side is open to space.
TEST(DemoArtModels, TheHangarClosesRoundTheHubsMiddle) {
    const ModelFaces post = ReadModel("trading_post");
    ASSERT_FALSE(post.faces.empty());
    using V = std::array<double, 3>;
    const auto sub = [](V a, V b) { return V{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
    const auto dot = [](V a, V b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const auto cross = [](V a, V b) {
        return V{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    int rays = 0;
    for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j)
            for (int k = -2; k <= 2; ++k) {
                if (i == 0 && j == 0 && k == 0) continue;
                const V dir{i * 1.0, j * 1.0, k * 1.0};
                double nearest = 1e9;
                const ModelFaces::Face* hit = nullptr;
                V facing{};
                for (const ModelFaces::Face& f : post.faces) {
                    const V a = post.points.at(f.corners[0].first);
                    // The side a face shows, as demogen winds it.
                    V n{0, 0, 0};
                    for (size_t c = 1; c + 1 < f.corners.size(); ++c) {
                        const V e = cross(sub(post.points.at(f.corners[c].first), a),
                                          sub(post.points.at(f.corners[c + 1].first), a));
                        n = V{n[0] + e[0], n[1] + e[1], n[2] + e[2]};
                    }
                    for (size_t c = 1; c + 1 < f.corners.size(); ++c) {
                        // The ray from the middle against the triangle (a, b, c).
                        const V b = post.points.at(f.corners[c].first), d = post.points.at(f.corners[c + 1].first);
                        const V e1 = sub(b, a), e2 = sub(d, a), h = cross(dir, e2);
                        const double det = dot(e1, h);
                        if (std::abs(det) < 1e-12) continue;
                        const V s = sub(V{0, 0, 0}, a);
                        const double u = dot(s, h) / det;
                        const V q = cross(s, e1);
                        const double v = dot(dir, q) / det, t = dot(e2, q) / det;
                        if (u < 0 || v < 0 || u + v > 1 || t <= 0 || t >= nearest) continue;
                        nearest = t, hit = &f, facing = n;
                    }
                }
                SCOPED_TRACE(testing::Message() << i << " " << j << " " << k);
                ASSERT_NE(hit, nullptr);
                EXPECT_EQ(hit->material, "hangar") << hit->line;
                EXPECT_LT(dot(facing, dir), 0) << hit->line;
                ++rays;
            }
    EXPECT_EQ(rays, 124);
}
