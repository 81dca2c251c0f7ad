/*
 * Builds the scene engine's state and loads its data, and rebuilds the device-dependent part when
 * the device is reopened. B3D_Init frees any state left from before, makes a new one through
 * B3D_InitStore, fills the body and cut id tables, runs the loaders into the new state and
 * reserves the scratch areas. B3DB_Init loads materials, icons and skins, then needs a renderer
 * device before it builds the texture cache data. Scratch areas below B3D_BODY_SCRATCH_AREAS come
 * from the B pool and the rest from the J pool, and reserving and freeing follow the same split
 * and sizes.
 */
#include "scene/startup.h"

#include "base/general.h"
#include "base/memory.h"
#include "base/standin_calls.h"
#include "base/texcache.h"
#include "scene/caches.h"
#include "scene/dummies.h"
#include "scene/freeing.h"
#include "scene/ids.h"
#include "scene/smallops.h"
#include "scene/framedraw.h"
#include "scene/names.h"
#include "scene/replay.h"
#include "scene/state.h"
#include "scene/trees.h"
#include "scene/typesfiles.h"
#include "system/adapters.h"

namespace {
constexpr uint32_t SCRATCH_FLAGS = INT_MEM_VIRTUAL | INT_MEM_RESERVE;
constexpr uint32_t PROFILING_CONVERT_BODIES = 0x800;

// Indexes one of two size tables. With five body areas, area 3 reads B3D_BODY_SCRATCH_SIZES[3] and
// area 7 reads B3D_CUT_SCRATCH_SIZES[2].
int32_t ScratchSize(int32_t area) {
    return area < B3D_BODY_SCRATCH_AREAS ? B3D_BODY_SCRATCH_SIZES[area]
                                         : B3D_CUT_SCRATCH_SIZES[area - B3D_BODY_SCRATCH_AREAS];
}
}  // namespace

B3DState* B3D_Init() {
    StandIn_Record("B3D_Init");
    if (StandIn_Fails("B3D_Init")) return nullptr;
    // The exit frees the state; one left by a start without an exit (a
    // test) goes here, so that nothing of it reaches this start.
    B3D_FreeStore();
    // Every step below writes into g_B3DState, so the state must exist first. A failed allocation
    // ends the start with null.
    g_B3DState = B3D_InitStore();
    if (!g_B3DState) return nullptr;
    B3D_InitBodyIdTable();
    B3D_InitCutIdTable();
    B3DB_LoadBodyData();
    B3DB_LoadCutData();
    B3DB_LoadLightTypeList();
    B3DB_LoadParticleDescription();
    // Reading the lens flares frees a table read before.
    B3DB_LoadLensflares();
    B3DB_LoadBodyDummies();
    B3D_ReserveScratchAreas();
    B3DB_FixCatalogs();
    B3DB_FixCatalogs();
    return g_B3DState;
}

int B3DB_Init() {
    StandIn_Record("B3DB_Init");
    if (StandIn_Fails("B3DB_Init")) return 0;
    B3DB_LoadMaterials();
    B3DB_LoadIconData();
    B3DB_LoadSkins();
    // Materials, icons and skins load even without a device, but without one the answer is 0 and
    // the texture cache step is skipped.
    if (!g_RendererState || !g_RendererState->device) return 0;
    TC_GenerateRDF();
    // Bodies are converted only when the system state exists and has profiling bit 0x800 set.
    if (g_SystemState && (g_SystemState->SysProfilingFlags & PROFILING_CONVERT_BODIES)) B3DB_ConvertAllBodiesToBinary();
    return 1;
}

void B3D_ReserveScratchAreas() {
    B3DState* s = g_B3DState;
    if (!s) return;
    for (int32_t a = 0; a < B3D_SCRATCH_AREAS; ++a) {
        // Filled slots are kept, so a second reservation neither replaces nor leaks an area.
        if (s->scratch[a]) continue;
        s->scratch[a] = a < B3D_BODY_SCRATCH_AREAS ? B3D_AllocMemB(ScratchSize(a), SCRATCH_FLAGS)
                                                   : B3D_AllocMemJ(ScratchSize(a), SCRATCH_FLAGS);
    }
}

void B3D_FreeScratchAreas() {
    B3DState* s = g_B3DState;
    if (!s) return;
    for (int32_t a = 0; a < B3D_SCRATCH_AREAS; ++a) {
        if (!s->scratch[a]) continue;
        // Each area is freed with the same pool, size and flags it was reserved with. Nulling the
        // slot makes a second call do nothing.
        if (a < B3D_BODY_SCRATCH_AREAS) B3D_FreeMemB(ScratchSize(a), s->scratch[a], SCRATCH_FLAGS);
        else B3D_FreeMemJ(ScratchSize(a), s->scratch[a], SCRATCH_FLAGS);
        s->scratch[a] = nullptr;
    }
}

int B3D_ReopenDevice() {
    // Tears down what depends on the device in this order, then restarts the renderer. The
    // renderer's start registers texture formats again. Answers 0 when the renderer fails,
    // otherwise B3DB_Init's answer.
    B3D_DisableAllObjects3D();
    B3D_ResetBodyParts();
    B3D_ScenesUpdateFlags();
    B3D_FreeTextureFormats();
    if (!B3D_InitRenderer()) return 0;
    return B3DB_Init();
}
