// The video device on a real GL device (llvmpipe under SDL's offscreen driver):
// open, clear, present and read the window back; lost devices and resets through
// the seam; the format, depth, texture and antialiasing picks against seamed
// tables; the shader profile and folder; close.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/ebm.h"
#include "base/imagefiles.h"
#include "base/strings.h"
#include "platform/d3d9/seam.h"
#include "render/device.h"
#include "render/pixelformat.h"
#include "support/gamefolder.h"
#include "support/logcapture.h"
#include "support/videosupport.h"
#include "system/adapter_info.h"
#include "system/adapters.h"
#include "system/entry.h"
#include "system/settings.h"
#include "system/shaderprofile.h"
#include "system/surfaces.h"
#include "system/video.h"
#include "tools/lib/lookup_textures.h"

namespace {

// Each test opens video through VideoTestBase. SetUp resets the system settings and the D3D object
// counters. TearDown closes video, checks that no device, resource, surface or texture is left,
// and puts back the lookup-texture loader that RecordLoads may have replaced.
class Video : public VideoTestBase {
protected:
    void SetUp() override {
        VideoTestBase::SetUp();
        S_InitSystemSettings();
        // The counters start at zero so the TearDown checks count only objects made during this
        // test.
        g_D3DCounters = D3DObjectCounters{};
    }
    void TearDown() override {
        // The close must come before the live-object checks, or the open device and its back
        // buffer would be counted.
        CloseVideo();
        EXPECT_EQ(D3D9_LiveDeviceCount(), 0);
        EXPECT_EQ(D3D9_LiveResourceCount(), 0);
        EXPECT_EQ(g_D3DCounters.surfaces, 0);
        EXPECT_EQ(g_D3DCounters.textures, 0);
        g_LookupTextureLoader = savedLoader_;
        VideoTestBase::TearDown();
    }
    IDirect3DDevice9* Device() { return g_RendererState->device->device; }

    // The colour of one pixel of the window, as the front-buffer copy gives it.
    uint32_t WindowPixel(int x, int y) {
        // The copy surface is sized to the desktop mode because GetFrontBufferData fills a
        // system-memory surface the size of the display. The caller's x and y are then used as
        // offsets into that copy.
        D3DDISPLAYMODE desktop{};
        g_RendererState->d3d->GetAdapterDisplayMode(0, &desktop);
        IDirect3DSurface9* s = nullptr;
        EXPECT_EQ(Device()->CreateOffscreenPlainSurface(desktop.Width, desktop.Height, D3DFMT_A8R8G8B8,
                                                        D3DPOOL_SYSTEMMEM, &s, nullptr),
                  D3D_OK);
        EXPECT_EQ(Device()->GetFrontBufferData(0, s), D3D_OK);
        D3DLOCKED_RECT lr{};
        s->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        uint32_t v;
        // The texel sits y rows of Pitch bytes plus x*4 bytes in; Pitch can exceed width*4, so the
        // row offset must use it. The mask with 0xFFFFFF then drops alpha, so callers compare RGB
        // only.
        std::memcpy(&v, static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, 4);
        s->UnlockRect();
        s->Release();
        return v & 0xFFFFFF;
    }

    // Records the names of the lookup textures instead of loading them.
    static EBM* Record(const char* name, uint32_t, int, int) {
        // Returns null so no texture is made and only the requested name is kept, in call order.
        // The vector is static because a plain function pointer cannot reach the fixture.
        s_loaded.push_back(name);
        return nullptr;
    }
    bool Loaded(const std::string& name) const {
        for (const auto& n : s_loaded)
            if (n == name) return true;
        return false;
    }
    void RecordLoads() {
        s_loaded.clear();
        // The swap only affects loads made after it, so it must come before OpenVideo.
        g_LookupTextureLoader = Record;
    }
    static std::vector<std::string> s_loaded;
    // Captured when the fixture is built, before any test can call RecordLoads.
    S_TextureLoaderFn savedLoader_ = g_LookupTextureLoader;
};
std::vector<std::string> Video::s_loaded;

TEST_F(Video, OpensClearsAndPresentsOnTheWindow) {
    ASSERT_TRUE(OpenVideo(1024, 768));
    VideoRecord* v = g_VideoRecord;
    ASSERT_NE(v, nullptr);
    ASSERT_NE(g_ApplicationRecord.mainWindow, nullptr);
    EBM* screen = v->VideoEBM;
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->width, 1024);
    EXPECT_EQ(screen->height, 768);
    EXPECT_EQ(screen->bitsPerPixel, 32);
    // 1024 pixels at 4 bytes each give 4096 bytes per row, and rows are packed, so the row
    // distance is the same.
    EXPECT_EQ(screen->bytesPerRow, 4096);
    EXPECT_EQ(screen->rowDistance, 4096);
    EXPECT_NE(screen->flags & 0x800008, 0u);
    EXPECT_NE(screen->flags & 0x80000, 0u);  // true colour
    EXPECT_STREQ(screen->name, "VideoEBM");
    EXPECT_NE(screen->EBM_RowOffsetTab, nullptr);
    // The screen bitmap and the back-buffer bitmap both wrap the device's one back buffer.
    EXPECT_EQ(screen->sys->surface, g_ApplicationRecord.backBuffer);
    EXPECT_EQ(v->BackBufferEBM->sys->surface, g_ApplicationRecord.backBuffer);
    EXPECT_EQ(state->screenFormat, 0x80000u);
    EXPECT_EQ(v->redShift, 16);
    EXPECT_EQ(v->redBits, 8);
    // The aspect values are 16.16 fixed point: 0x10000 is 1.0 and 0xC000 is 0.75, the ratio
    // 768/1024.
    EXPECT_EQ(v->aspectX, 0x10000);
    EXPECT_EQ(v->aspectY, 0xC000);
    EXPECT_NE(v->flags & VIDEO_FLAG_TRUECOLOR, 0u);

