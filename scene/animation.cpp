/*
 * Runs the per-frame spatial work on scene instances in 16.16 fixed point, with 64-bit
 * intermediates. SceneRotate2 fills world positions and matrices down each child tree. SceneRotate
 * turns those world positions into camera-space viewPos, which RankByDetail and the face-parent
 * rotation in InstAnimate then read. InstCollectLights writes a null-terminated array in global
 * state, and InstChooseLights reads it to fill and sort the light slots. Angles are 16-bit, with
 * 65536 a full turn. CameraUpdateMotion compares a camera against the snapshot it kept on the
 * previous call.
 */
#include "scene/animation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/fixmath.h"
#include "base/general.h"
#include "base/log.h"
#include "render/cameras.h"
#include "render/lights.h"
#include "scene/bodies.h"
#include "scene/geometry.h"
#include "scene/instrefs.h"
#include "scene/smallops.h"
#include "scene/state.h"

namespace {
// The arctangent table's angle for smaller / larger (both 0 or more).
int32_t AtanOf(int64_t smaller, int64_t larger) {
    // With both values 0 this returns entry 0. Otherwise q is smaller/larger in 16.16, capped at
    // 65536, so the table is read at indices 0 through 65536. For example, smaller 1 and larger 2
    // give q = 32768.
    if (larger == 0) return Qel_ArcTanTable()[0];
    const int64_t q = std::min<int64_t>((smaller << 16) / larger, 65536);
    return Qel_ArcTanTable()[q];
}

// Rounded 16.16 product of 64-bit operands, wrapped to 32 bits.
int32_t Mul64(int64_t a, int64_t b) { return static_cast<int32_t>((a * b + 0x8000) >> 16); }

// Each of the three products is rounded separately, and the sum is wrapped back to 32 bits.
int32_t DotRow(const int32_t* row, int64_t x, int64_t y, int64_t z) {
    return static_cast<int32_t>(static_cast<int64_t>(Mul64(row[0], x)) + Mul64(row[1], y) + Mul64(row[2], z));
}

// Returns 0 when there is no system state.
int32_t GameClock() { return g_SystemState ? g_SystemState->gameClock : 0; }
}  // namespace

// Splits the plane into octants so that AtanOf always gets the smaller magnitude over the larger
// one. The result then starts from the nearest axis: 0 along +x, 16384 along +y, 32768 along -x
// and 49152 along -y. For example, x=2, y=1 takes the first branch and returns table[32768]. The
// origin returns 0.
int32_t B3D_Atan2(int32_t yIn, int32_t xIn) {
    const int64_t x = xIn, y = yIn;
    if (x == 0 && y == 0) return 0;
    if (x > 0 && y >= 0 && y < x) return AtanOf(y, x);
    if (x >= 0 && y >= 0) return 16384 - AtanOf(x, y);
    if (x < 0 && y >= 0) return y < -x ? 32768 - AtanOf(y, -x) : 16384 + AtanOf(-x, y);
    if (x < 0) return -y < -x ? 32768 + AtanOf(-y, -x) : 49152 - AtanOf(-x, -y);
    // In the last octant the mask wraps a result of 65536 back to 0.
    return -y < x ? (65536 - AtanOf(-y, x)) & 0xFFFF : 49152 + AtanOf(x, -y);
}

// Only top-level instances are visited here; InstAnimate itself recurses into children.
void B3D_SceneAnimate(Scene3D* scene) {
    Qel_DPrintf(0x2000, "B3D_SceneAnimate: Start\n");
    for (Inst3D* i = B3D_First<Inst3D>(&scene->insts); i; i = B3D_Next(i)) B3D_InstAnimate(i);
}

