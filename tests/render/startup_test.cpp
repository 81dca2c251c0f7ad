// Renderer start-up on the GL device: the capability table through the
// adapter seam, the texture formats, and the device objects released before a
// seamed reset and made again after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/general.h"
#include "base/texcache.h"
#include "platform/d3d9/seam.h"
#include "platform/d3dx/d3dx9.h"
#include "render/cameras.h"
#include "render/effects.h"
#include "render/partdraw.h"
#include "render/postprocess.h"
#include "render/pixelformat.h"
#include "render/startup.h"
#include "render/statemanager.h"
#include "render/targets.h"
#include "scene/framedraw.h"
#include "scene/names.h"
#include "scene/replay.h"
#include "scene/smallops.h"
#include "scene/startup.h"
#include "scene/state.h"
#include "support/gamefolder.h"
#include "support/logcapture.h"
#include "support/videosupport.h"
#include "support/window_support.h"
#include "system/adapter_info.h"
#include "system/adapters.h"
#include "system/entry.h"
#include "system/video.h"

namespace {

const char* const kBloomEffect =
    "glsl vertex V { void main() { gl_Position = d3d_ClipToGL(a_Position); } }\n"
    "glsl fragment F { void main() { d3d_FragColor = vec4(1.0); } }\n"
    "technique DEFAULT { pass P { VertexShader = V; PixelShader = F; } }\n";

// Returns at once when there is no scene store, since the lookup by name needs one. Otherwise it
// frees the bloom entry's shader definition and then the entry itself, so a later lookup of
// "bloom" finds nothing.
void FreeBloomEffect() {
    if (!g_B3DState) return;
    if (B3DNamedEntry* e = B3D_FindEffectByName("bloom")) {
        S_3DFreeShaderDefinition(e);
        B3D_FreeNamedEntry(e);
    }
}

// The bloom effect is freed first, while the store that names it still exists; the texture format
// records go next and the store last.
void FreeSceneState() {
    FreeBloomEffect();
    B3D_FreeTextureFormats();
    B3D_FreeStore();
}

// One device per row, on a seamed adapter whose capabilities the row gives.
class RendererStartTest : public ::testing::Test {
protected:
    // The seam is reset before anything else, so no adapter or result from an earlier test is
    // seen. The bloom file is written under the 3_0 folder, which is the folder Open names when
    // bloomFile is true. g_B3DState is saved and then cleared, so a test that never calls Open,
    // such as NoDeviceNoRenderer, runs with no scene store.
    void SetUp() override {
        D3D9_ResetSeam();
        game.Write("shader_src/3_0/bloom.fx", kBloomEffect);
        session = new GeneralSession();
        ASSERT_NE(session->State(), nullptr);
        window = OpenScreenWindow(DefWindowProcA, 64, 48);
        ASSERT_NE(window, nullptr);
        savedRenderer = g_RendererState;
        savedScene = g_B3DState;
        g_B3DState = nullptr;
    }
    // Close runs first, while the window and the session still exist. Then the globals saved in
    // SetUp are restored, and the seam is reset last.
    void TearDown() override {
        Close();
        if (window) DestroyWindow(window);
        g_RendererState = savedRenderer;
        g_B3DState = savedScene;
        delete session;
        D3D9_ResetSeam();
    }

    // The defaults describe a windowed hardware device with shader model 3 both ways, eight
    // lights, shader model 2 detected and the bloom file present. A row overrides only what it
    // tests. bloom feeds record.sm2Detected, and bloomFile chooses the shader folder.
    struct Device {
        DWORD behaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING;
        DWORD vertexShader = D3DVS_VERSION(3, 0);
        DWORD softwareVertexShader = D3DVS_VERSION(3, 0);
        DWORD pixelShader = D3DPS_VERSION(3, 0);
        DWORD lights = 8;
        bool windowed = true;
        bool bloom = true;  // shader model 2 detected
        bool bloomFile = true;
    };