    // The shader profile of the stand-in is ps_3_0: folder 3_0, no lighting tables.
    D3DDeviceRecord* d = g_RendererState->device;
    EXPECT_STREQ(d->detectedProfile, "ps_3_0");
    EXPECT_STREQ(d->shaderFolder, "3_0");
    EXPECT_STREQ(state->shaderVersion, "3.0");
    EXPECT_EQ(state->shaderScale, 1.0f);
    EXPECT_EQ(g_LookupTextures.lighting[0], nullptr);
    EXPECT_NE(g_RendererState->stateManager, nullptr);
    // The windowed list runs X1R5G5B5, R5G6B5, X8R8G8B8, A8R8G8B8: the alpha format comes last.
    EXPECT_EQ(d->presentParams.BackBufferFormat, D3DFMT_A8R8G8B8);
    EXPECT_NE(d->backBuffer, nullptr);
    EXPECT_NE(d->depthStencil, nullptr);
    EXPECT_TRUE(S_3DEndFrame());

    // A frame: a blue screen with a yellow band at the top.
    IDirect3DDevice9* device = Device();
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0), D3D_OK);
    D3DRECT band{0, 0, 1024, 16};
    // The whole target is cleared blue, then only rows 0 to 15 yellow, so the reads at y 4 and y
    // 700 fall inside and outside the band.
    ASSERT_EQ(device->Clear(1, &band, D3DCLEAR_TARGET, D3DCOLOR_XRGB(255, 255, 0), 1.0f, 0), D3D_OK);
    S_FlipScreen();
    EXPECT_EQ(g_ApplicationRecord.deviceUsable, 1);
    EXPECT_EQ(WindowPixel(500, 4), 0xFFFF00u);
    EXPECT_EQ(WindowPixel(500, 700), 0x0000FFu);
}

TEST_F(Video, LostDeviceIsResetThroughTheSeam) {
    ASSERT_TRUE(OpenVideo(1024, 768));
    IDirect3DSurface9* before = g_ApplicationRecord.backBuffer;
    g_RendererStandInCounts = RendererStandInCounts{};
    // Present reports a lost device, and the cooperative-level test then says it can be reset, so
    // one flip takes the reset path; resetCount shows it ran exactly once.
    g_D3D9Seam.present = {D3DERR_DEVICELOST};
    g_D3D9Seam.testCooperativeLevel = {D3DERR_DEVICENOTRESET};
    S_FlipScreen();
    EXPECT_EQ(g_D3D9Seam.resetCount, 1);
    EXPECT_EQ(g_ApplicationRecord.deviceUsable, 1);
    // During the reset the renderer released its device objects, then re-applied default states,
    // post-processing and the environment map, each once.
    EXPECT_EQ(g_RendererStandInCounts.releaseDeviceObjects, 1);
    EXPECT_EQ(g_RendererStandInCounts.defaultRenderStates, 1);
    EXPECT_EQ(g_RendererStandInCounts.postProcess, 1);  // shader model 2 detected
    EXPECT_EQ(g_RendererStandInCounts.enviMap, 1);
    // The new back buffer is bound to both screen bitmaps.
    IDirect3DSurface9* after = g_ApplicationRecord.backBuffer;
    ASSERT_NE(after, nullptr);
    // The reset made a new back buffer, so both bitmaps must be rebound, or they would keep the
    // released surface.
    EXPECT_EQ(g_VideoRecord->VideoEBM->sys->surface, after);
    EXPECT_EQ(g_VideoRecord->BackBufferEBM->sys->surface, after);
    (void)before;
    // The renderer's defaults went through the state manager.
    DWORD value = 0;
    Device()->GetRenderState(D3DRS_ALPHAREF, &value);
    // The defaults written through the state manager are checked on the device: alpha reference 90
    // and a colour write mask of 7, that is red, green and blue without alpha.
    EXPECT_EQ(value, 90u);
    Device()->GetRenderState(D3DRS_COLORWRITEENABLE, &value);
    EXPECT_EQ(value, 7u);
    // And the device draws again.
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 255, 0), 1.0f, 0);
    S_FlipScreen();
    EXPECT_EQ(WindowPixel(10, 10), 0x00FF00u);
}

int g_reopens = 0;
int g_reopenAnswer = 1;
// Counts every call to the reopen hook and returns the answer the test set: 1 lets the reset
// succeed, 0 makes it fail.
int CountReopen() {
    ++g_reopens;
    return g_reopenAnswer;
}

// After a successful reset the scene engine reopens its part through the
// hook; a failed reset never reaches it, and its failure fails the reset.
TEST_F(Video, ASuccessfulResetRunsTheReopenHook) {
    ASSERT_TRUE(OpenVideo(1024, 768));
    struct Hook {
        // The Hook object installs the hook and removes it when the scope ends, even when an
        // ASSERT leaves the test early, so later tests never call it.
        Hook() { g_SReopenDeviceHook = CountReopen; }
        ~Hook() { g_SReopenDeviceHook = nullptr; }
    } hook;
    g_reopens = 0;
    g_reopenAnswer = 1;
    g_D3D9Seam.present = {D3DERR_DEVICELOST};
    g_D3D9Seam.testCooperativeLevel = {D3DERR_DEVICENOTRESET};
    S_FlipScreen();
    EXPECT_EQ(g_reopens, 1);
    g_D3D9Seam.reset = {D3DERR_DEVICELOST};
    // With Reset itself failing, S_Reset3DDevice returns 0 before the hook, so the count stays at
    // 1.
    EXPECT_EQ(S_Reset3DDevice(), 0);
    EXPECT_EQ(g_reopens, 1);
    g_reopenAnswer = 0;
    // Reset now succeeds but the hook answers 0: the hook runs, making the count 2, and the whole
    // reset still returns 0.
    EXPECT_EQ(S_Reset3DDevice(), 0);
    EXPECT_EQ(g_reopens, 2);
}

