// What drawing the demo's art on the GL fixture needs: the shipped effects
// and the demo's types files in the game folder, the scene engine's id
// tables and one texture format for every texture; and the tear-down that
// gives all of it back (instances out of the renderer, bodies, cuts,
// lookup textures, materials and texture tables).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/table.h"
#include "base/texcache.h"
#include "render/bodies.h"
#include "render/device.h"
#include "render/gl_renderer_fixture.h"
#include "render/pixelformat.h"
#include "scene/bodyrecord.h"
#include "scene/dummies.h"
#include "scene/freeing.h"
#include "scene/ids.h"
#include "scene/smallops.h"
#include "scene/trees.h"
#include "scene/typesfiles.h"
#include "support/shell.h"
#include "system/shaderprofile.h"
#include "tools/lib/demo_art.h"
#include "tools/lib/lookup_textures.h"
#include "tools/lib/types_writer.h"

inline bool IsHudBody(int32_t id) {
    const auto hud = DemoArt_HudBodies();
    return std::any_of(hud.begin(), hud.end(), [id](const DemoArtHudBody& b) { return b.id == id; });
}

class DemoArtRendererTest : public GLRendererTest {
protected:
    void SetUp() override {
        GLRendererTest::SetUp();
        if (HasFatalFailure()) return;
        for (const char* fx : {"standard_lighting", "effects", "unlit"}) {
            game.Write(std::string("shader_src/3_0/") + fx + ".fx", ShippedEffect((std::string(fx) + ".fx").c_str()));
            effectNames.push_back(fx);
        }
        ASSERT_EQ(B3D_InitBodyIdTable(), 1);
        ASSERT_EQ(B3D_InitCutIdTable(), 1);
        ASSERT_EQ(S3D_EbmGetPixelFormatFromDPF(&format_, D3DFMT_X8R8G8B8), 1);
        g_TCTextureFormats = Qel_TableCreate();
        Qel_TableSet(g_TCTextureFormats, TC_FORMAT_OPAQUE, reinterpret_cast<uintptr_t>(&format_));
        Qel_TableSet(g_TCTextureFormats, TC_FORMAT_ALPHA, reinterpret_cast<uintptr_t>(&format_));
        std::string error;
        ASSERT_TRUE(Tool_WriteTypesFiles(ReadSource("data/types/art.types"), game.Path() + "/types", -1, &error))
            << error;
    }
    void TearDown() override {
        for (Scene3D* sc = B3D_First<Scene3D>(&g_B3DState->scenes); sc; sc = B3D_Next(sc))
            for (Inst3D* i = B3D_First<Inst3D>(&sc->insts); i; i = B3D_Next(i))
                if (i->flags & INST_IN_RENDERER) S_3DDeleteInst(i);
        B3D_ReleaseRendererBuffers();
        while (B3DListNode* n = B3D_ListFirst(&g_B3DState->bodies)) B3D_FreeBody(reinterpret_cast<Body3D*>(n));
        J3D_FreeAllCuts();
        S_3DFreeLookupTextures();
        B3DB_FreeMaterials();
        TC_FreeTextureTables();
        g_TCNumberedCount = g_TCNamedCount = 0;
        Qel_TableFree(g_TCTextureFormats);
        g_TCTextureFormats = nullptr;
        GLRendererTest::TearDown();
    }

    // The lookup textures the demo ships, loaded as start-up loads them: a
    // part without a light map binds the black one.
    void LoadLookupTextures() {
        constexpr uint32_t kLookupLoad = 0x80040000u;
        std::string error;
        ASSERT_TRUE(Lookup_WriteTextures(game.Path() + "/dds", &error)) << error;
        LookupTextureSet& lookup = g_LookupTextures;
        for (auto [slot, name] : {std::pair{&lookup.whiteDummy, "dds\\fx_WhiteDummy"},
                                  {&lookup.blackDummy, "dds\\fx_BlackDummy"},
                                  {&lookup.blackDummyCube, "dds\\fx_BlackDummyCube"}}) {
            *slot = S_LoadTexture(name, kLookupLoad, 0, 0);
            ASSERT_NE(*slot, nullptr) << name;
        }
    }

private:
    TextureBitmapFormat format_{};
};
