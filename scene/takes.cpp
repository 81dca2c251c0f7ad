/*
 * Plays cuts as takes: each take, held in the take table, gives one instance to each path of a cut
 * and runs a path job on it. J3D_TakeStartInScene loads the cut through J3D_TakeLoadCut, which
 * builds lights and bodies and lends the caller's camera to the first camera path, then
 * J3D_TakePlay starts the jobs. J3D_TakesUpdate runs once per frame: it runs the cut-event hooks
 * over every instance tree, copies moved instances onto the ones bound to them, applies each
 * take's matrix and offsets, and stops running takes that have no running job left. Stopping ends
 * the jobs and answers a waiting caller through J3D_DoEngineReply, and J3D_TakeFree leaves the
 * table at once but releases its memory only after the open pass.
 */
#include "scene/takes.h"

#include <algorithm>
#include <vector>

#include "base/general.h"
#include "base/log.h"
#include "base/strings.h"
#include "render/cameras.h"
#include "script/context.h"
#include "script/values.h"
#include "base/standin_calls.h"
#include "render/lights.h"
#include "scene/allocs.h"
#include "scene/caches.h"
#include "scene/cutevents.h"
#include "scene/jobs.h"
#include "scene/geometry.h"
#include "scene/smallops.h"
#include "scene/state.h"
#include "scene/texanim.h"
#include "scene/trees.h"
#include "script/passes.h"

void J3D_DoEngineReply(int32_t module, int32_t handle, int32_t code) {
    Qel_DPrintf(4, "J3D_DoEngineReply(%d, %d, %d)\n", module, handle, code);
    const SE_Context* ctx = g_SEContext;
    // A reply needs a context whose nextModule is above 1 and a module index below both nextModule
    // and SE_MODULE_RECORDS; any other index drops the reply without a message.
    if (!ctx || ctx->nextModule <= 1 || module < 0 || module >= SE_MODULE_RECORDS || module >= ctx->nextModule) return;
    const EngineModuleEntry& e = ctx->modules[module];
    if (e.ReturnInt) e.ReturnInt(static_cast<uint32_t>(handle), code);
}

J3D_Take* J3D_TakeAlloc() {
    // The memory is zeroed, so insts, cutId, the reply fields, pos and offset all start at 0.
    auto* take = static_cast<J3D_Take*>(B3D_AllocMemJ(sizeof(J3D_Take), B3D_MEM_ZERO));
    if (!take) {
        Qel_DPrintf(0, "J3D_TakeAlloc() No MEM for take\n");
        return nullptr;
    }
    take->id = Qel_TableAdd(g_B3DState->takeTable, reinterpret_cast<uintptr_t>(take));
    // An id of 0 means the table refused the entry; the memory is released so nothing is left that
    // no id can reach.
    if (!take->id) {
        B3D_FreeMemJ(sizeof(J3D_Take), take, 0);
        Qel_DPrintf(0, "J3D_TakeAlloc() No MEM for take\n");
        return nullptr;
    }
    // Only the matrix needs setting up, from angles 0, 0, 0; the zeroed pos and offset add nothing
    // until they are set.
    Qel_MatFromAngles(&take->matrix, 0, 0, 0);
    take->state = TAKE_ALLOCATED;
    return take;
}

J3D_Take* J3D_TakeFind(uint32_t id) {
    return g_B3DState ? reinterpret_cast<J3D_Take*>(Qel_TableGet(g_B3DState->takeTable, id)) : nullptr;
}

namespace {
// J3D_JobStop sets JOB_STOPPED but leaves JOB_RUNNING set, so a job counts as running only while
// the first flag is set and the second is not.
bool JobRuns(const Inst3D* inst) { return (inst->jobFlags & JOB_RUNNING) && !(inst->jobFlags & JOB_STOPPED); }

// The lent camera may be freed by its script while the take holds it: its
// entry is dropped then, so nothing steps on the freed record.
void DropFreedCamera(J3D_Take* take) {
    // There is nothing to check without a lent camera, without the array, or when the stored path
    // index lies outside it.
    if (!take->cameraId || !take->insts || take->cameraPath < 0 || take->cameraPath >= take->instCount) return;
    // The entry stays only while the slot holds the very record that B3D_InstFind returns for the
    // id; a freed camera, or an id now used by another record, clears both the slot and the id.
    if (take->insts[take->cameraPath] && B3D_InstFind(take->cameraId) == take->insts[take->cameraPath]) return;
    take->insts[take->cameraPath] = nullptr;
    take->cameraId = 0;
}

// Both terms are needed because cameraPath defaults to 0: without a lent camera, path 0 is an
// ordinary instance and must be freed like the others.
bool IsLentCamera(const J3D_Take* take, int32_t i) { return take->cameraId && i == take->cameraPath; }

}  // namespace