TEST_F(Video, DeviceUsableFlagFollowsTheLostDevice) {
    ASSERT_TRUE(OpenVideo(1024, 768));
    // Still lost: the flag drops and no reset is tried.
    g_D3D9Seam.present = {D3DERR_DEVICELOST};
    g_D3D9Seam.testCooperativeLevel = {D3DERR_DEVICELOST};
    S_FlipScreen();
    // deviceUsable drops to 0 while the device stays lost, and no reset is tried.
    EXPECT_EQ(g_ApplicationRecord.deviceUsable, 0);
    EXPECT_EQ(g_D3D9Seam.resetCount, 0);
    // A failed reset keeps it down.
    g_D3D9Seam.present = {D3DERR_DEVICELOST};
    g_D3D9Seam.testCooperativeLevel = {D3DERR_DEVICENOTRESET};
    g_D3D9Seam.reset = {D3DERR_DEVICELOST};
    S_FlipScreen();
    EXPECT_EQ(g_ApplicationRecord.deviceUsable, 0);
    // A failed reset also leaves no back buffer.
    EXPECT_EQ(g_ApplicationRecord.backBuffer, nullptr);
    // The next attempt succeeds.
    g_D3D9Seam.present = {D3DERR_DEVICELOST};
    g_D3D9Seam.testCooperativeLevel = {D3DERR_DEVICENOTRESET};
    S_FlipScreen();
    EXPECT_EQ(g_ApplicationRecord.deviceUsable, 1);
    EXPECT_NE(g_ApplicationRecord.backBuffer, nullptr);
    // Any other answer leaves the flag alone.
    g_ApplicationRecord.deviceUsable = 7;
    g_D3D9Seam.present = {D3DERR_DEVICELOST};
    g_D3D9Seam.testCooperativeLevel = {D3D_OK};
    S_FlipScreen();
    EXPECT_EQ(g_ApplicationRecord.deviceUsable, 7);
}

TEST_F(Video, ResetWithoutABackBufferLeavesTheScreensEmpty) {
    ASSERT_TRUE(OpenVideo(1024, 768));
    g_D3D9Seam.getBackBuffer = {D3DERR_INVALIDCALL};
    // GetBackBuffer fails inside the reset, so the reset returns 0 and both bitmaps are left with
    // null surfaces rather than a released one.
    EXPECT_EQ(S_Reset3DDevice(), 0);
    EXPECT_EQ(g_VideoRecord->VideoEBM->sys->surface, nullptr);
    EXPECT_EQ(g_VideoRecord->BackBufferEBM->sys->surface, nullptr);
    // The later S_ResetDevice returns 1 and binds the new back buffer to the screen bitmap again.
    EXPECT_EQ(S_ResetDevice(), 1);
    EXPECT_NE(g_VideoRecord->VideoEBM->sys->surface, nullptr);
}

TEST_F(Video, ResetFailsWhileDefaultPoolObjectsLive) {
    ASSERT_TRUE(OpenVideo(1024, 768));
    IDirect3DTexture9* target = nullptr;
    // In Direct3D 9 a Reset fails while any D3DPOOL_DEFAULT resource is alive, so this render
    // target makes the first reset fail, and the one after Release succeeds.
    ASSERT_EQ(
        Device()->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
        D3D_OK);
    EXPECT_EQ(S_Reset3DDevice(), 0);
    target->Release();
    EXPECT_EQ(S_Reset3DDevice(), 1);
}

TEST_F(Video, AspectScalesFollowTheScreen) {
    SeamOneAdapter("wide", 1280, 1024, {{1280, 1024, 60}});
    // A stored adapter keeps the stored size (a fresh choice would reset it).
    g_ApplicationRecord.adapterName = Qel_StrDup("wide");
    g_ApplicationRecord.adapterOrdinal = 0;
    ASSERT_TRUE(OpenVideo(1280, 1024));
    // The stored adapter keeps the requested 1280 width.
    EXPECT_EQ(g_VideoRecord->VideoEBM->width, 1280);
    EXPECT_EQ(g_VideoRecord->aspectX, 0x10000);
    // 0xCCCC is 0.8 in 16.16 fixed point, truncated: 1024/1280 times 65536 is 52428.8.
    EXPECT_EQ(g_VideoRecord->aspectY, 0xCCCC);
}

TEST_F(Video, WindowOnlyStopsBeforeDirect3D) {
    state->width = 640;
    // With VIDEO_FLAG_NO_D3D, S_InitVideo makes the window and returns non-null, but it sets up no
    // renderer state and no screen bitmap.
    ASSERT_NE(S_InitVideo(640, 480, 32, VIDEO_FLAG_NO_D3D), nullptr);
    EXPECT_NE(g_ApplicationRecord.mainWindow, nullptr);
    EXPECT_EQ(g_RendererState, nullptr);
    EXPECT_EQ(g_VideoRecord->VideoEBM, nullptr);
}

