// The Direct3D 9 stand-in on a real GL context (Mesa's software rasteriser
// under SDL's offscreen driver): enumeration, device life, clear and present
// read back from the window, locks, copies, reset rules and the seam.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/program.h"
#include "platform/d3d9/seam.h"
#include "platform/d3dx/d3dx9.h"
#include "support/window_support.h"

namespace {

// Fixture for the Direct3D 9 tests. Each test gets a fresh IDirect3D9 and a 64x48 window. Tests
// that make a device store it in `device`. TearDown then demands that the device's last reference
// goes and that no device or resource is left alive. Any surface, texture or buffer a test takes
// must therefore be released before the test ends, or the live counts fail at teardown.
class D3D9Test : public ::testing::Test {
protected:
    void SetUp() override {
        // The seam is reset before Direct3DCreate9, so overrides left by an earlier test cannot
        // change how the object or its adapters are made.
        D3D9_ResetSeam();
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        // 64x48 matches the default back buffer in Params and the 64x48 copy surfaces that
        // WindowPixel and Pixel read through.
        window = OpenScreenWindow(DefWindowProcA, 64, 48);
        ASSERT_NE(window, nullptr);
    }
    // The order matters. The device goes first and must drop to zero. Only then can the live
    // counts reach zero, because the device holds its back and depth buffers. The seam is reset
    // last, so a test's seam settings never reach the next one.
    void TearDown() override {
        if (device) {
            // A count above zero here means the test kept a reference to the device itself.
            EXPECT_EQ(device->Release(), 0u);
        }
        device = nullptr;
        EXPECT_EQ(D3D9_LiveResourceCount(), 0);
        EXPECT_EQ(D3D9_LiveDeviceCount(), 0);
        if (window) DestroyWindow(window);
        // Guarded because a test may release d3d and make a new one, and the new one can be null
        // if creation fails.
        if (d3d) {
            EXPECT_EQ(d3d->Release(), 0u);
        }
        D3D9_ResetSeam();
    }

    // Builds a windowed X8R8G8B8 swap chain with one back buffer and a D24S8 auto depth buffer.
    // The size defaults to the window's; the reset test asks for 32x16 to see the new size take
    // effect.
    D3DPRESENT_PARAMETERS Params(UINT w = 64, UINT h = 48) {
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = w;
        pp.BackBufferHeight = h;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = window;
        pp.Windowed = 1;
        pp.EnableAutoDepthStencil = 1;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        // A lockable back buffer lets the clear and CPU-write tests call LockRect on it. The
        // multisample test clears Flags before asking for four samples.
        pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        return pp;
    }

    // Makes the device on adapter 0 with hardware vertex processing. The pointer lands in
    // `device`, so TearDown's release and count check cover it.
    void Create(D3DPRESENT_PARAMETERS pp) {
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
                  D3D_OK);
    }

    // Reads the window's picture through the front-buffer copy.
    uint32_t WindowPixel(int x, int y) {
        // Reads through a system-memory A8R8G8B8 copy filled by GetFrontBufferData. The value is
        // therefore what Present put in the window, not what is still in the back buffer.
        IDirect3DSurface9* s = nullptr;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(64, 48, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr), D3D_OK);
        EXPECT_EQ(device->GetFrontBufferData(0, s), D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        uint32_t v;
        // Rows are addressed by Pitch, not by 64 * 4, because a locked row may be padded. The four
        // bytes read as one little-endian word come out as 0xAARRGGBB. Callers mask with 0xFFFFFF
        // to ignore alpha.
        std::memcpy(&v, static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, 4);
        s->UnlockRect();
        s->Release();
        return v;
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    HWND window = nullptr;
};

// Checks enumeration on the plain offscreen display: one adapter, its desktop mode, its caps and
// its identifier.
TEST_F(D3D9Test, OffscreenDisplayGivesOneAdapterWithTheDesktopMode) {
    ASSERT_GE(d3d->GetAdapterCount(), 1u);
    D3DDISPLAYMODE desktop{};
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &desktop), D3D_OK);
    EXPECT_EQ(desktop.Format, D3DFMT_X8R8G8B8);
    // The offscreen driver lists one 0x0 mode: the desktop mode stands in for it.
    ASSERT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 1u);
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 0, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, desktop.Width);
    EXPECT_EQ(mode.Height, desktop.Height);
    // A8R8G8B8 is not a display format, so it lists no modes at all.
    EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_A8R8G8B8), 0u);
    // Index 1 is one past the single mode counted above, so it is refused.
    EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 1, &mode), D3DERR_INVALIDCALL);

    D3DCAPS9 caps{};
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.MaxTextureWidth, 8192u);
    EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(3, 0));
    EXPECT_NE(caps.LineCaps & D3DLINECAPS_ZTEST, 0u);
    D3DADAPTER_IDENTIFIER9 id{};
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_GT(std::strlen(id.Description), 0u);
    EXPECT_EQ(d3d->GetAdapterMonitor(0), 1u);
    // Only the HAL device type is offered; asking for the reference rasteriser's caps answers
    // NOTAVAILABLE.
    EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps), D3DERR_NOTAVAILABLE);
    // Adapter 7 lies past the adapter count, so the call is refused rather than answered with
    // adapter 0's data.
    EXPECT_EQ(d3d->GetAdapterIdentifier(7, 0, &id), D3DERR_INVALIDCALL);
}

TEST_F(D3D9Test, FormatChecksFollowTheFullScreenRules) {
    // The last argument is Windowed. Full screen takes only a back buffer format matching the
    // display. Windowed (1) also takes R5G6B5 on an X8R8G8B8 desktop.
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, 0), D3D_OK);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, 0), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, 1), D3D_OK);
    // A8R8G8B8 is refused as an adapter (display) format even with a matching back buffer.
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, 0), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8), D3D_OK);
    // Palettised P8 is not offered as a texture format.
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_P8),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                     D3DFMT_D24S8),
              D3D_OK);
    // Depth: D24S8 is offered and D15S1 is not. Only offered formats may be used for
    // EnableAutoDepthStencil.
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                     D3DFMT_D15S1),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D16), D3D_OK);
    // llvmpipe offers up to 4 samples.
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DMULTISAMPLE_4_SAMPLES, nullptr),
              D3D_OK);
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DMULTISAMPLE_8_SAMPLES, nullptr),
              D3DERR_NOTAVAILABLE);
}

