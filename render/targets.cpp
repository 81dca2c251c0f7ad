// Bloom targets, the quad and the environment cube: all in the default pool,
// so they are released before every device reset and made again after it.
#include "render/targets.h"

#include <cstring>

#include "base/ebm.h"
#include "base/general.h"
#include "base/log.h"
#include "base/texcache.h"
#include "render/cameras.h"
#include "render/device.h"
#include "render/fxrecords.h"
#include "render/mesh.h"
#include "scene/records.h"
#include "system/adapters.h"
#include "system/video.h"

// Every pointer starts null, and null means not created. The init functions build only the missing
// pieces, and the release paths set each pointer back to null.
RendererTargets g_S3DTargets{};
// This hook is optional. When set, S_3DReleaseDeviceObjects calls it after the texture surfaces
// are unlocked and before the effect table is freed.
void (*g_S3DReleaseSceneBuffersHook)() = nullptr;

namespace {

template <class T>
void ReleaseInto(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

// The video bitmap's size wins and is cut to 16 bits, so a width of 70000 becomes 4464. Without a
// video bitmap the system size is used, and without either the size is 0 by 0.
void ScreenSize(UINT* w, UINT* h) {
    *w = *h = 0;
    if (g_VideoRecord && g_VideoRecord->VideoEBM) {
        *w = static_cast<uint16_t>(g_VideoRecord->VideoEBM->width);
        *h = static_cast<uint16_t>(g_VideoRecord->VideoEBM->height);
    } else if (g_SystemState) {
        *w = g_SystemState->width;
        *h = g_SystemState->height;
    }
}

// Each target is a single-level A8R8G8B8 render target in the default pool. On failure the slot
// stays null, so the next init tries again.
IDirect3DTexture9* MakeTarget(IDirect3DDevice9* device, UINT w, UINT h, const char* name) {
    IDirect3DTexture9* t = nullptr;
    if (FAILED(device->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr))) {
        Qel_DPrintf(0, "ERROR\t: cant create %s RTT S_3DInitPostProcessFX()\n", name);
        return nullptr;
    }
    return t;
}

// The byte count drops only when a quad existed. This matches the increase made after a successful
// creation, so repeated calls do not subtract twice.
void ReleaseQuad() {
    if (!g_S3DTargets.QuadBuffer) return;
    ReleaseInto(g_S3DTargets.QuadBuffer);
    if (g_RendererState) g_RendererState->bufferBytes -= S3D_QUAD_BYTES;
}

// Environment mapping is switched off through the system option flags; without a system state
// nothing changes.
void EnvMapOff() {
    if (g_SystemState) g_SystemState->VideoD3DFlags2 |= S3D_OPTION_NO_ENVMAP;
}

}  // namespace

// The function returns at once only when all three targets exist; otherwise it fills in the
// missing ones. The two half-size targets use integer division, so 1024x768 gives 512x384 and a
// width of 1023 gives 511.
void S_3DInitPostProcessFX() {
    ++g_RendererStandInCounts.postProcess;
    RendererTargets& t = g_S3DTargets;
    IDirect3DDevice9* device = S_3DDevice();
    if (!device || (t.SceneTarget && t.Scale4Target1 && t.Scale4Target2)) return;
    UINT w, h;
    ScreenSize(&w, &h);
    if (!t.SceneTarget) t.SceneTarget = MakeTarget(device, w, h, "Scene");
    if (!t.Scale4Target1) t.Scale4Target1 = MakeTarget(device, w / 2, h / 2, "1_Scale4");
    if (!t.Scale4Target2) t.Scale4Target2 = MakeTarget(device, w / 2, h / 2, "2_Scale4");
    if (!g_S3DMesh.quadDeclaration) device->CreateVertexDeclaration(S3D_QuadDeclaration, &g_S3DMesh.quadDeclaration);
    // The old quad is released first, so its bytes are subtracted before the new buffer's are
    // added.
    ReleaseQuad();
    if (FAILED(device->CreateVertexBuffer(S3D_QUAD_BYTES, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &t.QuadBuffer,
                                          nullptr))) {
        t.QuadBuffer = nullptr;
        Qel_ErrPrintf("S_3DInitPostProcessFX() Error creating QUAD vertex buffer!\n");
        return;
    }
    if (g_RendererState) g_RendererState->bufferBytes += S3D_QUAD_BYTES;
    // Divided by w = 10 the corners cover the screen at depth 1.
    const float quad[4][6] = {{-10.0f, 10.0f, 10.0f, 10.0f, 0.0f, 0.0f},
                              {10.0f, 10.0f, 10.0f, 10.0f, 1.0f, 0.0f},
                              {-10.0f, -10.0f, 10.0f, 10.0f, 0.0f, 1.0f},
                              {10.0f, -10.0f, 10.0f, 10.0f, 1.0f, 1.0f}};
    // Four vertices of six floats each make 96 bytes with 4-byte floats; the assertion ties the
    // array to the size passed to CreateVertexBuffer.
    static_assert(sizeof(quad) == S3D_QUAD_BYTES);
    void* data = nullptr;
    // In D3D9 an offset and size of 0 lock the whole buffer.
    if (SUCCEEDED(t.QuadBuffer->Lock(0, 0, &data, 0))) {
        std::memcpy(data, quad, sizeof(quad));
        t.QuadBuffer->Unlock();
    }
}