// Children are handled before the instance itself. A face-parent instance then has its local
// matrix rebuilt from a single angle: the direction of its parent's viewPos in x and y. That
// viewPos is only as current as the last SceneRotate.
void B3D_InstAnimate(Inst3D* inst) {
    for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c)) B3D_InstAnimate(c);
    if (!(inst->flags & INST_FACE_PARENT)) return;
    const Inst3D* parent = inst->parent;
    if (!parent) {
        Qel_DPrintf(0, "B3D_InstAnimate: Parent Inst3D doesnt exist!\n");
        return;
    }
    if (!parent->scene) {
        Qel_DPrintf(0, "B3D_InstAnimate: Parent Inst3D not in a scene!\n");
        return;
    }
    Qel_MatFromAngles(&inst->matrix, 0, 0, B3D_Atan2(parent->viewPos.y, parent->viewPos.x));
}

// For each child, the world position is the parent's world matrix times the child's pos. It is
// scaled by the parent's scale unless INST_UNSCALED_CHILDREN is set, further scaled by the
// parent's size for INST_SCALED_CHILD, and then offset by the parent's worldPos. The walk is
// depth-first, so a child is complete before its own children use it.
void B3D_InstUpdateChildMatrices(Inst3D* p) {
    for (Inst3D* c = B3D_First<Inst3D>(&p->children); c; c = B3D_Next(c)) {
        QelVector v;
        Qel_MatMulVec(&p->worldMatrix, &c->pos, &v);
        if (!(p->flags & INST_UNSCALED_CHILDREN)) {
            v.x = B3D_FixMul(v.x, p->scale.x);
            v.y = B3D_FixMul(v.y, p->scale.y);
            v.z = B3D_FixMul(v.z, p->scale.z);
        }
        if (c->flags & INST_SCALED_CHILD) {
            v.x = B3D_FixMul(v.x, p->size);
            v.y = B3D_FixMul(v.y, p->size);
            v.z = B3D_FixMul(v.z, p->size);
        }
        // Positions are 32-bit words: at their extremes they wrap, as cut keys do.
        Fx_VecAdd(&v, &p->worldPos, &c->worldPos);
        // The w component comes from the transformed vector, not from the sum.
        c->worldPos.w = v.w;
        // A child with any own-matrix flag takes its local matrix as its world matrix and ignores
        // the parent's rotation.
        if (c->flags & (INST_OWN_MATRIX | INST_OWN_MATRIX2 | INST_OWN_MATRIX3)) {
            c->worldMatrix = c->matrix;
        } else {
            QelMatrix m;
            Qel_MatMul(&p->worldMatrix, &c->matrix, &m);
            c->worldMatrix = m;
        }
        B3D_InstUpdateChildMatrices(c);
    }
}

void B3D_InstUpdateTree(Inst3D* inst) { B3D_InstUpdateChildMatrices(inst); }

// Entries with detailSwitch of 0 or less that appear after the first ranked entry are moved to the
// list front, so every unranked entry ends up ahead of firstRanked. Ranked entries get a
// detailValue, and the list is then sorted from firstRanked by ascending detailValue.
void B3D_RankByDetail(B3DList* list) {
    Inst3D* firstRanked = nullptr;
    for (Inst3D* i = B3D_First<Inst3D>(list); i;) {
        // The next entry is taken before a possible move, because prepending changes i's links.
        Inst3D* next = B3D_Next(i);
        if (i->detailSwitch <= 0) {
            if (firstRanked) {
                B3D_ListRemove(B3D_Node(i));
                B3D_ListPrepend(list, B3D_Node(i));
            }
        } else {
            if (!firstRanked) firstRanked = i;
            const int64_t d = B3D_LengthF(&i->viewPos);
            const int64_t r = B3D_InstGetTotalSize(i);
            int32_t value = 0;
            // Nonzero only within 6r + 37000 of the camera. q counts steps of r + 4500; below one
            // step the full detailBase is used, and beyond that it halves per further step. For
            // example, r=500 and d=12000 give a limit of 40000, q=2 and detailBase/2. Values of
            // q-1 of 31 or more give 0 instead of an oversized shift.
            if (d < 6 * r + 37000 && r > 0 && d > 0) {
                const int64_t q = d / (r + 4500);
                if (1 - q > 0) value = i->detailBase;
                else value = q - 1 >= 31 ? 0 : i->detailBase / (int32_t{1} << (q - 1));
            }
            i->detailValue = value;
        }
        i = next;
    }
    if (firstRanked)
        B3D_BubbleSort<Inst3D>(B3D_Node(firstRanked),
                               [](const Inst3D* a, const Inst3D* b) { return a->detailValue < b->detailValue; });
}