void J3D_TakeTransformInsts(J3D_Take* take) {
    // This runs on every update, so each non-null slot gets the take's rotation and shift applied
    // once per frame on top of whatever its job set.
    if (!take->cutId || !take->insts) return;
    // A freed camera is cleared first so its stale record is never written.
    DropFreedCamera(take);
    for (int32_t i = 0; i < take->instCount; ++i) {
        Inst3D* inst = take->insts[i];
        if (!inst) continue;
        QelVector v;
        Qel_MatMulVec(&take->matrix, &inst->pos, &v);
        // The position gets take->pos added, but the reference point below gets take->offset
        // added; w comes from the matrix product in both.
        inst->pos = {v.x + take->pos.x, v.y + take->pos.y, v.z + take->pos.z, v.w};
        QelMatrix m;
        Qel_MatMul(&take->matrix, &inst->matrix, &m);
        inst->matrix = m;
        Qel_MatMulVec(&take->matrix, &inst->refPoint, &v);
        inst->refPoint = {v.x + take->offset.x, v.y + take->offset.y, v.z + take->offset.z, v.w};
    }
}

int32_t J3D_TakeCheckFinished(J3D_Take* take) {
    DropFreedCamera(take);
    // A take with no cut or no instances returns 0 here without being stopped.
    if (!take->cutId || take->instCount == 0 || !take->insts) return 0;
    int32_t count = 0;
    // A take whose cut was unloaded has nothing left to play: it stops like a
    // finished one, so the task waiting on it is woken.
    if (J3D_FindCut(take->cutId))
        for (int32_t i = 0; i < take->instCount; ++i)
            if (take->insts[i] && JobRuns(take->insts[i])) ++count;
    if (count == 0) {
        Qel_DPrintf(4, "J3D_TakeCheckFinished() stopping cutid %d\n", take->cutId);
        J3D_TakeStop(take);
    }
    return count;
}

namespace {
// The caller that waits on the take hears once that it stopped.
void AnswerTakeWaiter(J3D_Take* take) {
    if (!take->replyModule || !take->replyHandle) return;
    // Both fields are cleared before the reply, so code that the reply reaches finds no waiter and
    // cannot answer the caller a second time.
    const int32_t module = take->replyModule, handle = take->replyHandle;
    take->replyModule = 0;
    take->replyHandle = 0;
    J3D_DoEngineReply(module, handle, B3D_REPLY_TAKE_STOPPED);
}
}  // namespace

void J3D_TakeStop(J3D_Take* take) {
    // Only a running take stops; a loaded or already stopped take is left as it is and its waiter
    // is not answered here.
    if (take->state != TAKE_RUNNING) return;
    DropFreedCamera(take);
    if (take->insts)
        for (int32_t i = 0; i < take->instCount; ++i)
            if (take->insts[i] && JobRuns(take->insts[i])) J3D_JobStop(take->insts[i]);
    AnswerTakeWaiter(take);
    take->state = TAKE_STOPPED;
}

int32_t J3D_JobGetRemainingTime(const Inst3D* inst) {
    // The elapsed time is measured on the game clock from jobOrigin. For example, with jobTo 500,
    // a path 300 long and 100 elapsed, the result is min(400, 200) = 200.
    if (!JobRuns(inst)) return 0;
    const J3D_Cut* cut = J3D_CutIsLoaded(inst->cutId);
    if (!cut) return 0;
    const int32_t clock = g_SystemState ? g_SystemState->gameClock : 0;
    const int64_t elapsed = B3D_ClockDiff(clock, inst->jobOrigin);
    const int64_t left = inst->jobTo - elapsed;
    if (inst->jobFlags & JOB_END_TIME_ONLY) return static_cast<int32_t>(left);
    int64_t length = 0;
    // A path index outside the cut leaves the length at 0, so the job's limit falls back to 0
    // minus the elapsed time.
    if (inst->pathNr >= 0 && inst->pathNr < cut->pathCount && cut->paths)
        length = J3D_CutGetLength(&cut->paths[inst->pathNr]);
    return static_cast<int32_t>(std::min(left, length - elapsed));
}

int32_t J3D_TakeGetRemainingTime(const J3D_Take* take) {
    if (!take->insts) return 0;
    // Starting from 0 makes the result at least 0, even when every job has overrun and reports a
    // negative time.
    int32_t best = 0;
    for (int32_t i = 0; i < take->instCount; ++i)
        if (take->insts[i]) best = std::max(best, J3D_JobGetRemainingTime(take->insts[i]));
    return best;
}