TEST_F(D3D9Test, ClearAndPresentReachTheWindowUpright) {
    Create(Params());
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // Both target and Z are cleared, so the later band clear only touches colour inside its
    // rectangle.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0), D3D_OK);
    // A red band over the top 8 rows: it must stay at the top of the window.
    D3DRECT top{0, 0, 64, 8};
    ASSERT_EQ(device->Clear(1, &top, D3DCLEAR_TARGET, D3DCOLOR_XRGB(255, 0, 0), 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // Pixel (10, 2) lies inside the 8-row band and (10, 40) below it. If rows reached the window
    // bottom-up, as GL counts them, these two colours would swap.
    EXPECT_EQ(WindowPixel(10, 2) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(WindowPixel(10, 40) & 0xFFFFFF, 0x0000FFu);

    // The back buffer reads back in memory order too.
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(back->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t first, last;
    std::memcpy(&first, lr.pBits, 4);
    // Row 47 is the last of 48 rows, at 47 * Pitch. Row 0 is inside the red band, so first and
    // last differ only if rows keep their order in memory.
    std::memcpy(&last, static_cast<uint8_t*>(lr.pBits) + 47 * lr.Pitch, 4);
    EXPECT_EQ(first & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(last & 0xFFFFFF, 0x0000FFu);
    // A second lock on a surface already locked is refused, not nested.
    EXPECT_EQ(back->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
    back->UnlockRect();
    // Release returning 0 shows the reference from GetBackBuffer was the only one counted on the
    // surface object.
    EXPECT_EQ(back->Release(), 0u);
}

TEST_F(D3D9Test, CpuWritesToTheBackBufferArePresented) {
    Create(Params());
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(back->LockRect(&lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            // Top 24 rows green, bottom 24 white. The two probes at y 5 and y 40 again check that
            // the window is not flipped.
            uint32_t v = y < 24 ? 0xFF00FF00u : 0xFFFFFFFFu;
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &v, 4);
        }
    ASSERT_EQ(back->UnlockRect(), D3D_OK);
    back->Release();
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(WindowPixel(5, 5) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(WindowPixel(5, 40) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(D3D9Test, GammaRampIsAppliedAtPresent) {
    Create(Params());
    D3DGAMMARAMP ramp{};
    for (int i = 0; i < 256; ++i) {
        // Each ramp entry is 16-bit, and 257 maps 0..255 onto 0..65535 (255 * 257 = 65535). Red is
        // inverted, green unchanged, blue forced to zero. The clear colour (0, 128, 200) thus
        // becomes red 255, green 128 and blue 0, which is 0xFF8000.
        ramp.red[i] = static_cast<WORD>((255 - i) * 257);
        ramp.green[i] = static_cast<WORD>(i * 257);
        ramp.blue[i] = 0;
    }
    device->SetGammaRamp(0, 0, &ramp);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 128, 200), 1.0f, 0);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(WindowPixel(1, 1) & 0xFFFFFF, 0xFF8000u);
    // A ramp that gives every value back again: the picture as it is.
    for (int i = 0; i < 256; ++i) ramp.red[i] = ramp.green[i] = ramp.blue[i] = static_cast<WORD>(i * 257);
    device->SetGammaRamp(0, 0, &ramp);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 128, 200), 1.0f, 0);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // With the identity ramp the same clear shows as it was written: 128 = 0x80 and 200 = 0xC8.
    EXPECT_EQ(WindowPixel(1, 1) & 0xFFFFFF, 0x0080C8u);
}

TEST_F(D3D9Test, MultisampledBackBufferIsResolvedAtPresent) {
    D3DPRESENT_PARAMETERS pp = Params();
    pp.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
    // Flags are cleared so the back buffer is not asked to be lockable together with
    // multisampling.
    pp.Flags = 0;
    Create(pp);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    EXPECT_EQ(desc.MultiSampleType, D3DMULTISAMPLE_4_SAMPLES);
    D3DLOCKED_RECT lr{};
    // A multisampled back buffer refuses LockRect. Its contents reach the window only through the
    // resolve at Present.
    EXPECT_EQ(back->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
    back->Release();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, D3DCOLOR_XRGB(10, 20, 30), 1.0f,
                  0);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // (10, 20, 30) is 0x0A, 0x14, 0x1E. The window shows the clear colour after the four samples
    // are resolved to one.
    EXPECT_EQ(WindowPixel(3, 3) & 0xFFFFFF, 0x0A141Eu);
}

TEST_F(D3D9Test, ResetFailsWhileDefaultPoolObjectsLive) {
    Create(Params());
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    // A different size (32x16) lets the test see that a successful reset really rebuilt the back
    // buffer.
    D3DPRESENT_PARAMETERS pp = Params(32, 16);
    EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);  // the back buffer is still held
    EXPECT_EQ(back->Release(), 0u);
    IDirect3DTexture9* target = nullptr;
    // A render-target texture must live in the default pool. Like the held back buffer, it blocks
    // Reset until released.
    ASSERT_EQ(
        device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
        D3D_OK);
    IDirect3DTexture9* managed = nullptr;
    // Levels 0 asks for the full chain. For 16x16 that is 16, 8, 4, 2 and 1, the 5 levels checked
    // after the reset.
    ASSERT_EQ(device->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);  // a default-pool texture lives
    target->Release();
    ASSERT_EQ(device->Reset(&pp), D3D_OK);  // managed textures survive a reset
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    // The back buffer fetched after Reset has the new 32x16 size, not the old 64x48.
    EXPECT_EQ(desc.Width, 32u);
    EXPECT_EQ(desc.Height, 16u);
    back->Release();
    EXPECT_EQ(managed->GetLevelCount(), 5u);
    managed->Release();
}

TEST_F(D3D9Test, SeamMakesCallsFailOrReportALostDevice) {
    // Each seam field queues results. A call takes the next one in place of its own work, and once
    // the queue is empty calls behave normally. The second Present and TestCooperativeLevel
    // answering D3D_OK show this.
    g_D3D9Seam.createDevice = {D3DERR_NOTAVAILABLE};
    D3DPRESENT_PARAMETERS pp = Params();
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, 0, &pp, &device), D3DERR_NOTAVAILABLE);
    // A failed creation leaves the out pointer null, so TearDown has no device to release.
    EXPECT_EQ(device, nullptr);
    Create(Params());
    g_D3D9Seam.present = {D3DERR_DEVICELOST};
    g_D3D9Seam.testCooperativeLevel = {D3DERR_DEVICENOTRESET};
    g_D3D9Seam.reset = {D3DERR_INVALIDCALL};
    g_D3D9Seam.getBackBuffer = {D3DERR_INVALIDCALL};
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    pp = Params();
    EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    // The out pointer is preset to a non-null value, so the test sees the failing call write null
    // into it.
    IDirect3DSurface9* back = reinterpret_cast<IDirect3DSurface9*>(1);
    EXPECT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3DERR_INVALIDCALL);
    EXPECT_EQ(back, nullptr);
    // Both Present calls are counted, including the one the seam failed.
    EXPECT_EQ(g_D3D9Seam.presentCount, 2);
}

TEST_F(D3D9Test, TexturesKeepRowsAndCopyOnTheDevice) {
    Create(Params());
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr),
              D3D_OK);
    D3DLOCKED_RECT lr{};
    // DISCARD is allowed because the texture was made with DYNAMIC usage. Without it a
    // default-pool texture cannot be locked, as the last part of this test shows.
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD), D3D_OK);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            // Red carries the row and blue the column: red = y * 40, blue = x * 30. Texel (7, 3)
            // is therefore red 120 and blue 210, which is 0x7800D2.
            uint32_t v = 0xFF000000u | static_cast<uint32_t>(y * 40) << 16 | static_cast<uint32_t>(x * 30);
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &v, 4);
        }
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(tex->GetSurfaceLevel(0, &level), D3D_OK);
    IDirect3DBaseTexture9* container = nullptr;
    // GetContainer hands back the texture the level belongs to and adds a reference, hence the
    // Release after the check.
    ASSERT_EQ(level->GetContainer(&container), D3D_OK);
    EXPECT_EQ(container, static_cast<IDirect3DBaseTexture9*>(tex));
    container->Release();

    // Copy the texture level onto the back buffer at (10, 20) and read it back.
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    // The destination is 8x4, the same as the level, so TEXF_NONE copies texel for texel.
    // Back-buffer pixel (17, 23) is texel (7, 3) moved by (10, 20).
    RECT dst{10, 20, 18, 24};
    ASSERT_EQ(device->StretchRect(level, nullptr, back, &dst, D3DTEXF_NONE), D3D_OK);
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(64, 48, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
    // Default-pool and render-target contents are read by copying them into the system-memory
    // surface, which can be locked.
    ASSERT_EQ(device->GetRenderTargetData(back, copy), D3D_OK);
    ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t v;
    std::memcpy(&v, static_cast<uint8_t*>(lr.pBits) + 23 * lr.Pitch + 17 * 4, 4);
    EXPECT_EQ(v & 0xFFFFFF, (3u * 40) << 16 | 7u * 30);
    copy->UnlockRect();
    copy->Release();

    // A colour fill on a default-pool plain surface reads back through a lock.
    IDirect3DSurface9* plain = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 4, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &plain, nullptr), D3D_OK);
    // The fill rectangle (1, 2)-(2, 3) covers one pixel, at x 1 and y 2. In 2-byte R5G6B5 that
    // pixel sits at 2 * Pitch + 2.
    RECT one{1, 2, 2, 3};
    ASSERT_EQ(device->ColorFill(plain, &one, D3DCOLOR_XRGB(0, 255, 0)), D3D_OK);
    ASSERT_EQ(plain->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint16_t px;
    std::memcpy(&px, static_cast<uint8_t*>(lr.pBits) + 2 * lr.Pitch + 2, 2);
    // Green 255 scales to the 6-bit maximum 63, and 63 << 5 is 0x07E0. Red and blue stay zero.
    EXPECT_EQ(px, 0x07E0);
    plain->UnlockRect();
    plain->Release();

    // Default-pool textures without the dynamic usage cannot be locked.
    IDirect3DTexture9* fixed = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &fixed, nullptr), D3D_OK);
    EXPECT_EQ(fixed->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    fixed->Release();

    level->Release();
    back->Release();
    tex->Release();
}

// Checks that a new device reports Direct3D's default states and records what is set.
TEST_F(D3D9Test, StatesAreRecordedWithDirect3DDefaults) {
    Create(Params());
    DWORD v = 0;
    ASSERT_EQ(device->GetRenderState(D3DRS_ZENABLE, &v), D3D_OK);
    EXPECT_EQ(v, D3DZB_TRUE);
    ASSERT_EQ(device->GetRenderState(D3DRS_CULLMODE, &v), D3D_OK);
    EXPECT_EQ(v, D3DCULL_CCW);
    ASSERT_EQ(device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1), D3D_OK);
    device->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
    EXPECT_EQ(v, 1u);
    ASSERT_EQ(device->GetTextureStageState(1, D3DTSS_COLOROP, &v), D3D_OK);
    EXPECT_EQ(v, D3DTOP_DISABLE);
    ASSERT_EQ(device->GetSamplerState(3, D3DSAMP_ADDRESSU, &v), D3D_OK);
    EXPECT_EQ(v, D3DTADDRESS_WRAP);
    // Render state 999 is out of range, and sampler 16 is one past samplers 0..15; both are
    // refused.
    EXPECT_EQ(device->SetRenderState(999, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetSamplerState(16, D3DSAMP_MINFILTER, 1), D3DERR_INVALIDCALL);

    // A texture that goes away is unbound.
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    device->SetTexture(2, tex);
    // The texture is released while still bound to stage 2. The TearDown live-count check also
    // requires that binding does not keep the texture alive.
    tex->Release();
    // Preset to non-null so the test can see GetTexture write null for the stage whose texture
    // went away.
    IDirect3DBaseTexture9* bound = reinterpret_cast<IDirect3DBaseTexture9*>(1);
    ASSERT_EQ(device->GetTexture(2, &bound), D3D_OK);
    EXPECT_EQ(bound, nullptr);
}

