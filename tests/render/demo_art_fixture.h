// What drawing the demo's art on the GL fixture needs: the shipped effects
// and the demo's types files in the game folder, the scene engine's id
// tables and one texture format for every texture; and the tear-down that
// gives all of it back (instances out of the renderer, bodies, cuts,
// lookup textures, materials and texture tables).
#pragma once

#include <gtest/gtest.h>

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
#include "tools/lib/types_writer.h"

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

private:
    TextureBitmapFormat format_{};
};