TEST_F(Video, ReopenKeepsTheWindow) {
    ASSERT_TRUE(OpenVideo(1024, 768));
    HWND window = g_ApplicationRecord.mainWindow;
    // Closing only the device keeps the renderer state and the window, so reopening reuses the
    // same HWND.
    S_CloseVideoDevice(0);
    EXPECT_EQ(g_RendererState->device, nullptr);
    EXPECT_EQ(g_ApplicationRecord.mainWindow, window);
    ASSERT_TRUE(OpenVideo(1024, 768));
    EXPECT_EQ(g_ApplicationRecord.mainWindow, window);
}

// The renderer's lookup textures (a game's "fx_WhiteDummy" and the rest)
// are textures of the device: they go when it closes, or their references
// keep it alive.
TEST_F(Video, ClosingTheDeviceFreesItsLookupTextures) {
    ASSERT_TRUE(OpenVideo(640, 480));
    // The loaded white dummy is replaced with a texture made directly on the device. The close
    // must therefore release it, or its reference would keep the device alive and the live-device
    // count would not reach 0.
    FreeILBM(g_LookupTextures.whiteDummy);
    g_LookupTextures.whiteDummy = MakeArgbDeviceTexture(4, 4);
    ASSERT_NE(g_LookupTextures.whiteDummy, nullptr);
    S_CloseVideoDevice(0);
    EXPECT_EQ(g_LookupTextures.whiteDummy, nullptr);
    EXPECT_EQ(D3D9_LiveDeviceCount(), 0);
}

// Full-screen device creation against a seamed mode: the back-buffer, depth,
// texture and antialiasing picks.
class DevicePicks : public Video {
protected:
    // Sets up one adapter with a single 1024 by 768, 60 Hz mode. CheckDeviceFormat is answered
    // from two lists: depth-stencil queries against depthOk and all others against textureOk, and
    // any format not listed gets D3DERR_NOTAVAILABLE.
    void Seam(std::vector<D3DFORMAT> depthOk, std::vector<D3DFORMAT> textureOk) {
        SeamOneAdapter("picks", 1024, 768, {{1024, 768, 60}});
        depthOk_ = std::move(depthOk);
        textureOk_ = std::move(textureOk);
        // The lambda captures this, so the lists live in the fixture and stay valid for as long as
        // the open queries them.
        g_D3D9Seam.checkDeviceFormat = [this](UINT, D3DFORMAT, DWORD usage, D3DRESOURCETYPE, D3DFORMAT f) {
            const auto& list = (usage & D3DUSAGE_DEPTHSTENCIL) ? depthOk_ : textureOk_;
            for (D3DFORMAT ok : list)
                if (ok == f) return D3D_OK;
            return D3DERR_NOTAVAILABLE;
        };
    }
    std::vector<D3DFORMAT> depthOk_, textureOk_;
};

TEST_F(DevicePicks, AlphaBackBufferReplacesTheOpaqueOne) {
    Seam({D3DFMT_D24S8, D3DFMT_D16, D3DFMT_D24X8}, {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5});
    // Bit 0x200 is set before the open so the test can see it cleared when the chosen depth format
    // has no stencil.
    state->VideoD3DFlags |= 0x200;
    // false asks for full screen, hence Windowed 0 below.
    ASSERT_TRUE(OpenVideo(1024, 768, false));
    D3DDeviceRecord* d = g_RendererState->device;
    EXPECT_EQ(d->presentParams.BackBufferFormat, D3DFMT_A8R8G8B8);
    EXPECT_EQ(d->presentParams.Windowed, 0);
    // At equal depth the format without stencil wins; without stencil bit 0x200 goes.
    EXPECT_EQ(d->presentParams.AutoDepthStencilFormat, D3DFMT_D24X8);
    EXPECT_EQ(state->VideoD3DFlags & 0x200, 0u);
    // The opaque and transparent picks map through S3D_PixelFormatTable to X8R8G8B8 and A8R8G8B8,
    // both of which textureOk passes.
    EXPECT_EQ(S3D_PixelFormatTable[d->opaqueFormat->code], D3DFMT_X8R8G8B8);
    EXPECT_EQ(S3D_PixelFormatTable[d->transparentFormat->code], D3DFMT_A8R8G8B8);
    EXPECT_EQ(d->presentParams.Flags, D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL);
}

TEST_F(DevicePicks, D32IsTakenAtOnceAndTexturesFallBack) {
    // D32 is second in the list yet it is chosen, so the depth pick does not just take the first
    // format that passes. R5G6B5 is the only texture format that passes, so the opaque and
    // transparent picks both fall back to it, and bit 0x1000000 is set.
    Seam({D3DFMT_D16, D3DFMT_D32, D3DFMT_D24S8}, {D3DFMT_R5G6B5});
    ASSERT_TRUE(OpenVideo(1024, 768, false));
    D3DDeviceRecord* d = g_RendererState->device;
    EXPECT_EQ(d->presentParams.AutoDepthStencilFormat, D3DFMT_D32);
    EXPECT_EQ(S3D_PixelFormatTable[d->opaqueFormat->code], D3DFMT_R5G6B5);
    EXPECT_EQ(S3D_PixelFormatTable[d->transparentFormat->code], D3DFMT_R5G6B5);
    EXPECT_NE(state->VideoD3DFlags & 0x1000000, 0u);
}