TEST_F(D3D9Test, ShaderProfileFollowsTheCaps) {
    Create(Params());
    EXPECT_STREQ(D3DXGetPixelShaderProfile(device), "ps_3_0");
    // A 256x256 single-level G16R16 managed texture is accepted as asked, with the size, level
    // count and format all unchanged.
    UINT w = 256, h = 256, levels = 1;
    D3DFORMAT f = D3DFMT_G16R16;
    ASSERT_EQ(D3DXCheckTextureRequirements(device, &w, &h, &levels, 0, &f, D3DPOOL_MANAGED), D3D_OK);
    EXPECT_EQ(f, D3DFMT_G16R16);
    // Without G16R16 the nearest usable format is taken.
    g_D3D9Seam.checkDeviceFormat = [](UINT, D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT format) {
        return format == D3DFMT_G16R16 || format == D3DFMT_A2B10G10R10 ? D3DERR_NOTAVAILABLE : D3D_OK;
    };
    ASSERT_EQ(D3DXCheckTextureRequirements(device, &w, &h, &levels, 0, &f, D3DPOOL_MANAGED), D3D_OK);
    EXPECT_EQ(f, D3DFMT_A2R10G10B10);
}

// The capabilities of a seamed adapter: the vertex-shader version follows the
// way vertices are processed; lights and the software switch are recorded.
TEST_F(D3D9Test, VertexProcessingDecidesTheVertexShaderVersion) {
    // The IDirect3D9 from SetUp is released first, and a new one is made only after the adapter is
    // added. It is this new object that reports the seamed adapter's caps.
    ASSERT_EQ(d3d->Release(), 0u);
    g_D3D9Seam.adaptersSeamed = true;
    D3D9SeamAdapter a;
    // The caps start from the defaults and then change: hardware vertex shaders 1.0, software ones
    // 2.0 and 16 lights. The desktop matches the window at 64x48.
    a.caps = D3D9_DefaultCaps();
    a.caps.VertexShaderVersion = D3DVS_VERSION(1, 0);
    a.caps.MaxActiveLights = 16;
    a.softwareVertexShaderVersion = D3DVS_VERSION(2, 0);
    a.desktop = {64, 48, 60, D3DFMT_X8R8G8B8};
    g_D3D9Seam.adapters.push_back(a);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DCAPS9 caps{};
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.Caps2 & D3DCAPS2_FULLSCREENGAMMA, static_cast<DWORD>(D3DCAPS2_FULLSCREENGAMMA));
    EXPECT_EQ(caps.MaxActiveLights, 16u);

    // Each row is one behaviour flag. A hardware device reports 1.0 and refuses the switch. A
    // mixed device accepts it and reports 2.0 until it is switched back. A software device reports
    // 2.0 throughout and refuses the switch.
    struct Case {
        DWORD behaviour;
        HRESULT switchResult;  // SetSoftwareVertexProcessing(TRUE)
        DWORD before, after;   // vertex-shader versions before and after the switch
    } cases[] = {
        {D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DERR_INVALIDCALL, D3DVS_VERSION(1, 0), D3DVS_VERSION(1, 0)},
        {D3DCREATE_MIXED_VERTEXPROCESSING, D3D_OK, D3DVS_VERSION(1, 0), D3DVS_VERSION(2, 0)},
        {D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3DERR_INVALIDCALL, D3DVS_VERSION(2, 0), D3DVS_VERSION(2, 0)},
    };
    for (const Case& c : cases) {
        D3DPRESENT_PARAMETERS pp = Params();
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, c.behaviour, &pp, &device), D3D_OK);
        ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
        EXPECT_EQ(caps.VertexShaderVersion, c.before) << c.behaviour;
        EXPECT_EQ(device->SetSoftwareVertexProcessing(1), c.switchResult) << c.behaviour;
        ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
        EXPECT_EQ(caps.VertexShaderVersion, c.after) << c.behaviour;
        // Switching back must restore the version reported before the switch.
        device->SetSoftwareVertexProcessing(0);
        ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
        EXPECT_EQ(caps.VertexShaderVersion, c.before) << c.behaviour;

        BOOL on = 1;
        // A light index that was never set answers INVALIDCALL. After LightEnable it is known and
        // reports the value set.
        EXPECT_EQ(device->GetLightEnable(3, &on), D3DERR_INVALIDCALL);  // never set
        ASSERT_EQ(device->LightEnable(3, 0), D3D_OK);
        ASSERT_EQ(device->GetLightEnable(3, &on), D3D_OK);
        EXPECT_EQ(on, 0);
        EXPECT_EQ(device->Release(), 0u);
        // Nulled after each round's release, so the next CreateDevice and TearDown do not touch a
        // freed device.
        device = nullptr;
    }
}

// ---------------------------------------------------------------- drawing

// Draws into an A8R8G8B8 render target of the window's size and reads it back.
class D3D9DrawTest : public D3D9Test {
protected:
    // Every drawing test renders into an offscreen 64x48 A8R8G8B8 target bound as render target 0.
    // Pixel reads this target. With lighting and Z off, a pre-transformed colour lands exactly as
    // given.
    void SetUp() override {
        D3D9Test::SetUp();
        Create(Params());
        ASSERT_EQ(device->CreateRenderTarget(64, 48, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &target, nullptr),
                  D3D_OK);
        ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
        // Stage 0 passes the diffuse colour, as the fade rectangle sets it.
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        device->SetRenderState(D3DRS_LIGHTING, 0);
        device->SetRenderState(D3DRS_ZENABLE, 0);
    }
    // The target goes before the base TearDown, so the live-resource count can reach zero. Tests
    // that release it themselves set it null first.
    void TearDown() override {
        if (target) {
            EXPECT_EQ(target->Release(), 0u);
        }
        D3D9Test::TearDown();
    }

    // The layout must follow kScreenFVF's order: four floats of transformed position, the diffuse
    // colour, then one 2D coordinate set, 28 bytes in all.
    struct ScreenVertex {
        float x, y, z, rhw;
        D3DCOLOR colour;
        float u, v;
    };
    static constexpr DWORD kScreenFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

    // A pre-transformed rectangle in one colour, as a strip.
    HRESULT Rect(float x0, float y0, float x1, float y1, D3DCOLOR colour) {
        // The strip order is top-left, top-right, bottom-left, bottom-right, which gives two
        // triangles covering the rectangle. z 0.5 and rhw 1 keep the quad mid-depth, and u and v
        // run from 0 to 1 across it.
        ScreenVertex v[4] = {{x0, y0, 0.5f, 1.0f, colour, 0.0f, 0.0f},
                             {x1, y0, 0.5f, 1.0f, colour, 1.0f, 0.0f},
                             {x0, y1, 0.5f, 1.0f, colour, 0.0f, 1.0f},
                             {x1, y1, 0.5f, 1.0f, colour, 1.0f, 1.0f}};
        device->SetFVF(kScreenFVF);
        // Two primitives, since a strip of 4 vertices makes 2 triangles.
        return device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex));
    }

    // Reads the render target, not the window, through a system-memory copy made by
    // GetRenderTargetData. The result is the full 0xAARRGGBB word, alpha included.
    uint32_t Pixel(int x, int y) {
        IDirect3DSurface9* copy = nullptr;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(64, 48, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr),
                  D3D_OK);
        EXPECT_EQ(device->GetRenderTargetData(target, copy), D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        uint32_t v;
        std::memcpy(&v, static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, 4);
        copy->UnlockRect();
        copy->Release();
        return v;
    }

    // Owned by the fixture: created in SetUp and released in TearDown unless a test has already
    // released it and set it null.
    IDirect3DSurface9* target = nullptr;
};