// A free draw item is reused when one exists, and otherwise a new record is allocated. Either way
// the item is appended to drawList. A reused item keeps its earlier contents. The result is null
// only when a fresh allocation fails.
B3DDrawItem* B3D_AllocDrawItem() {
    B3DState* s = g_B3DState;
    auto* item = B3D_First<B3DDrawItem>(&s->drawFree);
    if (item) {
        B3D_ListRemove(B3D_Node(item));
    } else {
        item = B3D_AllocRecordI<B3DDrawItem>();
        if (!item) return nullptr;
    }
    B3D_ListAppend(&s->drawList, B3D_Node(item));
    return item;
}

// Bone names come from level 0 of the instance's body. Each name is looked up as a path under the
// instance. boneCount and bones are set before the lookups, so slots whose bone is not found are
// not written. Found bones are hidden unless the show-bones system flag is set, and each is
// recorded as referenced by the instance.
void B3D_InstCreateBones(Inst3D* inst) {
    int32_t count = 0;
    const char* const* names = B3D_BodyGetBones(B3D_FindBody(inst->bodyId), &count);
    if (count <= 0 || !names) return;
    auto* bones = static_cast<Inst3D**>(B3D_AllocMemI(count * static_cast<int32_t>(sizeof(Inst3D*))));
    if (!bones) return;
    inst->boneCount = count;
    inst->bones = bones;
    const bool show = g_SystemState && (g_SystemState->thirdFlags & B3D_SYSTEM_SHOW_BONES);
    for (int32_t i = 0; i < count; ++i) {
        Inst3D* bone = B3DB_InstFindByPathName(inst, names[i]);
        if (!bone) {
            Qel_DPrintf(0, "B3D_InstCreateBones() can't find bone %s\n", names[i] ? names[i] : "");
            continue;
        }
        if (!show) bone->flags |= INST_INVISIBLE;
        bones[i] = bone;
        B3D_NoteInstRef(inst, bone);
    }
}

// Both pass bounds restart at 0, so the recorded range always includes 0. Top-level instances take
// their local pos and matrix as world values before their trees are updated. Skinned instances are
// handled in a second loop so that every bone's world position is already current.
void B3D_SceneRotate2(Scene3D* scene) {
    Qel_DPrintf(0x2000, "B3D_SceneRotate2: Start\n");
    scene->lowestPass = 0;
    scene->highestPass = 0;
    for (Inst3D* i = B3D_First<Inst3D>(&scene->insts); i; i = B3D_Next(i)) {
        i->worldPos = i->pos;
        i->worldMatrix = i->matrix;
        B3D_InstUpdateChildMatrices(i);
        scene->lowestPass = std::min(scene->lowestPass, i->pass);
        scene->highestPass = std::max(scene->highestPass, i->pass);
    }
    for (Inst3D* i = B3D_First<Inst3D>(&scene->insts); i; i = B3D_Next(i)) {
        if (!(i->flags2 & INST2_SKINNED)) continue;
        // Bones are created on first use only; if creation fails, bones stays null and the loop
        // below is skipped.
        if (!i->bones) B3D_InstCreateBones(i);
        // The average over the bones that were found; without any the world
        // position stays as placed.
        int64_t sum[3] = {0, 0, 0};
        int64_t found = 0;
        for (int32_t b = 0; b < i->boneCount && i->bones; ++b) {
            const Inst3D* bone = i->bones[b];
            if (!bone) continue;
            sum[0] += bone->worldPos.x;
            sum[1] += bone->worldPos.y;
            sum[2] += bone->worldPos.z;
            ++found;
        }
        // For example, two bones at x=10 and x=30 put the instance at x=20.
        if (found) {
            i->worldPos.x = static_cast<int32_t>(sum[0] / found);
            i->worldPos.y = static_cast<int32_t>(sum[1] / found);
            i->worldPos.z = static_cast<int32_t>(sum[2] / found);
        }
    }
}