void J3D_JobStop(Inst3D* inst) {
    // A waiter hears once: JOB_WAITING is cleared before the reply, and once JOB_STOPPED is set,
    // later calls send nothing.
    if (!(inst->jobFlags & JOB_STOPPED) && (inst->jobFlags & JOB_WAITING)) {
        inst->jobFlags &= ~JOB_WAITING;
        J3D_DoEngineReply(inst->replyModule, inst->replyHandle, B3D_REPLY_JOB_STOPPED);
    }
    inst->jobFlags |= JOB_STOPPED;
}

// ------------------------------------------------------------------ take start and update

namespace {

// A take without a scene keeps its instances in no scene.
void AddToScene(Inst3D* inst, Scene3D* scene) {
    if (scene) B3D_InstAddToScene(inst, scene);
}

void UpdateLight(Inst3D* light) {
    // Only a light that already has a renderer light is pushed to the renderer.
    if (light->rendererLight) S_3DUpdateLight(light);
}

Inst3D* NewLight(int32_t word) {
    Inst3D* light = B3D_LightAlloc();
    if (!light) return nullptr;
    // Word -2 makes a point light with a fixed range and fixed attenuation, and has no colour
    // digits.
    if (word == -2) {
        light->lightRange = 300000;
        light->flags |= INST_POINT_LIGHT;
        light->lightAtten[0] = 0x10000;
        light->lightAtten[1] = 0;
        light->lightAtten[2] = 0x80000;
        return light;
    }
    // For a positive word this is the word modulo 1000. Its three digits are red, green and blue,
    // each scaled from 0..9 to 0..255: 1905 gives 905, so red is 255, green is 0 and blue is
    // 5*255/9 = 141.
    const int32_t code = word - (word / 1000) * 1000;
    light->lightColor[0] = static_cast<uint16_t>(code / 100 * 255 / 9);
    light->lightColor[1] = static_cast<uint16_t>(code / 10 % 10 * 255 / 9);
    light->lightColor[2] = static_cast<uint16_t>(code % 10 * 255 / 9);
    // Words from 3000 up make spot lights with an identity matrix; words 1000 to 2999 keep only
    // their colour.
    if (word >= 3000) {
        light->flags |= INST_SPOT_LIGHT;
        light->lightAtten[0] = 0;
        light->lightAtten[1] = 0xa0000;
        light->lightAtten[2] = 0;
        light->lightRange = 1000000;
        Qel_MatIdentity(&light->matrix);
    }
    return light;
}

}  // namespace

void J3D_TakesUpdate() {
    StandIn_Record("J3D_TakesUpdate");
    if (!g_B3DState) return;
    // The frame list is emptied here and read after J3D_CutEventRunIds, so the entries handled
    // below come from this frame's walk.
    g_J3DFrameList.count = 0;
    // The ids of every tree first: "CutEvent" tasks run during the walk and
    // may free instances and scenes.
    std::vector<uint32_t> ids;
    for (Inst3D* i = B3D_First<Inst3D>(&g_B3DState->freeInsts); i; i = B3D_Next(i)) J3D_CollectTreeIds(i, &ids);
    for (Scene3D* s = B3D_First<Scene3D>(&g_B3DState->scenes); s; s = B3D_Next(s)) {
        for (Inst3D* i = B3D_First<Inst3D>(&s->insts); i; i = B3D_Next(i)) J3D_CollectTreeIds(i, &ids);
        for (Inst3D* i = B3D_First<Inst3D>(&s->cameras); i; i = B3D_Next(i)) J3D_CollectTreeIds(i, &ids);
    }
    J3D_CutEventRunIds(ids);

    for (int32_t n = 0; n < g_J3DFrameList.count; ++n) {
        Inst3D* inst = g_J3DFrameList.insts[n];
        // An entry whose id no longer finds the same record was freed during the walk and is
        // skipped.
        if (B3D_InstFind(g_J3DFrameList.ids[n]) != inst) continue;
        Inst3D* follower = inst->boundInst;
        // Self-bound instances are skipped, because copying onto itself changes nothing.
        if (!follower || follower == inst) continue;
        follower->pos = inst->pos;
        follower->matrix = inst->matrix;
    }

    QelTable* table = g_B3DState->takeTable;
    // The table is walked by key and each take is fetched again by its key, so an entry emptied
    // during the walk reads as null and is passed over.
    for (uint32_t key = Qel_TableNext(table, 0); key; key = Qel_TableNext(table, key)) {
        auto* take = reinterpret_cast<J3D_Take*>(Qel_TableGet(table, key));
        if (!take) continue;
        DropFreedCamera(take);
        J3D_TakeTransformInsts(take);
        // Only running takes can finish; loaded and stopped ones are moved but never stopped here.
        if (take->state == TAKE_RUNNING) J3D_TakeCheckFinished(take);
    }
}