// Each channel within the tolerance.
::testing::AssertionResult Near(uint32_t got, uint32_t want, int tolerance = 2) {
    // All four bytes are compared, alpha included. Callers mask with 0xFFFFFF when alpha does not
    // matter. With tolerance 1, 0x7F7F7F against 0x808080 passes.
    for (int shift = 0; shift < 32; shift += 8) {
        int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
        if (std::abs(a - b) > tolerance)
            return ::testing::AssertionFailure() << std::hex << got << " is not near " << want;
    }
    return ::testing::AssertionSuccess();
}

// The blend of one channel by Direct3D's rules (a small oracle for the table).
float Factor(DWORD f, int channel, const float* s, const float* d, const float* k) {
    // s, d and k hold red, green, blue and alpha as 0..1 floats, indexed by channel. Every factor
    // not listed falls to the default branch, 1 minus the blend factor, so the table may only use
    // the factors listed here and INVBLENDFACTOR.
    switch (f) {
        case D3DBLEND_ZERO: return 0.0f;
        case D3DBLEND_ONE: return 1.0f;
        case D3DBLEND_SRCCOLOR: return s[channel];
        case D3DBLEND_INVSRCCOLOR: return 1.0f - s[channel];
        case D3DBLEND_SRCALPHA: return s[3];
        case D3DBLEND_INVSRCALPHA: return 1.0f - s[3];
        case D3DBLEND_DESTALPHA: return d[3];
        case D3DBLEND_INVDESTALPHA: return 1.0f - d[3];
        case D3DBLEND_DESTCOLOR: return d[channel];
        case D3DBLEND_INVDESTCOLOR: return 1.0f - d[channel];
        // SRCALPHASAT gives min(source alpha, 1 - destination alpha) for colour channels and 1 for
        // alpha.
        case D3DBLEND_SRCALPHASAT: return channel == 3 ? 1.0f : std::min(s[3], 1.0f - d[3]);
        case D3DBLEND_BLENDFACTOR: return k[channel];
        default: return 1.0f - k[channel];
    }
}

TEST_F(D3D9DrawTest, BlendFactorPairsOverAKnownColour) {
    // Take the SRCALPHA / INVSRCALPHA row: source alpha is 64/255, about 0.251. Red is then 1.0 *
    // 0.251 + 0.251 * 0.749, about 0.439, which rounds to 112 (0x70).
    const D3DCOLOR dst = D3DCOLOR_ARGB(0x80, 0x40, 0x80, 0xC0), src = D3DCOLOR_ARGB(0x40, 0xFF, 0x80, 0x00);
    const D3DCOLOR factor = D3DCOLOR_ARGB(0x80, 0x20, 0x80, 0xFF);
    struct {
        DWORD src, dst, op;
        DWORD srcAlpha, dstAlpha, opAlpha;  // srcAlpha 0: no separate alpha
    } cases[] = {
        {D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0, 0, 0},
        {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0, 0, 0},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 0, 0, 0},
        {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0, 0, 0},
        {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, 0, 0, 0},
        {D3DBLEND_INVDESTALPHA, D3DBLEND_DESTALPHA, D3DBLENDOP_ADD, 0, 0, 0},
        {D3DBLEND_INVSRCCOLOR, D3DBLEND_INVDESTCOLOR, D3DBLENDOP_ADD, 0, 0, 0},
        {D3DBLEND_BLENDFACTOR, D3DBLEND_INVBLENDFACTOR, D3DBLENDOP_ADD, 0, 0, 0},
        {D3DBLEND_SRCALPHASAT, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0, 0, 0},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 0, 0, 0},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_SUBTRACT, 0, 0, 0},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX, 0, 0, 0},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN, 0, 0, 0},
        {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
        {D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLENDOP_ADD},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
    };
    // Splits a D3DCOLOR into channel order red, green, blue, alpha, the order Factor indexes. The
    // shift computed later puts channel 0 at 16, 1 at 8, 2 at 0 and alpha at 24.
    auto split = [](D3DCOLOR c, float* out) {
        out[0] = ((c >> 16) & 0xFF) / 255.0f;
        out[1] = ((c >> 8) & 0xFF) / 255.0f;
        out[2] = (c & 0xFF) / 255.0f;
        out[3] = (c >> 24) / 255.0f;
    };
    float s[4], d[4], k[4];
    split(src, s);
    split(dst, d);
    split(factor, k);
    // The blend factor is set once. Every row reads the same constant when it uses BLENDFACTOR or
    // INVBLENDFACTOR.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device->SetRenderState(D3DRS_BLENDFACTOR, factor);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.src << "," << c.dst << " op " << c.op << " alpha " << c.srcAlpha);
        device->SetRenderState(D3DRS_SRCBLEND, c.src);
        device->SetRenderState(D3DRS_DESTBLEND, c.dst);
        device->SetRenderState(D3DRS_BLENDOP, c.op);
        // Zero is not a valid blend factor, so srcAlpha 0 in the table means the separate alpha
        // blend stays off.
        device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, c.srcAlpha != 0);
        device->SetRenderState(D3DRS_SRCBLENDALPHA, c.srcAlpha);
        device->SetRenderState(D3DRS_DESTBLENDALPHA, c.dstAlpha);
        device->SetRenderState(D3DRS_BLENDOPALPHA, c.opAlpha);
        // Each row starts from the same destination colour, so rows do not build on each other's
        // results.
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, dst, 1.0f, 0), D3D_OK);
        ASSERT_EQ(Rect(0, 0, 64, 48, src), D3D_OK);
        uint32_t want = 0;
        for (int ch = 0; ch < 4; ++ch) {
            // Only the alpha channel switches to the separate triple, and only when the row
            // enables it.
            bool alpha = ch == 3 && c.srcAlpha;
            DWORD fs = alpha ? c.srcAlpha : c.src, fd = alpha ? c.dstAlpha : c.dst, op = alpha ? c.opAlpha : c.op;
            float a = s[ch] * Factor(fs, ch, s, d, k), b = d[ch] * Factor(fd, ch, s, d, k);
            // MIN and MAX ignore both factors and compare the raw colours. SUBTRACT and
            // REVSUBTRACT can go below zero, which the clamp turns into 0. For example, ONE/ONE
            // REVSUBTRACT on red gives 0.251 - 1.0, which becomes 0.
            float v = op == D3DBLENDOP_ADD           ? a + b
                      : op == D3DBLENDOP_SUBTRACT    ? a - b
                      : op == D3DBLENDOP_REVSUBTRACT ? b - a
                      : op == D3DBLENDOP_MIN         ? std::min(s[ch], d[ch])
                                                     : std::max(s[ch], d[ch]);
            // The value is clamped to 0..1 before scaling, so ADD with ONE/ONE saturates at 255 as
            // the target format does.
            auto byte = static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
            int shift = ch == 3 ? 24 : 16 - 8 * ch;
            want |= byte << shift;
        }
        // (20, 20) lies well inside the full-window rectangle, away from any edge where the two
        // triangles meet.
        EXPECT_TRUE(Near(Pixel(20, 20), want));
    }
}

TEST_F(D3D9DrawTest, CullingFollowsDirect3DsWinding) {
    // (10,10) (50,10) (10,40) runs clockwise on the screen; the reverse order does not.
    ScreenVertex cw[3] = {
        {10, 10, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {50, 10, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {10, 40, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
    // Swapping the last two vertices reverses the winding of the same triangle.
    ScreenVertex ccw[3] = {cw[0], cw[2], cw[1]};
    struct {
        ScreenVertex* triangle;
        DWORD cull;
        bool drawn;
    } cases[] = {
        {cw, D3DCULL_CCW, true},   {cw, D3DCULL_CW, false}, {cw, D3DCULL_NONE, true},
        {ccw, D3DCULL_CCW, false}, {ccw, D3DCULL_CW, true}, {ccw, D3DCULL_NONE, true},
    };
    device->SetFVF(kScreenFVF);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.triangle == cw ? "clockwise" : "counter-clockwise") << " cull " << c.cull);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0);
        device->SetRenderState(D3DRS_CULLMODE, c.cull);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, c.triangle, sizeof(ScreenVertex)), D3D_OK);
        // (15, 15) lies inside the triangle. It shows white if the triangle was drawn, and the
        // blue clear colour if it was culled.
        EXPECT_EQ(Pixel(15, 15) & 0xFFFFFF, c.drawn ? 0xFFFFFFu : 0x0000FFu);
    }
}