// viewPos is the camera matrix's rows, at offsets 0, 4 and 8, applied to the offset from the
// camera's pos, not from its world position. An INST2_WITH_CAMERA instance is first placed at its
// pos plus the camera's pos, so it moves with the camera. Children are rotated recursively with
// the same camera.
void B3D_SceneRotate(Inst3D* inst, const Camera3D* camera) {
    Qel_DPrintf(0x2000, "B3D_SceneRotate: Start\n");
    const Inst3D& cam = camera->inst;
    if (inst->flags2 & INST2_WITH_CAMERA) {
        inst->worldPos.x = inst->pos.x + cam.pos.x;
        inst->worldPos.y = inst->pos.y + cam.pos.y;
        inst->worldPos.z = inst->pos.z + cam.pos.z;
    }
    inst->flags |= INST_VIEW_DONE;
    const int32_t* m = cam.matrix.m;
    const int64_t dx = static_cast<int64_t>(inst->worldPos.x) - cam.pos.x;
    const int64_t dy = static_cast<int64_t>(inst->worldPos.y) - cam.pos.y;
    const int64_t dz = static_cast<int64_t>(inst->worldPos.z) - cam.pos.z;
    inst->viewPos.x = DotRow(m, dx, dy, dz);
    inst->viewPos.y = DotRow(m + 4, dx, dy, dz);
    inst->viewPos.z = DotRow(m + 8, dx, dy, dz);
    // The reference point is only transformed for entries that take part in detail ranking.
    if (inst->detailSwitch > 0) {
        const int64_t rx = static_cast<int64_t>(inst->refPoint.x) - cam.refPoint.x;
        const int64_t ry = static_cast<int64_t>(inst->refPoint.y) - cam.refPoint.y;
        const int64_t rz = static_cast<int64_t>(inst->refPoint.z) - cam.refPoint.z;
        inst->refViewPos.x = DotRow(m, rx, ry, rz);
        inst->refViewPos.y = DotRow(m + 4, rx, ry, rz);
        inst->refViewPos.z = DotRow(m + 8, rx, ry, rz);
    }
    if ((inst->flags & INST_LIGHT) && inst->rendererLight) S_3DUpdateLightTransform(inst);
    // Only positive components count as far; a large negative component does not set INST2_FAR.
    const bool far = inst->viewPos.x >= 100000001 || inst->viewPos.y >= 100000001 || inst->viewPos.z >= 100000001;
    if (far) inst->flags2 |= INST2_FAR;
    else inst->flags2 &= ~INST2_FAR;
    for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c)) B3D_SceneRotate(c, camera);
}

// Considers top-level instances and their direct children only, not deeper descendants. At most
// B3D_MAX_COLLECTED_LIGHTS lights are stored, followed by a null, so the array needs one more
// entry than that. Non-ranged lights are always kept. Ranged lights are kept when the max-axis
// distance to inst->pos is below range, or when range/distance in 16.16 exceeds 6553. For example,
// range 1000 with distance 5000 gives 13107 and the light is kept, while distance 20000 gives 3276
// and it is dropped.
void B3D_InstCollectLights(Scene3D* scene, const Inst3D* inst) {
    B3DState* s = g_B3DState;
    int32_t n = 0;
    auto consider = [&](Inst3D* light) {
        if (!(light->flags & INST_LIGHT) || n >= B3D_MAX_COLLECTED_LIGHTS) return;
        const int64_t d = B3D_VecMaxAbsDiff(&light->worldPos, &inst->pos);
        const bool ranged = light->flags & (INST_POINT_LIGHT | INST_SPOT_LIGHT);
        if (!ranged || d < light->lightRange || (d != 0 && (static_cast<int64_t>(light->lightRange) << 16) / d > 6553))
            s->collectedLights[n++] = light;
    };
    for (Inst3D* t = B3D_First<Inst3D>(&scene->insts); t; t = B3D_Next(t)) consider(t);
    for (Inst3D* t = B3D_First<Inst3D>(&scene->insts); t; t = B3D_Next(t))
        for (Inst3D* c = B3D_First<Inst3D>(&t->children); c; c = B3D_Next(c)) consider(c);
    s->collectedLights[n] = nullptr;
}

