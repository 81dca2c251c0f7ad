// The renderer's side of the device: the state manager of the device, the
// default render states, and the release and restore of its device objects
// around a reset.
#include "render/device.h"

#include <array>

#include "base/ebm.h"
#include "base/imagefiles.h"
#include "base/log.h"
#include "system/adapters.h"
#include "system/shaderprofile.h"
#include "system/surfaces.h"
#include "system/video.h"

RendererDeviceObject* g_RendererDeviceObject = nullptr;
RendererStandInCounts g_RendererStandInCounts;

namespace {

// The stand-ins for a texture that cannot be loaded: white for a diffuse or
// a specular map, and for a bump map the normal straight out of the surface,
// so that a part without its picture shows its shape under its lights. Small
// and in the managed pool: they outlive a reset.
constexpr int16_t kDummyEdge = 4;
constexpr uint32_t kDummyFlags = EBM_TEXTURE | EBM_SURFACE | EBM_CHUNKY | EBM_32BIT;
constexpr uint32_t kDummyWhite = 0xFFFFFFFFu;
constexpr uint32_t kDummyFlatNormal = 0xFF8080FFu;

// The dummies this renderer made, which it alone frees.
TextureDummies s_madeDummies{};

EBM* MakeDummy(uint32_t colour) {
    EBM* b = GenerateEbm(kDummyEdge, kDummyEdge, 32, kDummyFlags);
    if (b) W_RectFill(b, 0, 0, kDummyEdge, kDummyEdge, colour);
    return b;
}

// A slot of the loader's dummies, the one this renderer made for it, and its colour.
struct DummySlot {
    EBM** slot;
    EBM** own;
    uint32_t colour;
};

std::array<DummySlot, 3> DummySlots() {
    TextureDummies& d = g_TextureDummies;
    TextureDummies& made = s_madeDummies;
    return {{{&d.diffuse, &made.diffuse, kDummyWhite},
             {&d.specular, &made.specular, kDummyWhite},
             {&d.bump, &made.bump, kDummyFlatNormal}}};
}

}  // namespace

CStateManagerInterface* S_3DCreateStateManager() { return S_3DCreateStateManager(S_3DDevice()); }

bool S_3DEndFrame() {
    IDirect3DDevice9* device = S_3DDevice();
    if (!g_VideoRecord || !device) return false;
    D3DCAPS9 caps{};
    return SUCCEEDED(device->GetDeviceCaps(&caps)) && caps.DeviceType == D3DDEVTYPE_HAL;
}

void S_3DSetDefaultRenderStates() {
    ++g_RendererStandInCounts.defaultRenderStates;
    CStateManagerInterface* m = g_RendererState ? g_RendererState->stateManager : nullptr;
    if (!m) return;
    m->ResetCachedState();
    m->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    m->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, 0);
    m->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    m->SetRenderState(D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD);
    m->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    m->SetRenderState(D3DRS_ALPHAREF, 90);
    m->SetRenderState(D3DRS_LIGHTING, 0);
    m->SetRenderState(D3DRS_COLORVERTEX, 0);
    m->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
    m->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    m->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
}

void S_3DFreeLookupTextures() {
    LookupTextureSet& t = g_LookupTextures;
    for (EBM*& e : t.lighting) {
        FreeILBM(e);
        e = nullptr;
    }
    EBM** others[] = {&t.pow,        &t.deriveZ,     &t.normalizeCube, &t.whiteDummy,
                      &t.blackDummy, &t.blackDummy2, &t.blackDummyCube};
    for (EBM** e : others) {
        FreeILBM(*e);
        *e = nullptr;
    }
}

void S_3DMakeTextureDummies() {
    for (const DummySlot& s : DummySlots()) {
        if (*s.slot) continue;
        if (!*s.own) *s.own = MakeDummy(s.colour);
        *s.slot = *s.own;
    }
}

void S_3DFreeTextureDummies() {
    // A texture that holds one keeps it: its last holder frees it.
    for (const DummySlot& s : DummySlots()) {
        if (*s.slot == *s.own) *s.slot = nullptr;
        FreeILBM(*s.own);
        *s.own = nullptr;
    }
}

IDirect3DDevice9* S_3DDevice() {
    return g_RendererState && g_RendererState->device ? g_RendererState->device->device : nullptr;
}

void S_3DAddBufferBytes(int64_t bytes) {
    if (g_RendererState) g_RendererState->bufferBytes += bytes;
}