TEST_F(D3D9DrawTest, AlphaTestAgainstTheReference) {
    // Texel alpha 89 on the left, 90 on the right; the test keeps alpha >= 90.
    IDirect3DTexture9* tex = nullptr;
    // A 2x1 texture stretched over the 64-pixel width: u below 0.5 samples texel 0 and u above it
    // samples texel 1. x 10 gives about 0.16 and x 50 about 0.79.
    ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    uint32_t texels[2] = {D3DCOLOR_ARGB(89, 255, 0, 0), D3DCOLOR_ARGB(90, 0, 255, 0)};
    std::memcpy(lr.pBits, texels, 8);
    tex->UnlockRect(0);
    device->SetTexture(0, tex);
    // Stage 0 now takes both colour and alpha from the texture, so the alpha test sees each
    // texel's own alpha.
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    device->SetRenderState(D3DRS_ALPHAREF, 90);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0);
    ASSERT_EQ(Rect(0, 0, 64, 48, 0xFFFFFFFF), D3D_OK);
    EXPECT_EQ(Pixel(10, 20) & 0xFFFFFF, 0x0000FFu);  // 89 fails the test
    // Without blending, the written pixel carries the texel's alpha, 90, as well as its colour.
    EXPECT_EQ(Pixel(50, 20), D3DCOLOR_ARGB(90, 0, 255, 0));
    // A reference of 89 lets both through.
    device->SetRenderState(D3DRS_ALPHAREF, 89);
    // Drawn over the earlier picture. The left half now passes as well, since 89 >= 89.
    ASSERT_EQ(Rect(0, 0, 64, 48, 0xFFFFFFFF), D3D_OK);
    EXPECT_EQ(Pixel(10, 20), D3DCOLOR_ARGB(89, 255, 0, 0));
    device->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(D3D9DrawTest, ColourWriteMaskSevenKeepsTheTargetsAlpha) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(0x40, 0, 0, 0), 1.0f, 0);
    // The mask bits are red 1, green 2, blue 4 and alpha 8. Seven writes the colour channels and
    // leaves the target's 0x40 alpha in place.
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
    ASSERT_EQ(Rect(0, 0, 64, 48, D3DCOLOR_ARGB(0xFF, 0x10, 0x20, 0x30)), D3D_OK);
    EXPECT_EQ(Pixel(30, 30), D3DCOLOR_ARGB(0x40, 0x10, 0x20, 0x30));
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    ASSERT_EQ(Rect(0, 0, 64, 48, D3DCOLOR_ARGB(0xFF, 0x10, 0x20, 0x30)), D3D_OK);
    EXPECT_EQ(Pixel(30, 30), D3DCOLOR_ARGB(0xFF, 0x10, 0x20, 0x30));
}

TEST_F(D3D9DrawTest, FadeRectangleDrawsHalfTransparentBlack) {
    // The fade rectangle's set-up: no shaders, stage 0 selecting the diffuse
    // colour, stage 1 off, pre-transformed vertices with a colour.
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_ZENABLE, 0);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(255, 255, 255), 1.0f, 0);
    // 0x80000000 is black at alpha 128. Over white this gives 255 * (1 - 128/255) = 127, which is
    // 0x7F. The rectangle covers only x below 32, so (50, 10) keeps the white clear.
    ASSERT_EQ(Rect(0, 0, 32, 48, 0x80000000), D3D_OK);
    EXPECT_TRUE(Near(Pixel(10, 10) & 0xFFFFFF, 0x7F7F7F, 1));
    EXPECT_EQ(Pixel(50, 10) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(D3D9DrawTest, DepthTestAndWrite) {
    auto at = [&](float z, D3DCOLOR colour) {
        ScreenVertex v[4] = {{0, 0, z, 1, colour, 0, 0},
                             {64, 0, z, 1, colour, 0, 0},
                             {0, 48, z, 1, colour, 0, 0},
                             {64, 48, z, 1, colour, 0, 0}};
        device->SetFVF(kScreenFVF);
        return device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex));
    };
    device->SetRenderState(D3DRS_ZENABLE, 1);
    // Z is cleared to 1.0, so red at 0.25 passes the default less-or-equal test and writes 0.25.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    ASSERT_EQ(at(0.25f, D3DCOLOR_XRGB(255, 0, 0)), D3D_OK);
    ASSERT_EQ(at(0.75f, D3DCOLOR_XRGB(0, 255, 0)), D3D_OK);  // behind: hidden
    EXPECT_EQ(Pixel(5, 5) & 0xFFFFFF, 0xFF0000u);
    // With GREATER and depth writes off, green at 0.75 passes over 0.25 but leaves the buffer at
    // 0.25. That is why blue at 0.5 also passes.
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
    device->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    ASSERT_EQ(at(0.75f, D3DCOLOR_XRGB(0, 255, 0)), D3D_OK);
    ASSERT_EQ(at(0.5f, D3DCOLOR_XRGB(0, 0, 255)), D3D_OK);  // the depth is still 0.25
    EXPECT_EQ(Pixel(5, 5) & 0xFFFFFF, 0x0000FFu);
}

// The depth test follows the depth surface: a draw without one turns the test
// off, and setting the surface back turns it on again, though no Z state
// changed in between.
TEST_F(D3D9DrawTest, DepthTestComesBackWithTheDepthSurface) {
    auto at = [&](float z, D3DCOLOR colour) {
        ScreenVertex v[4] = {{0, 0, z, 1, colour, 0, 0},
                             {64, 0, z, 1, colour, 0, 0},
                             {0, 48, z, 1, colour, 0, 0},
                             {64, 48, z, 1, colour, 0, 0}};
        device->SetFVF(kScreenFVF);
        return device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex));
    };
    device->SetRenderState(D3DRS_ZENABLE, 1);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    ASSERT_EQ(at(0.25f, D3DCOLOR_XRGB(255, 0, 0)), D3D_OK);
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device->GetDepthStencilSurface(&depth), D3D_OK);
    // Removing the depth surface must switch the depth test off for the draws that follow, while
    // ZENABLE stays 1.
    ASSERT_EQ(device->SetDepthStencilSurface(nullptr), D3D_OK);
    // Only colour is cleared. Without a depth surface there is no Z to clear, and the old buffer
    // keeps 0.25.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    ASSERT_EQ(at(0.75f, D3DCOLOR_XRGB(0, 0, 255)), D3D_OK);  // no depth buffer: drawn
    EXPECT_EQ(Pixel(5, 5) & 0xFFFFFF, 0x0000FFu);
    // Setting the old surface back brings the test back. Its 0.25 hides green at 0.75, so the blue
    // from before stays.
    ASSERT_EQ(device->SetDepthStencilSurface(depth), D3D_OK);
    depth->Release();
    ASSERT_EQ(at(0.75f, D3DCOLOR_XRGB(0, 255, 0)), D3D_OK);  // behind the 0.25 in the buffer: hidden
    EXPECT_EQ(Pixel(5, 5) & 0xFFFFFF, 0x0000FFu);
}