TEST_F(DevicePicks, OnlyAlphaBackBuffersLeaveNoFormat) {
    Seam({D3DFMT_D24S8}, {D3DFMT_A8R8G8B8});
    // Both 32-bit formats make the mode's list; at creation only A8R8G8B8 passes.
    g_D3D9Seam.checkDeviceType = [](UINT, D3DFORMAT, D3DFORMAT back, BOOL) {
        return back == D3DFMT_X8R8G8B8 || back == D3DFMT_A8R8G8B8 ? D3D_OK : D3DERR_NOTAVAILABLE;
    };
    g_D3D9Seam.checkDepthStencilMatch = [](UINT, D3DFORMAT, D3DFORMAT, D3DFORMAT) { return D3D_OK; };
    // Enumeration runs with the permissive check, so the mode lists both 32-bit back buffers
    // before the narrower check replaces it.
    ASSERT_EQ(S_EnumDevices(), 1);
    g_D3D9Seam.checkDeviceType = [](UINT, D3DFORMAT, D3DFORMAT back, BOOL) {
        return back == D3DFMT_A8R8G8B8 ? D3D_OK : D3DERR_NOTAVAILABLE;
    };
    EXPECT_FALSE(OpenVideo(1024, 768, false));
    // Creation finds no format it accepts, so the back-buffer format stays D3DFMT_UNKNOWN and the
    // open fails. The texture picks were still made, both as A8R8G8B8.
    EXPECT_EQ(g_RendererState->device->presentParams.BackBufferFormat, D3DFMT_UNKNOWN);
    EXPECT_EQ(S3D_PixelFormatTable[g_RendererState->device->transparentFormat->code], D3DFMT_A8R8G8B8);
    EXPECT_EQ(S3D_PixelFormatTable[g_RendererState->device->opaqueFormat->code], D3DFMT_A8R8G8B8);
}

TEST_F(DevicePicks, AntialiasingFallsBackToTwoSamples) {
    Seam({D3DFMT_D24S8}, {D3DFMT_A8R8G8B8});
    g_D3D9Seam.checkMultiSample = [](UINT, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE samples) {
        return samples <= 2 ? D3D_OK : D3DERR_NOTAVAILABLE;
    };
    // Mode 3 asks for 8 samples, but the check passes only 2 or fewer, so the pick steps down
    // until 2 samples pass.
    state->VideoD3DFlags |= 0x1;
    state->antialiasMode = 3;  // 8 samples asked
    ASSERT_TRUE(OpenVideo(1024, 768, false));
    EXPECT_EQ(g_RendererState->device->presentParams.MultiSampleType, D3DMULTISAMPLE_2_SAMPLES);
    // With the same check, S_CheckMultiSample answers 0 for 4 samples and 1 for 2.
    EXPECT_EQ(S_CheckMultiSample(0, D3DFMT_X8R8G8B8, 4), 0);
    EXPECT_EQ(S_CheckMultiSample(0, D3DFMT_X8R8G8B8, 2), 1);
    // A multisampled screen still presents.
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(255, 0, 0), 1.0f, 0);
    S_FlipScreen();
    // The red clear reaches the window through the multisampled back buffer.
    EXPECT_EQ(WindowPixel(100, 100), 0xFF0000u);
}

TEST_F(DevicePicks, NoAntialiasingWhenNothingPasses) {
    Seam({D3DFMT_D24S8}, {D3DFMT_A8R8G8B8});
    g_D3D9Seam.checkMultiSample = [](UINT, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE s) {
        // Only D3DMULTISAMPLE_NONE passes, so with antialiasing asked for the device still opens,
        // without multisampling, instead of failing.
        return s == D3DMULTISAMPLE_NONE ? D3D_OK : D3DERR_NOTAVAILABLE;
    };
    state->VideoD3DFlags |= 0x1;
    state->antialiasMode = 0;
    ASSERT_TRUE(OpenVideo(1024, 768, false));
    EXPECT_EQ(g_RendererState->device->presentParams.MultiSampleType, D3DMULTISAMPLE_NONE);
}

TEST_F(DevicePicks, CreateDeviceFailureFailsTheVideo) {
    Seam({D3DFMT_D24S8}, {D3DFMT_A8R8G8B8});
    g_D3D9Seam.createDevice = {D3DERR_NOTAVAILABLE};
    EXPECT_FALSE(OpenVideo(1024, 768, false));
    // The device record stays allocated but holds no device after the failed creation.
    EXPECT_EQ(g_RendererState->device->device, nullptr);
}

// The shader profile, folder and lookup textures by profile and quality.
class ShaderProfile : public Video {
protected:
    // An adapter of this pixel-shader version, at this shader quality.
    void SeamShaders(DWORD psVersion, int temps, int slots, int quality, uint32_t flags2) {
        // Fills in the caps that the profile pick reads: pixel shader version, PS 2.0 temporary
        // registers and instruction slots. It also stores the quality and flags2 settings.
        SeamOneAdapter("shaders", 1024, 768, {{1024, 768, 60}});
        D3DCAPS9& c = g_D3D9Seam.adapters[0].caps;
        c.PixelShaderVersion = psVersion;
        c.PS20Caps.NumTemps = temps;
        c.PS20Caps.NumInstructionSlots = slots;
        state->shaderQuality = quality;
        state->VideoD3DFlags2 = flags2;
    }
    bool OpenWith(DWORD psVersion, int temps, int slots, int quality, uint32_t flags2 = 0x281) {
        // Loads are recorded before the open, so a test sees which lookup textures the chosen
        // profile asked for; flags2 defaults to 0x281.
        SeamShaders(psVersion, temps, slots, quality, flags2);
        RecordLoads();
        return OpenVideo(1024, 768);
    }
    D3DDeviceRecord* D() { return g_RendererState->device; }
};