int32_t J3D_TakeLoadCut(J3D_Take* take, J3D_Cut* cut, Scene3D* scene, Camera3D* camera) {
    // A freed take loads nothing, so a released record gets no new array.
    if (J3D_TakeFreed(take)) return 0;
    Qel_DPrintf(4, "J3D_TakeLoadCut(%d) start\n", cut->id);
    take->cutId = static_cast<int32_t>(cut->id);
    take->scene = scene;
    // A cut without a path array counts as having no paths, and the take then has no array at all.
    const int32_t count = cut->paths ? cut->pathCount : 0;
    if (count > 0) {
        // The array is zeroed, so a path that makes nothing leaves a null slot that every loop
        // skips.
        take->insts = static_cast<Inst3D**>(B3D_AllocMemJ(count * static_cast<int32_t>(sizeof(Inst3D*)), B3D_MEM_ZERO));
        if (!take->insts) return 0;
    }
    take->instCount = count;
    take->cameraId = 0;
    // cameraPath 0 means nothing while cameraId is 0; IsLentCamera checks the id first.
    take->cameraPath = 0;
    bool cameraSeen = false;
    for (int32_t i = 0; i < count; ++i) {
        const J3D_CutPath& path = cut->paths[i];
        const int32_t word = path.reference;
        Inst3D* inst = nullptr;
        if (word == -1) {
            // Only the first camera path is used. Without a camera argument its slot stays null,
            // but later camera paths are still ignored.
            if (cameraSeen) {
                Qel_DPrintf(0,
                            "J3D_TakeLoadCut(cutid=%d) More than 1 camera defined (does not work for B3D Takes), "
                            "ignoring camera in path %d!\n",
                            cut->id, i);
            } else {
                cameraSeen = true;
                if (camera) {
                    take->insts[i] = &camera->inst;
                    take->cameraId = camera->inst.id;
                    take->cameraPath = i;
                }
            }
            continue;
        }
        // Word -2 and words 1000 to 3999 are lights; words 2000 to 2999 are also marked, with a
        // mark value of 0.
        if (word == -2 || (word >= 1000 && word <= 3999)) {
            inst = NewLight(word);
            if (!inst) continue;
            UpdateLight(inst);
            AddToScene(inst, scene);
            if (word >= 2000 && word <= 2999) {
                inst->flags |= INST_MARKED;
                inst->markValue = 0;
            }
        } else if (path.flags & PATH_BODY) {
            inst = B3D_AllocInst();
            if (!inst) continue;
            B3D_InstSetBody(inst, word);
            AddToScene(inst, scene);
        } else {
            Qel_DPrintf(0, "J3D_TakeLoadCut(cutid=%d) Path body id %d is actually a cut id\n", cut->id, word);
            continue;
        }
        take->insts[i] = inst;
    }
    // A loaded take is STOPPED, not RUNNING, until J3D_TakePlay finds a job running.
    take->state = TAKE_STOPPED;
    return 1;
}

int32_t J3D_TakePlay(J3D_Take* take) {
    DropFreedCamera(take);
    J3D_Cut* cut = J3D_CutIsLoaded(take->cutId);
    if (!cut || !take->insts) return 0;
    // The job for slot i plays path i, so the loop stops at the shorter of the array and the cut's
    // path list.
    for (int32_t i = 0; i < take->instCount && i < cut->pathCount; ++i)
        if (take->insts[i]) J3D_JobStartInst(take->insts[i], 0, i, cut, 0, 0);
    int32_t running = 0;
    for (int32_t i = 0; i < take->instCount; ++i)
        if (take->insts[i] && JobRuns(take->insts[i])) ++running;
    // When no job started, the state stays as it was and the caller gets 0.
    if (!running) return 0;
    take->state = TAKE_RUNNING;
    return 1;
}