// Every capability the caps claim, drawn: render targets, stencil, points,
// flag-word vertices with a specular colour and eight coordinate sets, and
// eight texture stages.
TEST_F(D3D9DrawTest, CapsClaimOnlyWhatTheDeviceDraws) {
    D3DCAPS9 caps{};
    ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
    // Render targets: as many as claimed are taken, the next index is refused.
    ASSERT_GE(caps.NumSimultaneousRTs, 1u);
    // Every index below the claimed count takes the target, and the next index must be refused.
    // The claimed count and the device therefore agree.
    for (DWORD i = 0; i < caps.NumSimultaneousRTs; ++i) EXPECT_EQ(device->SetRenderTarget(i, target), D3D_OK);
    EXPECT_EQ(device->SetRenderTarget(caps.NumSimultaneousRTs, target), D3DERR_INVALIDCALL);
    // Neither clip planes nor two-sided stencil are drawn, so none is claimed.
    EXPECT_EQ(caps.MaxUserClipPlanes, 0u);
    EXPECT_EQ(caps.StencilCaps & D3DSTENCILCAPS_TWOSIDED, 0u);
    // Points are as big as claimed: one pixel.
    EXPECT_EQ(caps.MaxPointSize, 1.0f);
    // Only pixels that are set count as lit: a 5x5 window around (20, 20) must hold exactly one of
    // them, matching the claimed point size of 1.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ScreenVertex point = {20, 20, 0.5f, 1, 0xFFFFFFFF, 0, 0};
    device->SetFVF(kScreenFVF);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof point), D3D_OK);
    int lit = 0;
    for (int y = 18; y < 23; ++y)
        for (int x = 18; x < 23; ++x) lit += (Pixel(x, y) & 0xFFFFFF) != 0;
    EXPECT_EQ(lit, 1);

    // One 1 x 1 texture per stage, each a small colour of its own.
    ASSERT_EQ(caps.MaxTextureBlendStages, 8u);
    ASSERT_EQ(caps.MaxSimultaneousTextures, 8u);
    ASSERT_NE(caps.TextureOpCaps & D3DTEXOPCAPS_ADD, 0u);
    // The low 16 bits of FVFCaps are the number of coordinate sets a flexible vertex may carry.
    // The vertex below uses all 8.
    ASSERT_EQ(caps.FVFCaps & 0xFFFF, 8u);
    std::vector<IDirect3DTexture9*> textures;
    for (DWORD i = 0; i < caps.MaxSimultaneousTextures; ++i) {
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        // Texel 0 is the stage's colour; texel 1 is black.
        uint32_t texels[2] = {D3DCOLOR_ARGB(255, 16, 8 * (i % 2), 4), 0xFF000000u};
        std::memcpy(lr.pBits, texels, sizeof texels);
        t->UnlockRect(0);
        textures.push_back(t);
        device->SetTexture(i, t);
        device->SetSamplerState(i, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        // Stage 0 selects its texel and every later stage adds its own to the running colour.
        // Alpha comes from the diffuse colour throughout.
        device->SetTextureStageState(i, D3DTSS_COLOROP, i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_ADD);
        device->SetTextureStageState(i, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(i, D3DTSS_COLORARG2, D3DTA_CURRENT);
        device->SetTextureStageState(i, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(i, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        // Stage i reads coordinate set i, so a wrong offset for any set of unusual size lands on
        // the wrong texel.
        device->SetTextureStageState(i, D3DTSS_TEXCOORDINDEX, i);
    }
    // Flag-word vertices with a specular colour and eight coordinate sets of
    // every size: set i reads texel 0 (u 0.25) for every stage but the last,
    // whose set of one float reads the black texel (u 0.75).
    const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | (8 << D3DFVF_TEXCOUNT_SHIFT) |
                      D3DFVF_TEXCOORDSIZE3(1) | D3DFVF_TEXCOORDSIZE4(2) | D3DFVF_TEXCOORDSIZE1(7);
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR diffuse, specular;
        float t0[2], t1[3], t2[4], t3[2], t4[2], t5[2], t6[2], t7[1];
    };
    auto quad = [&](std::array<Vertex, 4>* v) {
        const float corners[4][2] = {{0, 0}, {64, 0}, {0, 48}, {64, 48}};
        for (int k = 0; k < 4; ++k) {
            Vertex& q = (*v)[static_cast<size_t>(k)];
            // The extra components (9.0) in sets 1 and 2 are never sampled. They only lengthen the
            // sets, so every later offset depends on reading those sizes correctly. The specular
            // colour is (0, 0, 200).
            q = {corners[k][0],
                 corners[k][1],
                 0.5f,
                 1.0f,
                 0xFFFFFFFF,
                 D3DCOLOR_XRGB(0, 0, 200),
                 {0.25f, 0.5f},
                 {0.25f, 0.5f, 9.0f},
                 {0.25f, 0.5f, 9.0f, 9.0f},
                 {0.25f, 0.5f},
                 {0.25f, 0.5f},
                 {0.25f, 0.5f},
                 {0.25f, 0.5f},
                 {0.75f}};
        }
    };
    std::array<Vertex, 4> v{};
    quad(&v);
    device->SetFVF(fvf);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v.data(), sizeof(Vertex)), D3D_OK);
    // Seven stages add 16, 8 (every other one) and 4; the last adds black.
    EXPECT_TRUE(Near(Pixel(30, 20) & 0xFFFFFF, D3DCOLOR_XRGB(7 * 16, 3 * 8, 7 * 4) & 0xFFFFFF, 1));
    // The stages stop at the first disabled one.
    device->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v.data(), sizeof(Vertex)), D3D_OK);
    // With stage 2 disabled only stages 0 and 1 run: red 32, green 8 (stage 1) and blue 8.
    EXPECT_TRUE(Near(Pixel(30, 20) & 0xFFFFFF, D3DCOLOR_XRGB(32, 8, 8) & 0xFFFFFF, 1));
    // The specular colour is read where it lies: after the diffuse one.
    device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_SPECULAR);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v.data(), sizeof(Vertex)), D3D_OK);
    // Stage 1 now adds the specular (0, 0, 200) instead of its texel. Stage 0's (16, 0, 4) becomes
    // (16, 0, 204), which only works if specular is read from just after the diffuse colour.
    EXPECT_TRUE(Near(Pixel(30, 20) & 0xFFFFFF, D3DCOLOR_XRGB(16, 0, 204) & 0xFFFFFF, 1));
    for (DWORD i = 0; i < textures.size(); ++i) {
        device->SetTexture(i, nullptr);
        textures[i]->Release();
    }
}

// The device keeps GL bindings from draw to draw; an object released and a
// new one made in its place (the same GL name, the same address) is never
// taken for the old one.
TEST_F(D3D9DrawTest, NewObjectsInReleasedPlacesAreBoundAfresh) {
    auto texture = [&](D3DCOLOR colour) {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        std::memcpy(lr.pBits, &colour, 4);
        t->UnlockRect(0);
        return t;
    };
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    // Each round makes a new texture and releases it after the draw. A new texture can reuse the
    // old one's name and address, and each round's own colour must still appear.
    for (D3DCOLOR colour : {D3DCOLOR_XRGB(255, 0, 0), D3DCOLOR_XRGB(0, 255, 0), D3DCOLOR_XRGB(0, 0, 255)}) {
        IDirect3DTexture9* t = texture(colour);
        device->SetTexture(0, t);
        ASSERT_EQ(Rect(0, 0, 64, 48, 0xFFFFFFFF), D3D_OK);
        EXPECT_EQ(Pixel(30, 20) & 0xFFFFFF, colour & 0xFFFFFF);
        t->Release();  // unbinds it from the device too
    }
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);

    // Vertex buffers: each quad in a buffer of its own, released after its draw.
    device->SetFVF(kScreenFVF);
    for (D3DCOLOR colour : {D3DCOLOR_XRGB(255, 0, 0), D3DCOLOR_XRGB(0, 255, 0), D3DCOLOR_XRGB(0, 0, 255)}) {
        IDirect3DVertexBuffer9* vb = nullptr;
        ASSERT_EQ(device->CreateVertexBuffer(4 * sizeof(ScreenVertex), 0, kScreenFVF, D3DPOOL_MANAGED, &vb, nullptr),
                  D3D_OK);
        void* p = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
        ScreenVertex v[4] = {{0, 0, 0.5f, 1, colour, 0, 0},
                             {64, 0, 0.5f, 1, colour, 0, 0},
                             {0, 48, 0.5f, 1, colour, 0, 0},
                             {64, 48, 0.5f, 1, colour, 0, 0}};
        std::memcpy(p, v, sizeof v);
        vb->Unlock();
        device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
        // Drawn from stream 0 with no user pointer, so the buffer bound by SetStreamSource in this
        // round is the one read.
        ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        EXPECT_EQ(Pixel(30, 20) & 0xFFFFFF, colour & 0xFFFFFF);
        vb->Release();
    }

    // Programs: the alpha test of the prelude reaches a new program made in
    // the place of a released one.
    device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    // NEVER fails every fragment. A program that did not take the prelude's alpha test would leave
    // white instead of the black clear.
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_NEVER);
    for (int round = 0; round < 3; ++round) {
        IDirect3DVertexShader9* vs = nullptr;
        IDirect3DPixelShader9* ps = nullptr;
        std::string errors;
        // The vertex shader maps xy from 0..1 to -1..1. The triangle (0,0), (2,0), (0,2) becomes
        // (-1,-1), (3,-1), (-1,3), which covers the whole target.
        ASSERT_EQ(D3D9_CreateProgram(device,
                                     "layout(location = 0) in vec4 a_Position;\n"
                                     "void main() { gl_Position = d3d_ClipToGL(vec4(a_Position.xy * 2.0 - 1.0, 0.5, "
                                     "1.0)); }\n",
                                     "out vec4 colour;\nvoid main() { d3d_AlphaTest(1.0); colour = vec4(1.0); }\n",
                                     nullptr, &vs, &ps, &errors),
                  D3D_OK)
            << errors;
        device->SetVertexShader(vs);
        device->SetPixelShader(ps);
        const float tri[] = {0, 0, 0, 2, 0, 0, 0, 2, 0};
        device->SetFVF(D3DFVF_XYZ);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        // The stride of 12 bytes is three floats, matching D3DFVF_XYZ.
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, 12), D3D_OK);
        EXPECT_EQ(Pixel(4, 4) & 0xFFFFFF, 0u) << "round " << round;  // every fragment fails the test
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        vs->Release();
    }
}