// Priority starts from the light's colour weighted 0.299/0.587/0.114. A directional light adds
// 768. Point and spot lights fall off linearly from the full value to half of it across their
// range and are 0 beyond it. Any other light gets -1. For example, b=200, range 1000 and d=500
// give 200 - 200*500/2000 = 150.
void B3D_InstChooseLights(const Inst3D* inst) {
    if (inst->radius <= 1 || inst->totalRadius <= 1) return;
    B3DState* s = g_B3DState;
    B3D_ResetLightSlots();
    const int32_t slots = std::min(s->lightSlotCount, B3D_LIGHT_SLOTS);
    for (int32_t i = 0; i <= B3D_MAX_COLLECTED_LIGHTS && s->collectedLights[i]; ++i) {
        const Inst3D* light = s->collectedLights[i];
        const int64_t b = static_cast<int64_t>(0.299 * light->lightColor[0] + 0.587 * light->lightColor[1] +
                                               0.114 * light->lightColor[2]);
        const int64_t d = std::max<int64_t>(
            static_cast<int64_t>(B3D_VecMaxAbsDiff(&inst->worldPos, &light->worldPos)) - inst->size, 0);
        int64_t p;
        if (light->flags & INST_DIRECTIONAL_LIGHT) {
            p = b + 768;
        } else if (light->flags & (INST_POINT_LIGHT | INST_SPOT_LIGHT)) {
            const int64_t twoRange = 2 * static_cast<int64_t>(light->lightRange);
            if (d < light->lightRange) p = twoRange == 0 ? b : b - b * d / twoRange;
            else p = 0;
        } else {
            p = -1;
        }
        if ((light->flags & INST_SPOT_LIGHT) && p > 0) {
            const QelVector diff{inst->worldPos.x - light->worldPos.x, inst->worldPos.y - light->worldPos.y,
                                 inst->worldPos.z - light->worldPos.z, 0};
            // Spot direction only applies beyond sixteen sizes away. The priority is then scaled
            // by the un-normalised dot product of the offset with the light's third matrix row, so
            // a light pointing away goes negative and is dropped.
            if (static_cast<int64_t>(B3D_VecMaxAbs(&diff)) > 16 * static_cast<int64_t>(inst->size)) {
                const int32_t* z = light->worldMatrix.m + 8;
                const int64_t dot = DotRow(z, diff.x, diff.y, diff.z);
                p = std::clamp<int64_t>((p * dot + 0x8000) >> 16, INT32_MIN, INT32_MAX);
            }
        }
        // Entries of 15 or less never take a slot.
        if (p <= 15) continue;
        B3DLightSlot entry{i, static_cast<int32_t>(std::min<int64_t>(p, INT32_MAX)),
                           static_cast<int32_t>(std::min<int64_t>(d, INT32_MAX))};
        // A light goes into the first empty slot (index below 0). With no empty slot it replaces
        // the lowest-priority slot, but only if that priority is strictly lower than its own.
        // Slots at 65535 or above are never replaced.
        int32_t target = -1;
        for (int32_t k = 0; k < slots; ++k)
            if (s->lightSlots[k].index < 0) {
                target = k;
                break;
            }
        if (target < 0) {
            int32_t lowest = 65535;
            for (int32_t k = 0; k < slots; ++k)
                if (s->lightSlots[k].priority < lowest) {
                    lowest = s->lightSlots[k].priority;
                    target = k;
                }
            if (target >= 0 && lowest >= entry.priority) target = -1;
        }
        if (target >= 0) s->lightSlots[target] = entry;
    }
    // Only the leading run of filled slots is sorted. B3DLightSlot's second word is the priority,
    // since the entry is built as index, priority, distance.
    int32_t used = 0;
    while (used < slots && s->lightSlots[used].index >= 0) ++used;
    std::qsort(s->lightSlots, static_cast<size_t>(used), sizeof(B3DLightSlot), B3D_CompareSecondWord);
}