    // The device and the records the system layer would have made for it.
    void Open(const Device& row) {
        // A fresh seam value with adaptersSeamed set makes Direct3DCreate9 see only the one
        // adapter pushed below, with this row's capabilities.
        g_D3D9Seam = D3D9Seam{};
        g_D3D9Seam.adaptersSeamed = true;
        D3D9SeamAdapter a;
        a.caps = D3D9_DefaultCaps();
        a.caps.VertexShaderVersion = row.vertexShader;
        a.caps.PixelShaderVersion = row.pixelShader;
        a.caps.MaxActiveLights = row.lights;
        // The renderer logs this value as "MaxVertexBlendMatrixIndex = 3", and every table row
        // checks that line.
        a.caps.MaxVertexBlendMatrixIndex = 3;
        // This is kept apart from the hardware version. Mixed and software rows fall back on it,
        // for example "Using Software Vertex Shader, version 3.0".
        a.softwareVertexShaderVersion = row.softwareVertexShader;
        // The desktop matches the back buffer below: 64 by 48 in X8R8G8B8.
        a.desktop = {64, 48, 60, D3DFMT_X8R8G8B8};
        g_D3D9Seam.adapters.push_back(a);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 48;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = window;
        pp.Windowed = 1;
        pp.EnableAutoDepthStencil = 1;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        // An ASSERT here only leaves Open, so the loops that call Open check HasFatalFailure
        // afterwards.
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, row.behaviour, &pp, &device), D3D_OK);
        adapter = AdapterInfo{};
        adapter.behaviorFlags = row.behaviour;
        // This description comes back in the log as "3D Device = seamed card".
        std::snprintf(adapter.identifier.Description, sizeof adapter.identifier.Description, "seamed card");
        record = D3DDeviceRecord{};
        record.device = device;
        record.adapter = &adapter;
        record.presentParams = pp;
        // Only the renderer's reading of the flag matters here: the device itself stays windowed.
        record.presentParams.Windowed = row.windowed ? 1 : 0;
        record.sm2Detected = row.bloom ? 1 : 0;
        // Only "3_0" holds bloom.fx. With "none" the loader finds no file and logs "Unable to load
        // shader bloom".
        std::snprintf(record.shaderFolder, sizeof record.shaderFolder, "%s", row.bloomFile ? "3_0" : "none");
        // The record points at descriptors that the test owns. TextureFormatsAreRegisteredByCode
        // checks that the renderer keeps copies rather than these addresses.
        S3D_EbmGetPixelFormatFromDPF(&opaque, D3DFMT_X8R8G8B8);
        S3D_EbmGetPixelFormatFromDPF(&transparent, D3DFMT_A8R8G8B8);
        record.opaqueFormat = &opaque;
        record.transparentFormat = &transparent;
        renderer = RendererState{};
        renderer.device = &record;
        renderer.stateManager = S_3DCreateStateManager(device);
        g_RendererState = &renderer;
        // Each Open gets a new scene store. The video flags are cleared so that the gamma and
        // bloom bits start off.
        g_B3DState = B3D_InitStore();
        ASSERT_NE(g_B3DState, nullptr);
        session->State()->VideoD3DFlags2 = 0;
    }
    // The renderer closes first and the scene state is freed next, because the effects hold the
    // device. Releasing the device must then bring its count to 0, and the seam must report no
    // live resources. device, d3d and the state manager are set to null, so the Close in TearDown
    // after a test's own Close does not release them again.
    void Close() {
        S_3DClose();
        g_S3DTargets = RendererTargets{};
        if (g_B3DState) FreeSceneState();
        if (renderer.stateManager) renderer.stateManager->Release();
        renderer.stateManager = nullptr;
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
        device = nullptr;
        EXPECT_EQ(D3D9_LiveResourceCount(), 0);
        if (d3d) d3d->Release();
        d3d = nullptr;
        g_RendererState = savedRenderer;
    }

    TempGameFolder game;
    GeneralSession* session = nullptr;
    HWND window = nullptr;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    AdapterInfo adapter{};
    D3DDeviceRecord record{};
    RendererState renderer{};
    TextureBitmapFormat opaque{}, transparent{};
    RendererState* savedRenderer = nullptr;
    B3DState* savedScene = nullptr;
};