TEST_F(ShaderProfile, LowQualityOnShaderModel3) {
    // Quality 0 picks ps_1_1 although the caps allow ps_3_0. No lighting table is asked for, only
    // the dummies.
    ASSERT_TRUE(OpenWith(D3DPS_VERSION(3, 0), 32, 512, 0));
    EXPECT_STREQ(D()->chosenProfile, "ps_1_1");
    EXPECT_STREQ(D()->shaderFolder, "1_1");
    EXPECT_FLOAT_EQ(state->shaderScale, 1.2f);
    EXPECT_EQ(D()->sm2Detected, 0);
    EXPECT_EQ(D()->sm14InUse, 0);
    EXPECT_NE(state->VideoD3DFlags2 & 0x400, 0u);
    EXPECT_NE(state->VideoD3DFlags2 & 0x100, 0u);
    EXPECT_EQ(state->VideoD3DFlags2 & 0x80, 0u);
    EXPECT_FALSE(Loaded("\\varsk_lighting_G16R16"));
    EXPECT_TRUE(Loaded("\\fx_WhiteDummy"));
    EXPECT_TRUE(Loaded("\\fx_BlackDummyCube"));
}

TEST_F(ShaderProfile, MediumQualityUsesTheBlinnTables) {
    // Quality 1 on the same caps gives ps_1_4, with the blinn lighting tables, pow and normalize.
    ASSERT_TRUE(OpenWith(D3DPS_VERSION(3, 0), 32, 512, 1));
    EXPECT_STREQ(D()->chosenProfile, "ps_1_4");
    EXPECT_STREQ(D()->shaderFolder, "1_4");
    EXPECT_FLOAT_EQ(state->shaderScale, 1.15f);
    EXPECT_EQ(D()->sm14InUse, 1);
    EXPECT_TRUE(Loaded("\\varsk_lighting_blinn_G16R16"));
    EXPECT_TRUE(Loaded("\\default_lighting_blinn_G16R16"));
    EXPECT_TRUE(Loaded("\\pow_L16"));
    EXPECT_FALSE(Loaded("\\derive_z_L16"));  // shader model 2 is not in use
    EXPECT_TRUE(Loaded("\\normalize_10bit_ABGR"));
}

TEST_F(ShaderProfile, ShaderModel2AtHighQualityUsesThePlainTables) {
    // Version 2.0 with 12 temps and 96 slots at quality 2 gives plain ps_2_0. The plain lighting
    // tables and derive_z are loaded, and bit 0x400 stays clear.
    ASSERT_TRUE(OpenWith(D3DPS_VERSION(2, 0), 12, 96, 2));
    EXPECT_STREQ(D()->chosenProfile, "ps_2_0");
    EXPECT_STREQ(D()->shaderFolder, "2_0");
    EXPECT_TRUE(Loaded("\\varsk_lighting_G16R16"));
    EXPECT_TRUE(Loaded("\\asteroid_lighting_G16R16"));
    EXPECT_TRUE(Loaded("\\derive_z_L16"));
    EXPECT_EQ(state->VideoD3DFlags2 & 0x400, 0u);
}

TEST_F(ShaderProfile, LightsOffFoldersAndFallbackFormats) {
    // Only A8R8G8B8, X8R8G8B8 and L8 pass for textures, so the tables are asked for in their 8-bit
    // names: XRGB8, L8 and normalize_8bit.
    g_D3D9Seam.checkDeviceFormat = [](UINT, D3DFORMAT, DWORD usage, D3DRESOURCETYPE, D3DFORMAT f) {
        if (usage & D3DUSAGE_DEPTHSTENCIL) return f == D3DFMT_D24S8 ? D3D_OK : D3DERR_NOTAVAILABLE;
        return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8 || f == D3DFMT_L8 ? D3D_OK : D3DERR_NOTAVAILABLE;
    };
    // Version 2.0 with 32 temps and 512 slots gives ps_2_a. With flags2 0x1A81 in place of the
    // default 0x281, the folder gains the hue_lights_off part.
    ASSERT_TRUE(OpenWith(D3DPS_VERSION(2, 0), 32, 512, 2, 0x1A81));
    EXPECT_STREQ(D()->chosenProfile, "ps_2_a");
    EXPECT_STREQ(D()->shaderFolder, "2_a\\hue_lights_off");
    EXPECT_STREQ(state->shaderVersion, "2.a");
    EXPECT_TRUE(Loaded("\\varsk_lighting_XRGB8"));
    EXPECT_TRUE(Loaded("\\pow_L8"));
    EXPECT_TRUE(Loaded("\\derive_z_L8"));
    EXPECT_TRUE(Loaded("\\normalize_8bit"));
}

TEST_F(ShaderProfile, AnisotropyAndDeclarationBits) {
    state->filterMode = 1;
    ASSERT_TRUE(OpenWith(D3DPS_VERSION(3, 0), 32, 512, 2, 0x281));
    // The expectation reads the adapter's own caps: anisotropic filtering is on only when
    // MINFANISOTROPIC is set. The level is MaxAnisotropy capped at 4.
    EXPECT_EQ(D()->anisotropicOn,
              g_D3D9Seam.adapters[0].caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFANISOTROPIC ? 1 : 0);
    if (D()->anisotropicOn) {
        EXPECT_EQ(D()->anisotropyLevel, static_cast<int>(g_D3D9Seam.adapters[0].caps.MaxAnisotropy) < 4
                                            ? static_cast<int>(g_D3D9Seam.adapters[0].caps.MaxAnisotropy)
                                            : 4);
    }
    EXPECT_EQ(D()->declTypeBits, 0x380u);
}

// Version 0 means no pixel shaders, and the open fails.
TEST_F(ShaderProfile, NoPixelShadersFailsTheDevice) { EXPECT_FALSE(OpenWith(0, 0, 0, 2)); }

