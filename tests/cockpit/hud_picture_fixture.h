// A cockpit's frame drawn through the frame draw on a real GL device, read
// back pixel by pixel: the demo's scene tables and HUD pieces (the menus'
// icon square, the tooltip's), a background sheet with the tooltip's strip,
// an icon sheet with the icon of a ship (150) in the icon table, the HUD
// font, and one cockpit whose view is on, over a view of its own that
// clears the picture every frame.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/imagefiles.h"
#include "base/memory.h"
#include "base/table.h"
#include "base/texcache.h"
#include "cockpit/cockpits.h"
#include "cockpit/hud_font_fixture.h"
#include "cockpit/panels.h"
#include "cockpit/scenes.h"
#include "cockpit/update.h"
#include "render/bodies.h"
#include "render/device.h"
#include "render/demo_art_fixture.h"
#include "render/pixelformat.h"
#include "scene/allocs.h"
#include "scene/bodyrecord.h"
#include "scene/caches.h"
#include "scene/dummies.h"
#include "scene/framedraw.h"
#include "scene/freeing.h"
#include "scene/ids.h"
#include "scene/smallops.h"
#include "scene/state.h"
#include "scene/trees.h"
#include "scene/typesfiles.h"
#include "support/golden_image.h"
#include "system/shaderprofile.h"
#include "tools/lib/bodyconv.h"
#include "tools/lib/demo_art.h"
#include "tools/lib/lookup_textures.h"
#include "tools/lib/types_writer.h"

class HudPicture : public DemoArtRendererTest {
protected:
    static constexpr int kWide = 160, kHigh = 120;
    static constexpr uint32_t kClearTarget = 0x10 | 0x20 | 0x4;  // colour and depth
    static constexpr uint32_t kBackground = 0x203040;            // the view's clear colour
    // The tooltip strip of the background sheet: its edges and its middle.
    static constexpr uint32_t kEdge = 0xFFE08020, kMiddle = 0xFF2060C0;
    // The ship's icon: a block of 12 x 12 at the icon sheet's corner.
    static constexpr int32_t kShipIcon = 150;
    static constexpr uint32_t kIconColour = 0xFF40E040;
    static constexpr int kIconPixels = 12 * 12;

    void SetUp() override {
        DemoArtRendererTest::SetUp();
        if (HasFatalFailure()) return;
        // The demo's HUD pieces, the tooltip's among them.
        std::string error, text;
        for (const DemoArtSource& s : DemoArt_Models()) {
            if (!IsHudBody(s.id)) continue;
            ASSERT_TRUE(Tool_ModelToTextBody(s.text, &text, &error)) << s.file << ": " << error;
            game.Write(s.file + ".bod", text);
        }
        // The background sheet holds the tooltip's strip at (488, 7), 23
        // rows: 3 columns of edge, 12 of middle, 3 of edge.
        std::vector<uint32_t> sheet(512 * 64, 0);
        for (int y = 7; y < 30; ++y)
            for (int x = 488; x < 506; ++x)
                sheet[static_cast<size_t>(y) * 512 + x] = x < 491 || x >= 503 ? kEdge : kMiddle;
        game.WriteBytes("dds/gui_background.dds", Lookup_DdsAlphaPicture(512, 64, sheet));
        std::vector<uint32_t> icons(256 * 256, 0);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) icons[static_cast<size_t>(y) * 256 + x] = kIconColour;
        game.WriteBytes("dds/gui_master.dds", Lookup_DdsAlphaPicture(256, 256, icons));
        LoadLookupTextures();
        if (HasFatalFailure()) return;
        WriteHudFont(game);
        for (auto load : {B3DB_LoadMaterials, B3DB_LoadBodyData, B3DB_LoadCutData, B3DB_LoadSkins})
            ASSERT_EQ(load(), 1);
        ASSERT_EQ(B3DB_LoadBodyDummies(), 1);
        B3DIconList& list = g_B3DState->icons[0];
        ASSERT_EQ(list.rows, nullptr);
        list.rows = static_cast<B3DIconRow*>(Int_AllocMem(sizeof(B3DIconRow), 0));
        ASSERT_NE(list.rows, nullptr);
        list.rows[0] = B3DIconRow{kShipIcon, 0, 0, 0, 12, 12};
        list.rowCount = 1;
        list.textureId = static_cast<int32_t>(TC_GetTextureIdByName("effects\\menugfx\\gui_master"));
        list.width = list.height = 256;