// These are short names for the behaviour flags used in the rows.
constexpr DWORD HW = D3DCREATE_HARDWARE_VERTEXPROCESSING;
constexpr DWORD MIXED = D3DCREATE_MIXED_VERTEXPROCESSING;
constexpr DWORD SW = D3DCREATE_SOFTWARE_VERTEXPROCESSING;

TEST_F(RendererStartTest, CapabilityTable) {
    // The expected vertexShaders, vertexProcessingMode, pixelShaderLevel and light slots, the
    // gamma bit, and whether the bloom targets exist. lines must all appear in the log, and absent
    // must not appear.
    struct Row {
        const char* what;
        Device in;
        int32_t shaders, mode, level, lights;
        bool gamma, bloomTargets;
        std::vector<const char*> lines;
        const char* absent;
    };
    const char* hwVs30 = "S_3DInit() Using Hardware Vertex Shader, version 3.0\n";
    const char* ps30 = "S_3DInit() Using Hardware Pixel Shader, version 3.0\n";
    // Read across the rows, pixel shader 3.0 and 2.0 give level 20, 1.4 gives 14, and 1.3 and 1.1
    // give 10. A software device gives 0 and logs no pixel line. Lights cap at 8, so 16 becomes 8,
    // while 4 and 2 stay. Vertex shader 1.0 counts as none, but 1.1 counts. Mode is 1 for hardware
    // shaders and 2 for software ones. For example, the row for mixed with hardware 1.0 and
    // software 3.0 gives shaders 1 and mode 2. The gamma bit is set exactly in the rows that are
    // not windowed.
    const Row rows[] = {
        {"hardware, 3.0, full screen",
         {HW, D3DVS_VERSION(3, 0), D3DVS_VERSION(3, 0), D3DPS_VERSION(3, 0), 16, false},
         1,
         1,
         20,
         8,
         true,
         true,
         {hwVs30, ps30},
         nullptr},
        {"hardware without vertex shaders, ps 1.4, windowed",
         {HW, D3DVS_VERSION(1, 0), D3DVS_VERSION(3, 0), D3DPS_VERSION(1, 4), 4, true},
         0,
         0,
         14,
         4,
         false,
         true,
         {"S_3DInit() No Vertex shader available for Hardware Vertex Processing, disabling Vertex Shaders\n",
          "S_3DInit() Using Hardware Pixel Shader, version 1.4\n"},
         nullptr},
        {"hardware 1.1, ps 1.1",
         {HW, D3DVS_VERSION(1, 1), D3DVS_VERSION(3, 0), D3DPS_VERSION(1, 1), 8, true},
         1,
         1,
         10,
         8,
         false,
         true,
         {"S_3DInit() Using Hardware Vertex Shader, version 1.1\n",
          "S_3DInit() Using Hardware Pixel Shader, version 1.1\n"},
         nullptr},
        {"hardware, no pixel shader",
         {HW, D3DVS_VERSION(2, 0), D3DVS_VERSION(3, 0), D3DPS_VERSION(0, 0), 8, true},
         1,
         1,
         0,
         8,
         false,
         true,
         {"S_3DInit() No Hardware Pixel Shader available!\n"},
         "Using Hardware Pixel Shader"},
        {"mixed with hardware shaders",
         {MIXED, D3DVS_VERSION(2, 0), D3DVS_VERSION(3, 0), D3DPS_VERSION(2, 0), 8, true},
         1,
         1,
         20,
         8,
         false,
         true,
         {"S_3DInit() Using Hardware Vertex Shader, version 2.0\n",
          "S_3DInit() Using Hardware Pixel Shader, version 2.0\n"},
         "Software Vertex Shader"},
        {"mixed falls back on software shaders",
         {MIXED, D3DVS_VERSION(1, 0), D3DVS_VERSION(3, 0), D3DPS_VERSION(1, 3), 8, true},
         1,
         2,
         10,
         8,
         false,
         true,
         {"S_3DInit() Using Software Vertex Shader, version 3.0\n",
          "S_3DInit() Using Hardware Pixel Shader, version 1.3\n"},
         nullptr},
        {"mixed without shaders either way",
         {MIXED, D3DVS_VERSION(1, 0), D3DVS_VERSION(1, 0), D3DPS_VERSION(2, 0), 8, true},
         0,
         0,
         20,
         8,
         false,
         true,
         {"S_3DInit() No Vertex shader available for either Hardware and Software Vertex Processing, disabling "
          "Vertex Shaders\n"},
         nullptr},
        {"software: pixel-shader level 0 without a line",
         {SW, D3DVS_VERSION(1, 0), D3DVS_VERSION(3, 0), D3DPS_VERSION(3, 0), 2, false},
         1,
         2,
         0,
         2,
         true,
         true,
         {"S_3DInit() Using Software Vertex Shader, version 3.0\n"},
         "Pixel Shader"},
        {"software without shaders",
         {SW, D3DVS_VERSION(1, 0), D3DVS_VERSION(1, 0), D3DPS_VERSION(3, 0), 8, true},
         0,
         0,
         0,
         8,
         false,
         true,
         {"S_3DInit() No Vertex shader available for Software Vertex Processing, disabling Vertex Shaders\n"},
         nullptr},
        {"no bloom on a device without shader model 2",
         {HW, D3DVS_VERSION(3, 0), D3DVS_VERSION(3, 0), D3DPS_VERSION(3, 0), 8, true, false},
         1,
         1,
         20,
         8,
         false,
         false,
         {},
         "bloom"},
        {"no bloom targets when the effect does not load",
         {HW, D3DVS_VERSION(3, 0), D3DVS_VERSION(3, 0), D3DPS_VERSION(3, 0), 8, true, true, false},
         1,
         1,
         20,
         8,
         false,
         false,
         {"S_3DLoadShader() Unable to load shader bloom [0]\n"},
         nullptr},
    };
    // Each row opens its own device and closes it at the end of the loop. A fatal failure in Open
    // ends the test, so later rows never run on a half-opened device.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Open(row.in);
        if (HasFatalFailure()) return;
        // The capture starts after Open, so it holds only what S_3DInit logs.
        LogCapture log;
        ASSERT_EQ(S_3DInit(), 1);
        EXPECT_EQ(record.vertexShaders, row.shaders);
        EXPECT_EQ(record.vertexProcessingMode, row.mode);
        EXPECT_EQ(record.pixelShaderLevel, row.level);
        EXPECT_EQ(g_B3DState->lightSlotCount, row.lights);
        EXPECT_EQ((session->State()->VideoD3DFlags2 & S3D_OPTION_FULLSCREEN_GAMMA) != 0, row.gamma);
        // The scene target and the quad buffer are expected together: both exist or neither does.
        EXPECT_EQ(g_S3DTargets.SceneTarget != nullptr, row.bloomTargets);
        EXPECT_EQ(g_S3DTargets.QuadBuffer != nullptr, row.bloomTargets);
        for (const char* line : row.lines) EXPECT_TRUE(log.Contains(line)) << line << log.Text();
        if (row.absent) {
            EXPECT_FALSE(log.Contains(row.absent)) << log.Text();
        }
        EXPECT_TRUE(log.Contains("3D Device = seamed card\n"));
        EXPECT_TRUE(log.Contains("S_3DInit() MaxVertexBlendMatrixIndex = 3\n"));
        // Hardware lights start switched off, software processing too (part drawing switches it per draw).
        for (DWORD i = 0; i <= 8; ++i) {
            BOOL on = 1;
            EXPECT_EQ(device->GetLightEnable(i, &on), D3D_OK);
            EXPECT_EQ(on, 0) << i;
        }
        // This is skipped for a software device, which processes vertices in software by its
        // creation flag.
        if (row.in.behaviour != SW) {
            EXPECT_EQ(device->GetSoftwareVertexProcessing(), 0);
        }
        // The matrices and declarations are there for the first frame.
        ASSERT_NE(g_S3DMatrices.projection, nullptr);
        // These are the values the first frame's view and projection hold, with the camera set-up
        // still pending.
        EXPECT_EQ(g_S3DMatrices.view->m[3][2], -7.0f);
        EXPECT_FLOAT_EQ(g_S3DMatrices.projection->m[2][2], 1.00001f);
        EXPECT_EQ(g_S3DCameraSetUpPending, 1);
        Close();
    }
}