int32_t J3D_TakeStartInScene(J3D_Take* take, J3D_Cut* cut, Scene3D* scene, Camera3D* camera) {
    if (!take || !cut || J3D_TakeFreed(take)) return 0;
    // A running take is stopped first, so its jobs end and their waiters are answered before new
    // jobs start.
    if (take->state == TAKE_RUNNING) J3D_TakeStop(take);
    // A caller of an earlier start that still waits (a take saved while it
    // waited) is answered before a new caller can take its place.
    AnswerTakeWaiter(take);
    // A different cut clears the take so it can be rebuilt. The same cut keeps its instances:
    // starting cut 7 on a take loaded with cut 7 only restarts the jobs.
    if (take->cutId && take->cutId != static_cast<int32_t>(cut->id)) J3D_TakeClear(take);
    if (!take->cutId && !J3D_TakeLoadCut(take, cut, scene, camera)) return 0;
    return J3D_TakePlay(take);
}

namespace {
// A take that goes stops first, so no job it gave and no caller waiting on it
// is left waiting; then its instances go (the lent camera stays its
// caller's).
void ReleaseTakeInsts(J3D_Take* take) {
    // The stop comes before the instances go, so the jobs on them end while their records still
    // exist.
    if (take->state == TAKE_RUNNING) J3D_TakeStop(take);
    AnswerTakeWaiter(take);
    DropFreedCamera(take);
    if (!take->insts) return;
    for (int32_t i = 0; i < take->instCount; ++i) {
        Inst3D* inst = take->insts[i];
        if (!inst) continue;
        take->insts[i] = nullptr;
        // The lent camera's slot is emptied but its record is not freed; only the job the take
        // started on it is ended.
        if (IsLentCamera(take, i)) {
            // The camera is the caller's: only the job the take gave it ends.
            if (JobRuns(inst)) J3D_JobStop(inst);
            continue;
        }
        B3D_InstFree(inst);
    }
    // The array size is recomputed from instCount, so instCount must still hold the loaded count
    // at this point.
    B3D_FreeMemJ(take->instCount * static_cast<int32_t>(sizeof(Inst3D*)), take->insts, 0);
    take->insts = nullptr;
    take->cameraId = 0;
}

// A freed take's memory; a caller that an operation holding it made wait
// since is answered, and an array it was given goes (the instances in it are
// their owners').
void ReleaseTake(void* record) {
    auto* take = static_cast<J3D_Take*>(record);
    AnswerTakeWaiter(take);
    if (take->insts) B3D_FreeMemJ(take->instCount * static_cast<int32_t>(sizeof(Inst3D*)), take->insts, 0);
    B3D_FreeMemJ(sizeof(J3D_Take), take, 0);
}
}  // namespace

void J3D_TakeClear(J3D_Take* take) {
    // A null take is ignored.
    if (!take) return;
    ReleaseTakeInsts(take);
    take->instCount = 0;
    take->cutId = 0;
    // With cutId 0 and state TAKE_ALLOCATED, the next start loads its cut again from scratch.
    take->state = TAKE_ALLOCATED;
}

void J3D_TakeFree(J3D_Take* take) {
    if (!take || J3D_TakeFreed(take)) return;
    // Its instances go while it is still in the table: the free of one may
    // take others of the array with it, which the table's walk then clears.
    ReleaseTakeInsts(take);
    // The entry is removed only while the table still maps this id to this very take.
    if (g_B3DState && Qel_TableGet(g_B3DState->takeTable, take->id) == reinterpret_cast<uintptr_t>(take))
        Qel_TableRemove(g_B3DState->takeTable, take->id);
    take->insts = nullptr;
    take->instCount = 0;
    take->cutId = 0;
    // TAKE_FREED makes J3D_TakeLoadCut and J3D_TakeStartInScene refuse the record until its memory
    // is released.
    take->state = TAKE_FREED;
    // Memory release is handed to SE_ReleaseAfterPass, so pointers held during the current pass
    // stay readable.
    SE_ReleaseAfterPass(ReleaseTake, take);
}

int J3D_TakeFreed(const J3D_Take* take) { return take && take->state == TAKE_FREED ? 1 : 0; }

void J3D_TakeFreeAll() {
    B3DState* s = g_B3DState;
    if (!s) return;
    // Each round starts again from the first key, because J3D_TakeFree removes the entry it frees
    // and null entries are removed directly, so the table shrinks each round.
    while (const uint32_t k = Qel_TableNext(s->takeTable, 0)) {
        if (auto* take = reinterpret_cast<J3D_Take*>(Qel_TableGet(s->takeTable, k))) J3D_TakeFree(take);
        else Qel_TableRemove(s->takeTable, k);
    }
}

// The result only tells whether J3D_GetCut returned a cut; the cut itself is not kept here.
int32_t J3D_CutPreload(int32_t cutId) { return J3D_GetCut(cutId) ? 1 : 0; }