namespace {
// The 16-bit angle of the direction (a, b), taken into -32767..32768, scaled
// by 1.0 minus the absolute third component; 0 below both thresholds.
int32_t RollPart(int32_t a, int32_t b, int32_t first, int32_t second, int32_t third) {
    // Near-zero directions, with first below 655 and second below 6553 in magnitude, give no roll.
    if (std::abs(static_cast<int64_t>(first)) < 655 && std::abs(static_cast<int64_t>(second)) < 6553) return 0;
    int32_t angle = B3D_Atan2(b, a);
    // Angles above a half turn are folded to negative, so small rolls either way stay small.
    if (angle > 32768) angle -= 65536;
    return Mul64(angle, QEL_FIX_ONE - std::min<int64_t>(std::abs(static_cast<int64_t>(third)), QEL_FIX_ONE));
}
}  // namespace

// A motionTime of 0 means there is no snapshot yet, so the call only records one; a clock of 0
// keeps it that way on every call. Velocity and the third-row rate are per 1000 clock units, so
// moving 500 in dt=50 gives 10000. They are updated only for dt from 1 to 9999 and moves under
// 1000000. Roll always changes by the average of two roll parts.
void B3D_CameraUpdateMotion(Camera3D* camera) {
    Inst3D& inst = camera->inst;
    const int32_t clock = GameClock();
    if (camera->motionTime != 0) {
        const int32_t dt = B3D_ClockDiff(clock, camera->motionTime);
        const double dx = static_cast<double>(inst.pos.x) - camera->motionPos.x;
        const double dy = static_cast<double>(inst.pos.y) - camera->motionPos.y;
        const double dz = static_cast<double>(inst.pos.z) - camera->motionPos.z;
        const int64_t dist = static_cast<int64_t>(std::sqrt(dx * dx + dy * dy + dz * dz));
        if (dt >= 1 && dt <= 9999 && dist < 1000000) {
            const int32_t* now = &inst.pos.x;
            const int32_t* then = &camera->motionPos.x;
            for (int k = 0; k < 3; ++k) {
                inst.velocity[k] = static_cast<int32_t>((static_cast<int64_t>(now[k]) - then[k]) * 1000 / dt);
                camera->zRate[k] = static_cast<int32_t>(
                    (static_cast<int64_t>(inst.matrix.m[8 + k]) - camera->motionMatrix.m[8 + k]) * 1000 / dt);
            }
        }
        const QelVector xRow{inst.matrix.m[0], inst.matrix.m[1], inst.matrix.m[2], 0};
        const QelVector yRow{inst.matrix.m[4], inst.matrix.m[5], inst.matrix.m[6], 0};
        QelVector r0, r1;
        // Both current rows are expressed in the previous frame, so they measure the rotation
        // since the snapshot.
        Qel_MatTransMulVec(&camera->motionMatrix, &xRow, &r0);
        Qel_MatTransMulVec(&camera->motionMatrix, &yRow, &r1);
        const int32_t a = RollPart(r0.x, r0.y, r0.x, r0.y, r0.z);
        // The y row is turned a quarter turn so that, like the x row, it gives angle 0 when there
        // is no roll.
        const int32_t b = RollPart(r1.y, -r1.x, r1.x, r1.y, r1.z);
        camera->roll = (camera->roll - (a + b) / 2) & 0xFFFF;
    }
    // The snapshot is always refreshed, even when the rates were not updated.
    camera->motionTime = clock;
    camera->motionPos = inst.pos;
    camera->motionMatrix = inst.matrix;
}