// The lookup textures loaded by the base library's texture loader from a game
// folder that has them: the files lookupgen writes into "dds".
class LookupTextureFiles : public ShaderProfile {
protected:
    void SetUp() override {
        ShaderProfile::SetUp();
        // SetUp writes real lookup texture files into the game folder's dds folder, so the base
        // loader finds them on open; a failed write stops the test with its error text.
        std::filesystem::create_directories(folder.Path() + "/dds");
        std::string error;
        ASSERT_TRUE(Lookup_WriteTextures(folder.Path() + "/dds", &error)) << error;
    }
    void TearDown() override {
        ShaderProfile::TearDown();
        // The dummies are cleared after the base teardown has closed video, because one test
        // installs a bitmap it owns there.
        g_TextureDummies = {};
    }
    bool Open(DWORD psVersion, int quality) {
        // Open does not record loads, so the real loader reads the files.
        SeamShaders(psVersion, 32, 512, quality, 0x281);
        return OpenVideo(1024, 768);
    }

    // A texture made from its file: no dummy, of this format and edge.
    static void ExpectLoaded(const EBM* e, D3DFORMAT format, int edge, bool cube) {
        // A texture counts as loaded from its file when the dummy flag is clear, it is square with
        // the expected edge, it holds a device texture of the right kind, and it has the expected
        // format.
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->flags & EBM_DUMMY, 0u) << e->name;
        EXPECT_EQ(e->width, edge);
        EXPECT_EQ(e->height, edge);
        ASSERT_NE(e->sys, nullptr);
        ASSERT_NE(e->sys->WE_lpDestTexture, nullptr);
        EXPECT_EQ(e->sys->WE_lpDestTexture->GetType(), cube ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE);
        EXPECT_EQ(S_EbmFormat(e), format);
    }
    // One texel of level 0 (of the +X face for a cube), as stored.
    static uint32_t Texel(const EBM* e, int x, int y) {
        IDirect3DBaseTexture9* t = e->sys->WE_lpDestTexture;
        D3DLOCKED_RECT lr{};
        uint32_t v = 0;
        D3DFORMAT format = S_EbmFormat(e);
        // Only as many bytes as one texel holds are copied into a zeroed value: 1 for L8, 2 for
        // L16, 4 otherwise. An L16 texel therefore reads as 0 to 65535.
        size_t bytes = format == D3DFMT_L8 ? 1 : format == D3DFMT_L16 ? 2 : 4;
        if (t->GetType() == D3DRTYPE_CUBETEXTURE) {
            auto* c = static_cast<IDirect3DCubeTexture9*>(t);
            EXPECT_EQ(c->LockRect(D3DCUBEMAP_FACE_POSITIVE_X, 0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
            std::memcpy(&v, static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * bytes, bytes);
            c->UnlockRect(D3DCUBEMAP_FACE_POSITIVE_X, 0);
        } else {
            auto* p = static_cast<IDirect3DTexture9*>(t);
            EXPECT_EQ(p->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
            std::memcpy(&v, static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * bytes, bytes);
            p->UnlockRect(0);
        }
        return v;
    }

    TempGameFolder folder;
};

TEST_F(LookupTextureFiles, ShaderModel2LoadsEveryTableFromTheGameFolder) {
    ASSERT_TRUE(Open(D3DPS_VERSION(2, 0), 2));
    const LookupTextureSet& t = g_LookupTextures;
    for (EBM* e : t.lighting) ExpectLoaded(e, D3DFMT_G16R16, kLookupLightingSize, false);
    ExpectLoaded(t.pow, D3DFMT_L16, kLookupPowSize, false);
    ExpectLoaded(t.deriveZ, D3DFMT_L16, kLookupDeriveZSize, false);
    ExpectLoaded(t.normalizeCube, D3DFMT_A2B10G10R10, kLookupNormalizeSize, true);
    ExpectLoaded(t.whiteDummy, D3DFMT_A8R8G8B8, kLookupDummySize, false);
    ExpectLoaded(t.blackDummy, D3DFMT_A8R8G8B8, kLookupDummySize, false);
    ExpectLoaded(t.blackDummy2, D3DFMT_A8R8G8B8, kLookupDummySize, false);
    EXPECT_NE(t.blackDummy, t.blackDummy2);
    ExpectLoaded(t.blackDummyCube, D3DFMT_A8R8G8B8, kLookupDummySize, true);
    // The texel reads below would lock textures that may have failed the checks above, so the test
    // stops here.
    if (HasFailure()) return;

    // What they hold: diffuse in red, nothing where N.L is negative; z of the
    // unit normal; the +X face's direction packed to 0..1; white and black.
    const int last = kLookupLightingSize - 1;
    // In G16R16 red is the low 16 bits and green the high 16, so & 0xFFFF reads the diffuse term
    // and >> 16 the other channel.
    EXPECT_EQ(Texel(t.lighting[0], 0, last) & 0xFFFF, 0u);
    EXPECT_GT(Texel(t.lighting[0], last, last) & 0xFFFF, 64000u);
    EXPECT_GT(Texel(t.lighting[0], last, last) >> 16, Texel(t.lighting[0], last, last / 2) >> 16);
    EXPECT_GT(Texel(t.deriveZ, kLookupDeriveZSize / 2, kLookupDeriveZSize / 2), 65000u);
    EXPECT_EQ(Texel(t.deriveZ, 0, 0), 0u);
    EXPECT_GT(Texel(t.pow, kLookupPowSize - 1, 0), 65000u);                 // about x^0
    EXPECT_LT(Texel(t.pow, kLookupPowSize / 2, kLookupPowSize - 1), 100u);  // 0.5^64
    uint32_t centre = Texel(t.normalizeCube, kLookupNormalizeSize / 2, kLookupNormalizeSize / 2);
    // A2B10G10R10 holds red in bits 0 to 9, green in 10 to 19 and blue in 20 to 29. 0..1023 spans
    // -1..1, so a value near 511 is about zero, and the centre of the +X face points along x.
    EXPECT_GT(centre & 0x3FF, 1015u);                // x
    EXPECT_NEAR((centre >> 10) & 0x3FF, 479, 40);    // y a little below 0
    EXPECT_NEAR((centre >> 20) & 0x3FF, 479, 40);    // z a little below 0
    uint32_t corner = Texel(t.normalizeCube, 0, 0);  // up and towards +Z on the +X face
    EXPECT_GT((corner >> 10) & 0x3FF, 750u);
    EXPECT_GT((corner >> 20) & 0x3FF, 750u);
    // White has every bit set; black keeps alpha at 0xFF.
    EXPECT_EQ(Texel(t.whiteDummy, 1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(Texel(t.blackDummy, 1, 1), 0xFF000000u);
}

TEST_F(LookupTextureFiles, MediumQualityLoadsTheBlinnTables) {
    // Only the blinn tables are there to load.
    for (const char* race : S_LightingTextureNames)
        std::filesystem::remove(folder.Path() + "/dds/" + race + "_lighting_G16R16.dds");
    // The plain lighting files are gone, so a passing load shows that medium quality reads only
    // the blinn files.
    ASSERT_TRUE(Open(D3DPS_VERSION(3, 0), 1));
    for (EBM* e : g_LookupTextures.lighting) ExpectLoaded(e, D3DFMT_G16R16, kLookupLightingSize, false);
    ExpectLoaded(g_LookupTextures.pow, D3DFMT_L16, kLookupPowSize, false);
    EXPECT_EQ(g_LookupTextures.deriveZ, nullptr);  // shader model 2 is not in use
}

TEST_F(LookupTextureFiles, FallbackFormatsLoadTheirOwnFiles) {
    g_D3D9Seam.checkDeviceFormat = [](UINT, D3DFORMAT, DWORD usage, D3DRESOURCETYPE, D3DFORMAT f) {
        if (usage & D3DUSAGE_DEPTHSTENCIL) return f == D3DFMT_D24S8 ? D3D_OK : D3DERR_NOTAVAILABLE;
        return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8 || f == D3DFMT_L8 ? D3D_OK : D3DERR_NOTAVAILABLE;
    };
    ASSERT_TRUE(Open(D3DPS_VERSION(2, 0), 2));
    const LookupTextureSet& t = g_LookupTextures;
    // Each table comes back in its fallback format, so the loader read the file written for that
    // format.
    for (EBM* e : t.lighting) ExpectLoaded(e, D3DFMT_X8R8G8B8, kLookupLightingSize, false);
    ExpectLoaded(t.pow, D3DFMT_L8, kLookupPowSize, false);
    ExpectLoaded(t.deriveZ, D3DFMT_L8, kLookupDeriveZSize, false);
    ExpectLoaded(t.normalizeCube, D3DFMT_X8R8G8B8, kLookupNormalizeSize, true);
}

TEST_F(LookupTextureFiles, AMissingTableIsEmptyBeforeTheRendererHasDummies) {
    // With one lighting file missing and no renderer dummies yet, the loader warns, then fails to
    // load the dummy and leaves slot 0 null; the other tables still load.
    std::filesystem::remove(folder.Path() + "/dds/varsk_lighting_G16R16.dds");
    LogCapture log;
    ASSERT_TRUE(Open(D3DPS_VERSION(2, 0), 2));
    EXPECT_EQ(g_LookupTextures.lighting[0], nullptr);
    EXPECT_TRUE(log.Contains("WARNING: Unable to load texture \\varsk_lighting_G16R16, using dummy texture \n"));
    EXPECT_TRUE(log.Contains("ERROR: cant load texture Dummy \n"));
    ExpectLoaded(g_LookupTextures.lighting[1], D3DFMT_G16R16, kLookupLightingSize, false);
    ExpectLoaded(g_LookupTextures.whiteDummy, D3DFMT_A8R8G8B8, kLookupDummySize, false);
}

TEST_F(LookupTextureFiles, AMissingTableGetsTheBumpDummy) {
    std::filesystem::remove(folder.Path() + "/dds/fx_WhiteDummy.dds");
    // A 1x1 32-bit bitmap stands as the bump dummy, and FreeILBM frees it when the test ends.
    std::unique_ptr<EBM, void (*)(EBM*)> bump(GenerateEbm(1, 1, 32, EBM_CHUNKY), FreeILBM);
    ASSERT_NE(bump, nullptr);
    // The third slot of g_TextureDummies is handed out for the missing fx_WhiteDummy.
    g_TextureDummies = {nullptr, nullptr, bump.get()};
    // Loading adds one reference and closing video removes it, so the bitmap is never freed while
    // the test still owns it.
    int32_t references = bump->refCount;
    ASSERT_TRUE(Open(D3DPS_VERSION(2, 0), 2));
    EXPECT_EQ(g_LookupTextures.whiteDummy, bump.get());
    EXPECT_NE(bump->flags & EBM_DUMMY, 0u);
    EXPECT_EQ(bump->refCount, references + 1);
    ExpectLoaded(g_LookupTextures.blackDummy, D3DFMT_A8R8G8B8, kLookupDummySize, false);
    CloseVideo();
    EXPECT_EQ(bump->refCount, references);
}

}  // namespace