TEST_F(RendererStartTest, TextureFormatsAreRegisteredByCode) {
    // bloom is off, so no bloom targets are made and only the format records are under test.
    Device row;
    row.bloom = false;
    Open(row);
    ASSERT_EQ(S_3DInit(), 1);
    const int32_t x8 = S3D_PixelFormatCode(D3DFMT_X8R8G8B8), a8 = S3D_PixelFormatCode(D3DFMT_A8R8G8B8);
    EXPECT_EQ(g_B3DState->textureFormatWords[0], x8);
    EXPECT_EQ(g_B3DState->textureFormatWords[1], a8);
    // The renderer's table is read at each format code plus one.
    auto* o = reinterpret_cast<TextureBitmapFormat*>(Qel_TableGet(g_B3DState->textureFormats, x8 + 1));
    auto* t = reinterpret_cast<TextureBitmapFormat*>(Qel_TableGet(g_B3DState->textureFormats, a8 + 1));
    ASSERT_NE(o, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(o, &opaque);  // copies the renderer owns
    EXPECT_EQ(o->bitsPerPixel, 32u);
    EXPECT_EQ(t->alphaBits, 8u);
    // The texture cache loads in the same records.
    ASSERT_NE(g_TCTextureFormats, nullptr);
    // The cache holds the very pointers stored in the renderer's table, not copies of them.
    EXPECT_EQ(Qel_TableGet(g_TCTextureFormats, TC_FORMAT_OPAQUE), reinterpret_cast<uintptr_t>(o));
    EXPECT_EQ(Qel_TableGet(g_TCTextureFormats, TC_FORMAT_ALPHA), reinterpret_cast<uintptr_t>(t));

    // Started again on a device with one texture format (the system layer
    // copies the descriptor): no transparent code, and the opaque record is
    // replaced, not doubled.
    transparent = opaque;
    ASSERT_EQ(S_3DInit(), 1);
    EXPECT_EQ(g_B3DState->textureFormatWords[0], x8);
    EXPECT_EQ(g_B3DState->textureFormatWords[1], -1);
    EXPECT_EQ(Qel_TableGetCount(g_B3DState->textureFormats), 2u);  // the A8 record stays until freed
    // One format serves both kinds of texture in the cache.
    const uintptr_t now = Qel_TableGet(g_B3DState->textureFormats, x8 + 1);
    EXPECT_EQ(Qel_TableGet(g_TCTextureFormats, TC_FORMAT_OPAQUE), now);
    EXPECT_EQ(Qel_TableGet(g_TCTextureFormats, TC_FORMAT_ALPHA), now);
    // Freeing the records leaves the cache pointing at none of them.
    B3D_FreeTextureFormats();
    EXPECT_EQ(g_TCTextureFormats, nullptr);
}

TEST_F(RendererStartTest, AWindowedStartKeepsTheFullScreenGammaBitItFinds) {
    Device row;
    row.windowed = true;
    Open(row);
    // This is set after Open, which cleared the flags. A windowed start must not clear a bit it
    // did not set.
    session->State()->VideoD3DFlags2 = S3D_OPTION_FULLSCREEN_GAMMA;  // found by an earlier full-screen run
    ASSERT_EQ(S_3DInit(), 1);
    EXPECT_NE(session->State()->VideoD3DFlags2 & S3D_OPTION_FULLSCREEN_GAMMA, 0u);
}

TEST_F(RendererStartTest, PartDrawingTakesItsSwitchesFromTheDeviceAndTheSettings) {
    const S3DPartDrawSettings saved = g_S3DPartDraw;
    struct Case {
        const char* what;
        DWORD behaviour;
        DWORD vertexShader;
        bool bloomDevice, bloomSetting, envMap, anisotropic;
        // Each want lists vertexProcessing, two override words, bloom, environmentMapping and
        // maxAnisotropy. In the second case, mixed processing with vertex shader 1.0 falls back to
        // software shaders and gives 2, anisotropy off gives 1, and env mapping comes from
        // sm14InUse.
        S3DPartDrawSettings want;  // the override words are not looked at
    } cases[] = {
        {"everything on", HW, D3DVS_VERSION(3, 0), true, true, true, true, {1, 0, 0, 1, 1, 8}},
        {"software shaders, bloom off", MIXED, D3DVS_VERSION(1, 0), true, false, true, false, {2, 0, 0, 0, 1, 1}},
        {"bloom without the device's", HW, D3DVS_VERSION(3, 0), false, true, false, true, {1, 0, 0, 0, 0, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every field starts at -1 or 0, so a field that S_3DInit does not write fails its check.
        // The third case shows that bloom needs both the device's shader model 2 and the setting.
        g_S3DPartDraw = {-1, 0, 0, -1, -1, -1};
        Device row;
        row.behaviour = c.behaviour;
        row.vertexShader = c.vertexShader;
        row.bloom = c.bloomDevice;
        Open(row);
        if (HasFatalFailure()) return;
        // These record fields are set after Open, which reset the record, and before S_3DInit
        // reads them.
        record.sm14InUse = c.envMap ? 1 : 0;
        record.anisotropicOn = c.anisotropic ? 1 : 0;
        record.anisotropyLevel = c.anisotropic ? 8 : 1;
        session->State()->VideoD3DFlags2 = c.bloomSetting ? S3D_OPTION_BLOOM : 0;
        ASSERT_EQ(S_3DInit(), 1);
        EXPECT_EQ(g_S3DPartDraw.vertexProcessing, c.want.vertexProcessing);
        EXPECT_EQ(g_S3DPartDraw.bloom, c.want.bloom);
        EXPECT_EQ(g_S3DPartDraw.environmentMapping, c.want.environmentMapping);
        EXPECT_EQ(g_S3DPartDraw.maxAnisotropy, c.want.maxAnisotropy);
        Close();
    }
    g_S3DPartDraw = saved;
}

// The scene engine's end, and the renderer's close before its device goes:
// the effects hold the device, and a device opened later must not be handed
// them by name.
TEST_F(RendererStartTest, ClosingTheSceneEngineOrTheRendererGivesBackEveryEffect) {
    // Both closing paths run in turn, each on a newly opened device.
    for (void (*close)() : {B3D_FreeStore, S_3DClose}) {
        Device row;
        Open(row);
        const int before = D3D9_LiveResourceCount();
        // Shaders 0 and 1 of the bloom effect are created on this device, so the live count must
        // rise and then fall back after close.
        ASSERT_NE(S_3DGetShader("bloom", 0), nullptr);
        ASSERT_NE(S_3DGetShader("bloom", 1), nullptr);
        EXPECT_GT(D3D9_LiveResourceCount(), before);
        close();
        EXPECT_LE(D3D9_LiveResourceCount(), before);
        // The lookup needs a scene store, so it is skipped when none is left after close.
        if (g_B3DState) {
            EXPECT_EQ(B3D_FindEffectByName("bloom"), nullptr);
        }
        Close();
    }
}

TEST_F(RendererStartTest, NoDeviceNoRenderer) {
    // SetUp also cleared g_B3DState, so S_3DInit sees neither a renderer nor a scene store.
    g_RendererState = nullptr;
    EXPECT_EQ(S_3DInit(), 0);
}

// The whole device: opened by the system layer, the renderer started on it,
// then a lost device reset through the seam.
class RendererResetTest : public VideoTestBase {
protected:
    // The game folder is made after the base SetUp and is deleted after the base TearDown.
    void SetUp() override {
        VideoTestBase::SetUp();
        game = new TempGameFolder();
        game->Write("shader_src/3_0/bloom.fx", kBloomEffect);
        savedScene = g_B3DState;
        g_B3DState = B3D_InitStore();
        ASSERT_NE(g_B3DState, nullptr);
    }
    // The hook is cleared so that no later test calls DropSceneBuffer with the static buffer left
    // from this one.
    void TearDown() override {
        FreeSceneState();
        g_B3DState = savedScene;
        g_S3DReleaseSceneBuffersHook = nullptr;
        VideoTestBase::TearDown();
        delete game;
    }
    // This is the device that the system layer opened, reached through the renderer's record.
    static IDirect3DDevice9* Device() { return g_RendererState->device->device; }
    // Stands for the scene engine's particle and scene buffers: a default-pool
    // buffer it drops when the renderer asks, checking that the renderer's own
    // targets still stand at that moment.
    static void DropSceneBuffer() {
        // The check is true only when the renderer has released the scene buffers before its own
        // targets.
        s_targetsStoodAtDrop = g_S3DTargets.SceneTarget != nullptr && g_S3DTargets.EnvMapCube != nullptr;
        if (s_sceneBuffer) s_sceneBuffer->Release();
        s_sceneBuffer = nullptr;
    }
    void LoseDevice() {
        // Present reports a lost device and the cooperative level reports it ready for reset.
        // S_FlipScreen then takes its reset path.
        g_D3D9Seam.present = {D3DERR_DEVICELOST};
        g_D3D9Seam.testCooperativeLevel = {D3DERR_DEVICENOTRESET};
        S_FlipScreen();
    }

    TempGameFolder* game = nullptr;
    B3DState* savedScene = nullptr;
    // These are static because a plain function pointer hook has no test object to reach.
    static inline IDirect3DVertexBuffer9* s_sceneBuffer = nullptr;
    static inline bool s_targetsStoodAtDrop = false;
};

TEST_F(RendererResetTest, DeviceObjectsAreReleasedBeforeASeamedReset) {
    state->shaderQuality = 2;  // the device's own profile, shader model 3
    ASSERT_TRUE(OpenVideo(640, 480));
    ASSERT_EQ(S_3DInit(), 1);
    EXPECT_EQ(g_RendererState->device->vertexProcessingMode, 1);
    EXPECT_EQ(g_RendererState->device->pixelShaderLevel, 20);
    ASSERT_NE(g_S3DTargets.SceneTarget, nullptr);
    ASSERT_NE(g_S3DTargets.EnvMapCube, nullptr);
    // A dynamic default-pool buffer, like the scene engine's own, has to be released before any
    // reset.
    ASSERT_EQ(Device()->CreateVertexBuffer(96, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                           &s_sceneBuffer, nullptr),
              D3D_OK);
    g_S3DReleaseSceneBuffersHook = DropSceneBuffer;

    // One reset, after which the device is usable: the hook dropped the buffer while the
    // renderer's targets still existed, and the targets were made again afterwards.
    LoseDevice();
    EXPECT_EQ(g_D3D9Seam.resetCount, 1);
    EXPECT_EQ(g_ApplicationRecord.deviceUsable, 1);
    EXPECT_TRUE(s_targetsStoodAtDrop);
    EXPECT_EQ(s_sceneBuffer, nullptr);
    // Made again after the reset.
    EXPECT_NE(g_S3DTargets.SceneTarget, nullptr);
    EXPECT_NE(g_S3DTargets.QuadBuffer, nullptr);
    EXPECT_NE(g_S3DTargets.EnvMapCube, nullptr);

    // A default-pool object that nobody releases makes the reset fail, and
    // nothing draws on that device.
    IDirect3DVertexBuffer9* forgotten = nullptr;
    // Nothing releases this buffer before the reset, so the reset fails. The device is then marked
    // unusable and the targets are not made again.
    ASSERT_EQ(Device()->CreateVertexBuffer(96, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &forgotten, nullptr), D3D_OK);
    LoseDevice();
    EXPECT_EQ(g_ApplicationRecord.deviceUsable, 0);
    EXPECT_EQ(g_S3DTargets.SceneTarget, nullptr);
    // The test releases the buffer itself, because nothing else holds it.
    forgotten->Release();
}

}  // namespace