        ASSERT_EQ(
            device->CreateRenderTarget(kWide, kHigh, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &picture_, nullptr),
            D3D_OK);
        ASSERT_EQ(device->CreateDepthStencilSurface(kWide, kHigh, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 0,
                                                    &pictureDepth_, nullptr),
                  D3D_OK);
        device->SetRenderTarget(0, picture_);
        device->SetDepthStencilSurface(pictureDepth_);
        g_RendererState->d3d = d3d;  // the texture cache makes the HUD's textures on it
        sys = session->State();
        sys->width = kWide;
        sys->height = kHigh;
        sys->VideoD3DFlags |= 0x400;  // cameras may clear the depth
        g_B3DState->screenWidth = kWide;
        g_B3DState->screenHeight = kHigh;

        ASSERT_NE(INS_NewCockpitSystem(), nullptr);
        c = INS_TableGet(g_CockpitSystem, INS_AddCockpit(g_CockpitSystem));
        ASSERT_NE(c, nullptr);
        B3D_SceneEnable(IC_Scene(c));
        // The view under the cockpit's: a camera of its own clears the
        // picture every frame, whether the cockpit's view is on or not.
        Scene3D* backdrop = B3D_SceneAlloc();
        ASSERT_NE(backdrop, nullptr);
        Camera3D* camera = B3D_CameraAlloc();
        ASSERT_NE(camera, nullptr);
        B3D_SceneLinkInst(backdrop, camera);
        camera->camFlags |= kClearTarget;
        camera->priority = -1;
        camera->background[0] = kBackground >> 16, camera->background[1] = (kBackground >> 8) & 0xFF;
        camera->background[2] = kBackground & 0xFF;
        B3D_SceneEnable(backdrop);
    }
    void TearDown() override {
        INS_FreeCockpitSystem();
        device->SetRenderTarget(0, target);
        device->SetDepthStencilSurface(depth);
        if (pictureDepth_) pictureDepth_->Release();
        if (picture_) picture_->Release();
        g_RendererState->d3d = nullptr;
        DemoArtRendererTest::TearDown();
    }

    // One frame of the game at the time: the cockpit's update, the draw.
    std::vector<uint32_t> Frame(int32_t now) {
        sys->gameClock = now;
        INS_UpdateCockpit(c);
        B3D_DrawObjects();
        std::vector<uint32_t> pixels = Picture(picture_);
        for (uint32_t& p : pixels) p |= 0xFF000000u;
        return pixels;
    }
    static uint32_t At(const std::vector<uint32_t>& pixels, int x, int y) {
        return pixels[static_cast<size_t>(y) * kWide + x] & 0xFFFFFF;
    }
    // The rectangle of the pixels that are not the view's background,
    // edges included.
    struct Box {
        int left = kWide, top = kHigh, right = -1, bottom = -1;
    };
    static Box Bounds(const std::vector<uint32_t>& pixels) {
        Box b;
        for (int y = 0; y < kHigh; ++y)
            for (int x = 0; x < kWide; ++x)
                if (At(pixels, x, y) != kBackground)
                    b = {std::min(b.left, x), std::min(b.top, y), std::max(b.right, x), std::max(b.bottom, y)};
        return b;
    }
    // Pixels that are not the view's background.
    static int Drawn(const std::vector<uint32_t>& pixels) {
        int n = 0;
        for (uint32_t p : pixels) n += (p & 0xFFFFFF) != kBackground;
        return n;
    }

    SystemState* sys = nullptr;
    Cockpit* c = nullptr;

private:
    IDirect3DSurface9* picture_ = nullptr;
    IDirect3DSurface9* pictureDepth_ = nullptr;
};