// Any previous renderer and cube are released first, so the function can run again after a device
// reset. The renderer's depth buffer follows the present parameters.
void S_3DInitEnviMapRender() {
    ++g_RendererStandInCounts.enviMap;
    RendererTargets& t = g_S3DTargets;
    IDirect3DDevice9* device = S_3DDevice();
    if (!device) return;
    const D3DPRESENT_PARAMETERS& pp = g_RendererState->device->presentParams;
    ReleaseInto(t.EnvMapRenderer);
    ReleaseInto(t.EnvMapCube);
    if (FAILED(D3DXCreateRenderToEnvMap(device, S3D_ENVMAP_SIZE, 1, D3DFMT_X8R8G8B8, pp.EnableAutoDepthStencil,
                                        pp.AutoDepthStencilFormat, &t.EnvMapRenderer))) {
        t.EnvMapRenderer = nullptr;
        Qel_DPrintf(0, "ERROR\t: cant create RenderToEnvMap Interface S_3DInitEnviMapRender()\n");
        EnvMapOff();
        return;
    }
    D3DCAPS9 caps{};
    device->GetDeviceCaps(&caps);
    HRESULT hr = D3DERR_NOTAVAILABLE;
    // hr starts as a failure, so the one-level fallback also runs when the device cannot generate
    // mipmaps. With 0 levels, the auto-mipmapped cube gets the full chain.
    if (caps.Caps2 & D3DCAPS2_CANAUTOGENMIPMAP) {
        hr = device->CreateCubeTexture(S3D_ENVMAP_SIZE, 0, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP,
                                       D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &t.EnvMapCube, nullptr);
        if (FAILED(hr))
            Qel_ErrPrintf(
                "ERROR: Failed to CreateCubeTexture() in S_3DInitEnviMapRender, trying without "
                "D3DUSAGE_AUTOGENMIPMAP!\n");
    }
    if (FAILED(hr))
        hr = device->CreateCubeTexture(S3D_ENVMAP_SIZE, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                       &t.EnvMapCube, nullptr);
    // If the cube cannot be made, the renderer is released as well, so both exist or neither does;
    // S_3DBeginEnvMapCube requires both.
    if (FAILED(hr)) {
        t.EnvMapCube = nullptr;
        ReleaseInto(t.EnvMapRenderer);
        Qel_DPrintf(0, "ERROR\t: cant create CubeMap RTT S_3DInitEnviMapRender() ( %s )\n", DXGetErrorString9A(hr));
        EnvMapOff();
        return;
    }
    t.EnvMapCube->SetAutoGenFilterType(D3DTEXF_LINEAR);
    Qel_DPrintf(0, "INFO: EnvMap RT created \n");
}

int S_3DBeginEnvMapCube() {
    RendererTargets& t = g_S3DTargets;
    // The checks short-circuit, so BeginCube is called only when both objects exist.
    if (!t.EnvMapRenderer || !t.EnvMapCube || FAILED(t.EnvMapRenderer->BeginCube(t.EnvMapCube))) {
        Qel_DPrintf(0x2000, "ERROR\t: Failed to S_3DinitRenderToEnvMap()\n");
        return 0;
    }
    return 1;
}

// face is cast straight to D3DCUBEMAP_FACES without a range check. Each face is cleared to colour
// 0 and depth 1.0 before it is drawn.
int S_3DSetEnvMapFace(int face) {
    RendererTargets& t = g_S3DTargets;
    IDirect3DDevice9* device = S_3DDevice();
    if (!device || !t.EnvMapRenderer ||
        FAILED(t.EnvMapRenderer->Face(static_cast<D3DCUBEMAP_FACES>(face), D3DX_FILTER_NONE))) {
        Qel_DPrintf(0x2000, "ERROR\t: Failed to S_3DSetEnvMapFace()\n");
        return 0;
    }
    if (FAILED(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0))) {
        Qel_DPrintf(0, "ERROR\t: Failed to Clear EnvMap Face in S_3DSetEnvMapFace()\n");
        return 0;
    }
    return 1;
}

