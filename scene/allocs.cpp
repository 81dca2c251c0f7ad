/*
 * Creates instance, light, camera and scene records and links cameras into scenes. Each record is
 * allocated, given a nonzero id from the instance or scene table in the global state, and filled
 * with defaults. It is then appended to a state list: freeInsts for instances, lights and cameras,
 * and scenes for scenes. A failure at either the record or the id step logs the message and
 * returns null, and a record whose id failed is freed first. Cameras are also passed to
 * B3D_NoteCamera.
 */
#include "scene/allocs.h"

#include "base/fixmath.h"
#include "base/log.h"
#include "render/cameras.h"
#include "scene/instrefs.h"
#include "scene/smallops.h"
#include "scene/state.h"
#include "scene/trees.h"

namespace {
// Shared defaults for every instance-like record: the table id, an empty child list, bodyId -1,
// the matrix built from three zero angles, and colour modifier components 1 to 3 at fixed-point
// one. Component 0 keeps whatever the allocator left.
void InstDefaults(Inst3D* inst, uint32_t id) {
    inst->id = id;
    B3D_ListInit(&inst->children);
    inst->bodyId = -1;
    Qel_MatFromAngles(&inst->matrix, 0, 0, 0);
    inst->colorModifier[1] = inst->colorModifier[2] = inst->colorModifier[3] = QEL_FIX_ONE;
}

// T is reached through an Inst3D cast, so the code needs T's storage to begin with Inst3D fields,
// as Camera3D's inst member is used elsewhere.
template <class T>
T* NewInst(const char* noId) {
    T* rec = B3D_AllocRecordI<T>();
    if (!rec) {
        Qel_DPrintf(0, "%s", noId);
        return nullptr;
    }
    // The table maps the new id to the record's address, and an id of 0 is the failure value.
    const uint32_t id = Qel_TableAdd(g_B3DState->instTable, reinterpret_cast<uintptr_t>(rec));
    if (!id) {
        B3D_FreeRecordI(rec);
        Qel_DPrintf(0, "%s", noId);
        return nullptr;
    }
    InstDefaults(reinterpret_cast<Inst3D*>(rec), id);
    return rec;
}
}  // namespace

Inst3D* B3D_AllocInst() {
    Inst3D* inst = NewInst<Inst3D>("B3D_AllocInst: No free inst ID found!\n");
    if (!inst) return nullptr;
    // Only the light bit is cleared; every other flag bit is kept as allocated.
    inst->flags &= ~INST_LIGHT;
    inst->detailSwitch = -1;
    inst->detailWord2 = -1;
    inst->size = 0;
    inst->totalRadius = -1;
    inst->scale = {QEL_FIX_ONE, QEL_FIX_ONE, QEL_FIX_ONE, 0};
    // The world matrix starts equal to the local one, so it is usable before any tree update runs.
    inst->worldMatrix = inst->matrix;
    B3D_ListAppend(&g_B3DState->freeInsts, B3D_Node(inst));
    return inst;
}

Inst3D* B3D_LightAlloc() {
    Inst3D* light = NewInst<Inst3D>("B3D_LightAlloc: No free inst ID found!\n");
    if (!light) return nullptr;
    // The flags are assigned, not or'ed, so a light starts with INST_LIGHT as its only flag.
    light->flags = INST_LIGHT;
    light->size = -1;
    light->radius = 0;
    light->lightValue = 2 * QEL_FIX_ONE;
    B3D_ListAppend(&g_B3DState->freeInsts, B3D_Node(light));
    return light;
}

Camera3D* B3D_CameraAlloc() {
    Camera3D* cam = NewInst<Camera3D>("B3D_CameraAlloc: No free inst ID found!\n");
    if (!cam) return nullptr;
    // As with lights, this replaces every flag with INST_CAMERA alone.
    cam->inst.flags = INST_CAMERA;
    cam->viewport[0] = 0;
    cam->viewport[1] = QEL_FIX_ONE;
    cam->viewport[2] = 0;
    cam->viewport[3] = QEL_FIX_ONE;
    cam->focus = 0x4000;
    B3D_ListInit(&cam->items);
    B3D_ListInit(&cam->facing);
    cam->ones[0] = cam->ones[1] = cam->ones[2] = QEL_FIX_ONE;
    B3D_ListAppend(&g_B3DState->freeInsts, B3D_Node(cam));
    B3D_NoteCamera(cam);
    return cam;
}

// Follows the same two-step pattern as NewInst, but against sceneTable, and without the instance
// defaults.
Scene3D* B3D_SceneAlloc() {
    auto* scene = B3D_AllocRecordI<Scene3D>();
    if (!scene) {
        Qel_DPrintf(0, "B3D_SceneAlloc: No free scene ID found!\n");
        return nullptr;
    }
    // The id is stored before the check, so a failed add leaves 0 in a record that is freed right
    // away.
    scene->id = Qel_TableAdd(g_B3DState->sceneTable, reinterpret_cast<uintptr_t>(scene));
    if (!scene->id) {
        B3D_FreeRecordI(scene);
        Qel_DPrintf(0, "B3D_SceneAlloc: No free scene ID found!\n");
        return nullptr;
    }
    B3D_ListInit(&scene->insts);
    B3D_ListInit(&scene->cameras);
    B3D_ListInit(&scene->bufferGroups);
    B3D_ListAppend(&g_B3DState->scenes, B3D_Node(scene));
    scene->systemScale = 0.01f;
    scene->ints[0] = 32;
    scene->ints[1] = 32;
    scene->ints[2] = 64;
    return scene;
}

void B3D_CameraDeleteFromScene(Camera3D* camera) {
    if (camera && camera->inst.scene) B3D_InstDeleteFromScene(&camera->inst, camera->inst.scene);
}

// Moves a camera into a scene's camera list; null arguments do nothing.
void B3D_SceneLinkInst(Scene3D* scene, Camera3D* camera) {
    if (!scene || !camera) return;
    Inst3D* inst = &camera->inst;
    // The camera leaves its old scene first, so it is never in two scenes' camera lists.
    if (inst->scene) B3D_InstDeleteFromScene(inst, inst->scene);
    // A camera under an instance leaves it for the scene's own camera list.
    B3D_InstDetach(inst);
    B3D_ListAppend(&scene->cameras, B3D_Node(camera));
    inst->scene = scene;
    // This runs after inst->scene is set, so the recursion passes the new scene down.
    B3D_InstSetSceneRecursive(inst);
    // Only an enabled scene sets the viewport and marks the camera active. In a disabled scene the
    // camera stays linked but inactive.
    if (scene->flags & SCENE_ENABLED) {
        S_3DSetSceneViewPort(camera);
        camera->camFlags |= CAM_ACTIVE;
    }
}

// Returns the id of the first camera in the list, or 0 for an empty list; scene must not be null.
uint32_t B3D_SceneGetCamera(const Scene3D* scene) {
    const Inst3D* cam = B3D_First<Inst3D>(&scene->cameras);
    return cam ? cam->id : 0;
}