// A reset gives new back and depth buffers, maybe under the GL names of the
// old ones: the draws after it still reach them, depth test included.
TEST_F(D3D9DrawTest, DrawsAfterAResetReachTheNewBuffers) {
    // Reads pixel (30, 20) of the current back buffer. Each call fetches the back buffer again, so
    // after a reset it reads the new one.
    auto backPixel = [&]() {
        IDirect3DSurface9 *back = nullptr, *copy = nullptr;
        EXPECT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        EXPECT_EQ(device->CreateOffscreenPlainSurface(64, 48, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr),
                  D3D_OK);
        EXPECT_EQ(device->GetRenderTargetData(back, copy), D3D_OK);
        D3DLOCKED_RECT lr{};
        uint32_t v = 0;
        if (copy->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            std::memcpy(&v, static_cast<uint8_t*>(lr.pBits) + 20 * lr.Pitch + 30 * 4, 4);
            copy->UnlockRect();
        }
        copy->Release();
        back->Release();
        return v & 0xFFFFFF;
    };
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    // Draws go to the back buffer itself, so after each reset they must reach the newly made
    // buffer.
    ASSERT_EQ(device->SetRenderTarget(0, back), D3D_OK);
    back->Release();
    ASSERT_EQ(Rect(0, 0, 64, 48, D3DCOLOR_XRGB(255, 0, 0)), D3D_OK);
    EXPECT_EQ(backPixel(), 0xFF0000u);
    // The fixture's default-pool target would make Reset fail. It is released and nulled, which
    // also makes TearDown skip it.
    target->Release();
    target = nullptr;
    for (int round = 0; round < 2; ++round) {
        D3DPRESENT_PARAMETERS pp = Params();
        ASSERT_EQ(device->Reset(&pp), D3D_OK);
        // A reset puts states back to their defaults, as the index-buffer test shows. Lighting and
        // stage 0 are set again, while ZENABLE returns to on with the new depth buffer.
        device->SetRenderState(D3DRS_LIGHTING, 0);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        // Z is cleared to 0.5. Green at 0.75 fails the default less-or-equal test and leaves
        // black. The Rect at z 0.5 passes, since 0.5 <= 0.5, and paints blue.
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 0.5f, 0);
        ScreenVertex v[4] = {{0, 0, 0.75f, 1, 0xFF00FF00, 0, 0},
                             {64, 0, 0.75f, 1, 0xFF00FF00, 0, 0},
                             {0, 48, 0.75f, 1, 0xFF00FF00, 0, 0},
                             {64, 48, 0.75f, 1, 0xFF00FF00, 0, 0}};
        device->SetFVF(kScreenFVF);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), D3D_OK);
        EXPECT_EQ(backPixel(), 0u) << "round " << round;  // behind the cleared depth
        ASSERT_EQ(Rect(0, 0, 64, 48, D3DCOLOR_XRGB(0, 0, 255)), D3D_OK);
        EXPECT_EQ(backPixel(), 0x0000FFu) << "round " << round;
    }
}

TEST_F(D3D9DrawTest, StencilMasksLaterDraws) {
    // The first draw always passes and writes reference 1 into the stencil of the left half. The
    // second draws only where the stencil equals 1.
    device->SetRenderState(D3DRS_STENCILENABLE, 1);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    device->SetRenderState(D3DRS_STENCILREF, 1);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0, 1.0f, 0);
    ASSERT_EQ(Rect(0, 0, 32, 48, D3DCOLOR_XRGB(255, 0, 0)), D3D_OK);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    ASSERT_EQ(Rect(0, 0, 64, 48, D3DCOLOR_XRGB(0, 255, 0)), D3D_OK);
    EXPECT_EQ(Pixel(10, 10) & 0xFFFFFF, 0x00FF00u);
    // The right half kept stencil 0, so it keeps the black clear.
    EXPECT_EQ(Pixel(50, 10) & 0xFFFFFF, 0u);
}

TEST_F(D3D9DrawTest, SamplerStatesAddressAndFilter) {
    // Two texels, red and green; the rectangle runs u from 0 to 2.
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    uint32_t texels[2] = {0xFFFF0000u, 0xFF00FF00u};
    std::memcpy(lr.pBits, texels, 8);
    tex->UnlockRect(0);
    device->SetTexture(0, tex);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    struct {
        DWORD address, filter;
        int x;
        uint32_t want;
    } cases[] = {
        {D3DTADDRESS_WRAP, D3DTEXF_POINT, 40, 0xFF0000},    // u 1.25: the first texel again
        {D3DTADDRESS_CLAMP, D3DTEXF_POINT, 40, 0x00FF00},   // the last texel
        {D3DTADDRESS_MIRROR, D3DTEXF_POINT, 40, 0x00FF00},  // mirrored: the second texel first
        {D3DTADDRESS_BORDER, D3DTEXF_POINT, 40, 0x0000FF},  // the border colour
        {D3DTADDRESS_CLAMP, D3DTEXF_LINEAR, 16, 0x808000},  // u 0.5: halfway between the texels
    };
    // Blue with full alpha, so the BORDER row reads as 0x0000FF.
    device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFF0000FF);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "address " << c.address << " filter " << c.filter);
        device->SetSamplerState(0, D3DSAMP_ADDRESSU, c.address);
        device->SetSamplerState(0, D3DSAMP_MINFILTER, c.filter);
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, c.filter);
        // u runs 0..2 over 64 pixels, so u = x / 32 at a pixel centre. x 40 gives 1.25 and x 16
        // gives 0.5. With linear filtering, 0.5 lies between the two texel centres at 0.25 and
        // 0.75, giving an even mix of red and green.
        ScreenVertex v[4] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0.5f},
                             {64, 0, 0.5f, 1, 0xFFFFFFFF, 2, 0.5f},
                             {0, 48, 0.5f, 1, 0xFFFFFFFF, 0, 0.5f},
                             {64, 48, 0.5f, 1, 0xFFFFFFFF, 2, 0.5f}};
        device->SetFVF(kScreenFVF);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), D3D_OK);
        EXPECT_TRUE(Near(Pixel(c.x, 20) & 0xFFFFFF, c.want, 2));
    }
    device->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(D3D9DrawTest, PixelCentresLieOnWholeCoordinates) {
    // Direct3D 9 covers the pixels whose centres (whole numbers) lie inside:
    // 0.25 .. 3.25 holds the centres 1, 2 and 3.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ASSERT_EQ(Rect(0.25f, 0.25f, 3.25f, 3.25f, 0xFFFFFFFF), D3D_OK);
    for (int i = 0; i <= 4; ++i) {
        bool inside = i >= 1 && i <= 3;
        // Both the column and the row through the rectangle are probed at 0..4. Only 1, 2 and 3
        // may be lit on each.
        EXPECT_EQ(Pixel(i, 2) & 0xFFFFFF, inside ? 0xFFFFFFu : 0u) << "column " << i;
        EXPECT_EQ(Pixel(2, i) & 0xFFFFFF, inside ? 0xFFFFFFu : 0u) << "row " << i;
    }
}

TEST_F(D3D9DrawTest, DeclarationTypesReachTheProgramDecoded) {
    // One colour element of each type over a pre-transformed quad.
    struct {
        BYTE type;
        uint8_t bytes[16];
        uint32_t want;
    } cases[] = {
        {D3DDECLTYPE_D3DCOLOR, {0x00, 0x40, 0xFF, 0x80}, D3DCOLOR_ARGB(0x80, 0xFF, 0x40, 0x00)},
        {D3DDECLTYPE_UBYTE4N, {0x10, 0x20, 0x30, 0x40}, D3DCOLOR_ARGB(0x40, 0x10, 0x20, 0x30)},
        // 0.25, 0.5, 1.0, 0.75 as 16-bit floats.
        {D3DDECLTYPE_FLOAT16_4, {0x00, 0x34, 0x00, 0x38, 0x00, 0x3C, 0x00, 0x3A}, D3DCOLOR_ARGB(191, 64, 128, 255)},
        // 511, 255, 128 in the 10-bit fields, the 2-bit field 0: w reads 0.
        {D3DDECLTYPE_DEC3N, {0xFF, 0xFD, 0x03, 0x08}, D3DCOLOR_ARGB(0, 255, 127, 64)},
        {D3DDECLTYPE_USHORT4N, {0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF}, D3DCOLOR_ARGB(255, 255, 128, 0)},
    };
    // All four channels are written, so the decoded alpha is checked against the white clear.
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // A 32-byte stride: the transformed position fills bytes 0..15 and the colour element
        // starts at 16. Each type reads only as many of the 16 copied bytes as it needs.
        D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                        {0, 16, c.type, 0, D3DDECLUSAGE_COLOR, 0},
                                        D3DDECL_END()};
        IDirect3DVertexDeclaration9* decl = nullptr;
        ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
        // The D3DCOLOR case is swizzled (its bytes are taken as blue, green, red, alpha), while
        // UBYTE4N keeps its order. The want values show the difference.
        uint8_t vertices[4][32] = {};
        const float corners[4][2] = {{0, 0}, {64, 0}, {0, 48}, {64, 48}};
        for (int i = 0; i < 4; ++i) {
            float p[4] = {corners[i][0], corners[i][1], 0.5f, 1.0f};
            std::memcpy(vertices[i], p, 16);
            std::memcpy(vertices[i] + 16, c.bytes, 16);
        }
        device->SetVertexDeclaration(decl);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, 32), D3D_OK);
        EXPECT_TRUE(Near(Pixel(30, 20), c.want, 1));
        device->SetVertexDeclaration(nullptr);
        decl->Release();
    }
}