int S_3DRenderSceneInit(Scene3D* scene, int face) {
    Qel_DPrintf(0, "Render EnviScene Init(%d) \n", face);
    IDirect3DDevice9* device = S_3DDevice();
    // The look table follows D3DCUBEMAP_FACES order, so faces run from 0 to 5.
    if (!device || !scene || face < 0 || face > 5) return 0;
    auto* camera = B3D_First<Camera3D>(&scene->cameras);
    if (camera) S_3DInitSceneCamera(scene, camera);
    if (g_S3DMatrices.view) {
        // The cube convention: +X, -X, +Z and -Z look with up +Y, +Y with up
        // -Z, -Y with up +Z.
        static const D3DXVECTOR3 look[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        static const D3DXVECTOR3 up[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
        D3DXVECTOR3 eye{0, 0, 0};
        if (camera) {
            const float s = scene->systemScale;
            eye = {camera->inst.worldPos.x * s, camera->inst.worldPos.y * s, camera->inst.worldPos.z * s};
        }
        // The target point is one unit along the face's axis from the eye. Eye (2, 0, 0) on face 1
        // looks at (1, 0, 0).
        const D3DXVECTOR3 at{eye.x + look[face].x, eye.y + look[face].y, eye.z + look[face].z};
        D3DXMatrixLookAtLH(g_S3DMatrices.view, &eye, &at, &up[face]);
    }
    IDirect3DSurface9* target = nullptr;
    // GetRenderTarget adds a reference to the surface, which is released once the viewport is set.
    if (FAILED(device->GetRenderTarget(0, &target))) {
        Qel_DPrintf(0, "ERROR\t: Failed to S_3DRenderSceneInit(), GetRenderTarget() \n");
        return 0;
    }
    S_3DSetDefaultViewPort(target);
    target->Release();
    return 1;
}

// When ending the cube fails, the back buffer and depth buffer are put back directly, so later
// draws do not land in a cube face. Default render states are restored on both paths.
void S_3DInitRenderToEnvMap() {
    RendererTargets& t = g_S3DTargets;
    if (!t.EnvMapRenderer || FAILED(t.EnvMapRenderer->End(D3DX_FILTER_NONE))) {
        Qel_DPrintf(0x2000, "ERROR\t: Failed to S_3DinitRenderToEnvMap()\n");
        IDirect3DDevice9* device = S_3DDevice();
        if (device) {
            D3DDeviceRecord* d = g_RendererState->device;
            if (d->backBuffer) device->SetRenderTarget(0, d->backBuffer);
            device->SetDepthStencilSurface(d->depthStencil);
        }
    }
    S_3DSetDefaultRenderStates();
}

int S_3DBeginScene() {
    IDirect3DDevice9* device = S_3DDevice();
    if (!device || FAILED(device->BeginScene())) {
        Qel_DPrintf(0x2000, "ERROR\t: Failed to S_3DBeginScene()\n");
        return 0;
    }
    return 1;
}

int S_3DEndScene() {
    IDirect3DDevice9* device = S_3DDevice();
    if (!device || FAILED(device->EndScene())) {
        Qel_DPrintf(0x2000, "ERROR\t: Failed to S_3DEndScene()\n");
        return 0;
    }
    return 1;
}

// Runs before a device reset. Texture surfaces are unlocked first, then the scene buffers, the
// effect table, the cube renderer (told of the lost device before its release), the quad and the
// bloom targets are freed. The device object's onLost callback is called last.
void S_3DReleaseDeviceObjects() {
    ++g_RendererStandInCounts.releaseDeviceObjects;
    TC_UnlockTextureSurfaces();
    if (g_S3DReleaseSceneBuffersHook) g_S3DReleaseSceneBuffersHook();
    B3D_FreeEffectTable();
    RendererTargets& t = g_S3DTargets;
    if (t.EnvMapRenderer) t.EnvMapRenderer->OnLostDevice();
    ReleaseInto(t.EnvMapRenderer);
    ReleaseInto(t.EnvMapCube);
    ReleaseQuad();
    ReleaseInto(t.SceneTarget);
    ReleaseInto(t.Scale4Target1);
    ReleaseInto(t.Scale4Target2);
    if (g_RendererDeviceObject && g_RendererDeviceObject->onLost)
        g_RendererDeviceObject->onLost(g_RendererDeviceObject);
}

// Full shutdown: besides what a reset releases, this also frees the matrices, the vertex
// declarations, the dummy textures and the lookup textures.
void S_3DClose() {
    Qel_DPrintf(0, "Releasing D3D\n");
    Qel_DPrintf(0, "Deleting Matrices\n");
    S_3DFreeMatrices();
    // Effects hold the device: one left in the scene engine's table would
    // keep it alive and be handed, by name, to the next device's draws.
    B3D_FreeEffects();
    RendererTargets& t = g_S3DTargets;
    ReleaseQuad();
    ReleaseInto(t.SceneTarget);
    ReleaseInto(t.Scale4Target1);
    ReleaseInto(t.Scale4Target2);
    ReleaseInto(t.EnvMapCube);
    // The cube renderer and the declarations hold the device: nothing of the
    // renderer may outlive it.
    ReleaseInto(t.EnvMapRenderer);
    S_3DReleaseVertexDeclarations();
    S_3DFreeTextureDummies();
    S_3DFreeLookupTextures();
}