TEST_F(D3D9DrawTest, BuffersLockDescribeAndDraw) {
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(4 * sizeof(ScreenVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kScreenFVF,
                                         D3DPOOL_DEFAULT, &vb, nullptr),
              D3D_OK);
    D3DVERTEXBUFFER_DESC vd{};
    ASSERT_EQ(vb->GetDesc(&vd), D3D_OK);
    // A ScreenVertex is 28 bytes, so the buffer holds 112. The description must report the size,
    // pool, usage and FVF as they were created.
    EXPECT_EQ(vd.Size, 4 * sizeof(ScreenVertex));
    EXPECT_EQ(vd.Pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(vd.Usage, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
    EXPECT_EQ(vd.FVF, kScreenFVF);
    EXPECT_EQ(vd.Type, D3DRTYPE_VERTEXBUFFER);
    IDirect3DIndexBuffer9* ib = nullptr;
    // 6 * 4 bytes is six 32-bit indices: two triangles.
    ASSERT_EQ(device->CreateIndexBuffer(6 * 4, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    D3DINDEXBUFFER_DESC id{};
    ASSERT_EQ(ib->GetDesc(&id), D3D_OK);
    EXPECT_EQ(id.Format, D3DFMT_INDEX32);
    EXPECT_EQ(id.Size, 24u);
    IDirect3DIndexBuffer9* refused = nullptr;
    // Only index formats are taken. A failed creation leaves the out pointer null.
    EXPECT_EQ(device->CreateIndexBuffer(8, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &refused, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(refused, nullptr);

    auto fill = [&](D3DCOLOR colour, DWORD flags) {
        void* p = nullptr;
        EXPECT_EQ(vb->Lock(0, 0, &p, flags), D3D_OK);
        ScreenVertex v[4] = {{0, 0, 0.5f, 1, colour, 0, 0},
                             {64, 0, 0.5f, 1, colour, 0, 0},
                             {0, 48, 0.5f, 1, colour, 0, 0},
                             {64, 48, 0.5f, 1, colour, 0, 0}};
        std::memcpy(p, v, sizeof v);
        // A second lock while the first is held is refused. The buffer is only unlocked once.
        EXPECT_EQ(vb->Lock(0, 0, &p, 0), D3DERR_INVALIDCALL);  // already locked
        vb->Unlock();
    };
    void* p = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
    uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(p, indices, sizeof indices);
    ib->Unlock();
    // Offset 60 plus 100 bytes is 160, past the 112-byte buffer, so the lock is refused.
    EXPECT_EQ(vb->Lock(60, 100, &p, 0), D3DERR_INVALIDCALL);  // past the end

    device->SetFVF(kScreenFVF);
    device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    device->SetIndices(ib);
    fill(D3DCOLOR_XRGB(255, 0, 0), 0);
    // Four vertices starting at 0 and two triangles from index 0. The indices 0, 1, 2 and 2, 1, 3
    // cover the whole target.
    ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    EXPECT_EQ(Pixel(40, 30) & 0xFFFFFF, 0xFF0000u);
    // A discarding lock hands out fresh storage; the strip draws what was written.
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
    uint8_t zero[sizeof(ScreenVertex)] = {};
    // The first vertex's 28 bytes of the fresh storage read as zeros, not as the red quad written
    // before.
    EXPECT_EQ(std::memcmp(p, zero, sizeof zero), 0);
    vb->Unlock();
    fill(D3DCOLOR_XRGB(0, 255, 0), D3DLOCK_DISCARD);
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    EXPECT_EQ(Pixel(40, 30) & 0xFFFFFF, 0x00FF00u);
    // Draws that would read past the buffer are refused.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 1, 2), D3DERR_INVALIDCALL);
    // Five vertices from a buffer of four are refused, even though the indices stay within 0..3.
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 5, 0, 2), D3DERR_INVALIDCALL);
    // Start index 1 plus six indices needs seven, and the index buffer holds six.
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 1, 2), D3DERR_INVALIDCALL);

    // A reset refuses while a default-pool buffer lives.
    D3DPRESENT_PARAMETERS pp = Params();
    // With the fixture's target gone, the default-pool vertex buffer is the only thing left to
    // block the reset.
    target->Release();
    target = nullptr;
    EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    vb->Release();
    EXPECT_EQ(device->Reset(&pp), D3D_OK);
    IDirect3DIndexBuffer9* bound = nullptr;
    ASSERT_EQ(device->GetIndices(&bound), D3D_OK);
    EXPECT_EQ(bound, nullptr);  // a reset sets the state back
    ib->Release();
}

TEST_F(D3D9DrawTest, DrawsRefuseWhatTheyCannotDraw) {
    ScreenVertex v[3] = {};
    // An FVF of 0 carries no position, so nothing can be drawn from it.
    device->SetFVF(0);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(ScreenVertex)), D3DERR_INVALIDCALL);
    device->SetFVF(kScreenFVF);
    // No stream was ever set, so DrawPrimitive has no vertices; likewise there are no indices for
    // the indexed draw.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // no stream
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3DERR_INVALIDCALL);
    // Zero primitives is not an error: the draw does nothing and succeeds.
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 0, v, sizeof(ScreenVertex)), D3D_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(99, 1, v, sizeof(ScreenVertex)), D3DERR_INVALIDCALL);
    // A declaration names only types the capabilities offer.
    D3DVERTEXELEMENT9 udec3[] = {{0, 0, D3DDECLTYPE_UDEC3, 0, D3DDECLUSAGE_NORMAL, 0}, D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    EXPECT_EQ(device->CreateVertexDeclaration(udec3, &decl), D3DERR_INVALIDCALL);
    // Type 40 is not a declaration type at all.
    D3DVERTEXELEMENT9 bad[] = {{0, 0, 40, 0, D3DDECLUSAGE_NORMAL, 0}, D3DDECL_END()};
    EXPECT_EQ(device->CreateVertexDeclaration(bad, &decl), D3DERR_INVALIDCALL);
}

TEST_F(D3D9DrawTest, SeamDecidesCreationFlagsDeclarationTypesAndVideoMemory) {
    D3DDEVICE_CREATION_PARAMETERS cp{};
    ASSERT_EQ(device->GetCreationParameters(&cp), D3D_OK);
    // Without the seam, the parameters report the flags the device was created with.
    EXPECT_EQ(cp.BehaviorFlags, static_cast<DWORD>(D3DCREATE_HARDWARE_VERTEXPROCESSING));
    // Once behaviour is seamed, GetCreationParameters reports the seam's flags in place of the
    // real ones.
    g_D3D9Seam.behaviorSeamed = true;
    g_D3D9Seam.behaviorFlags = D3DCREATE_PUREDEVICE | D3DCREATE_HARDWARE_VERTEXPROCESSING;
    ASSERT_EQ(device->GetCreationParameters(&cp), D3D_OK);
    EXPECT_EQ(cp.BehaviorFlags, g_D3D9Seam.behaviorFlags);
    // A queued result fails the next call, just like the other seam fields.
    g_D3D9Seam.getCreationParameters = {E_FAIL};
    EXPECT_EQ(device->GetCreationParameters(&cp), E_FAIL);

    g_D3D9Seam.videoMemoryMB = 512;
    // 512 MB is reported in bytes: 512 << 20 = 536870912.
    EXPECT_EQ(device->GetAvailableTextureMem(), 512u << 20);
    g_D3D9Seam.videoMemoryMB = -2;  // the driver tells nothing: the documented default
    EXPECT_EQ(device->GetAvailableTextureMem(), 256u << 20);

    D3DCAPS9 caps{};
    // DeclTypes is read from the seam when caps are asked of the IDirect3D9 object, not just of
    // the device.
    g_D3D9Seam.declTypes = D3DDTCAPS_FLOAT16_4;
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.DeclTypes, static_cast<DWORD>(D3DDTCAPS_FLOAT16_4));
}

TEST(D3D9Errors, NamesAndCreationRules) {
    // Known codes give their symbolic names (D3D_OK as S_OK), and any other code gives "Unknown".
    EXPECT_STREQ(DXGetErrorString9A(D3DERR_DEVICELOST), "D3DERR_DEVICELOST");
    EXPECT_STREQ(DXGetErrorString9A(D3D_OK), "S_OK");
    EXPECT_STREQ(DXGetErrorString9A(0x1234), "Unknown");
    // An SDK version other than D3D_SDK_VERSION gets no object.
    EXPECT_EQ(Direct3DCreate9(31), nullptr);
    g_D3D9Seam.failCreate = true;
    EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
    // This test has no fixture, so it resets the seam itself. Otherwise failCreate would carry
    // into later tests.
    D3D9_ResetSeam();
}

}  // namespace
