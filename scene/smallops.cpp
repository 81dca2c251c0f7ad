/*
 * Gathers small services of the 3D scene layer: setters for instance and camera fields, lookups of
 * cuts, paths, skins, icons and key records, instance-tree walks, icon and screen texture
 * matrices, sorts and frees of particles, camera items and scene buffers, and fixed-point
 * arithmetic. Most functions read or relink lists kept in the shared engine state g_B3DState, such
 * as its scenes, draw list, free and live particle lists, and its skin, icon and cut tables.
 * Instance operations walk each instance's children list depth-first. An instance reaches its cut
 * path through its cutId and its pathNr index. Divisions here, through Quot and B3D_FixDiv, shift
 * the dividend left by 16, so their results carry 16 fractional bits.
 */
#include "scene/smallops.h"

#include <initializer_list>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/catalog.h"
#include "base/ebm.h"
#include "base/general.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/strings.h"
#include "base/texcache.h"
#include "render/cameras.h"
#include "render/lights.h"
#include "render/materialnames.h"
#include "render/particles.h"
#include "scene/bodyrecord.h"
#include "scene/fxparams.h"
#include "scene/geometry.h"
#include "scene/state.h"
#include "scene/texanim.h"
#include "scene/trees.h"

// ------------------------------------------------------------------ setters and getters

void B3D_InstSetPos(Inst3D* inst, int32_t x, int32_t y, int32_t z) {
    inst->pos.x = x;
    inst->pos.y = y;
    inst->pos.z = z;
}

// Copies only the rotation matrix; the position is left as it is.
void B3D_InstCopyRot(const Inst3D* from, Inst3D* to) { to->matrix = from->matrix; }

void B3D_InstSetSizeUsed(Inst3D* inst, int32_t size) {
    // A null instance or a negative size leaves the instance untouched; otherwise the size-used
    // flag and the size are set together.
    if (!inst || size < 0) return;
    inst->flags |= INST_SIZE_USED;
    inst->usedSize = size;
}

void B3D_InstSetInvis(Inst3D* inst, int32_t on) {
    // Reaches the instance and its direct children only; grandchildren keep their invisible bit,
    // unlike B3D_InstSetShown, which recurses through the whole subtree.
    auto apply = [on](Inst3D* i) {
        if (on) i->flags |= INST_INVISIBLE;
        else i->flags &= ~INST_INVISIBLE;
    };
    apply(inst);
    for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c)) apply(c);
}

int32_t B3D_InstSetOverrideEffect(Inst3D* inst, int32_t code) {
    int32_t value = 0;
    // Maps codes 1 to 4 onto -4 to -1 and code 8 onto -6; any other code stores 0. For example,
    // code 2 stores -3.
    switch (code) {
        case 1: value = -4; break;
        case 2: value = -3; break;
        case 3: value = -2; break;
        case 4: value = -1; break;
        case 8: value = -6; break;
        default: break;
    }
    inst->overrideEffect = value;
    // Setting an override effect also resets the alpha override, so a B3D_InstSetAlphaOverride
    // call must come after this one to stay in force.
    inst->alphaOverride = 0;
    // Each child gets the same code and recurses in turn, so the whole subtree ends with the same
    // value and a zero alpha override; the return value is 1 in every case.
    for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c)) B3D_InstSetOverrideEffect(c, code);
    return 1;
}

void B3D_InstSetAlphaOverride(Inst3D* inst, int32_t value) { inst->alphaOverride = value; }

void B3D_InstSetAlphaOverrideRecursive(Inst3D* inst, int32_t value) {
    // Goes through B3D_InstForTree, so the instance and every descendant get the value; the lambda
    // ignores the second extra argument.
    B3D_InstForTree(
        inst, [](Inst3D* i, intptr_t v, intptr_t) { i->alphaOverride = static_cast<int32_t>(v); }, value, 0);
}

// These only OR in or clear bits on one instance; nothing reaches the children.
void B3D_InstSetFlags(Inst3D* inst, uint32_t bits) { inst->flags |= bits; }
void B3D_InstSetFlags2(Inst3D* inst, uint32_t bits) { inst->flags2 |= bits; }
void B3D_InstClearFlags2(Inst3D* inst, uint32_t bits) { inst->flags2 &= ~bits; }

void B3D_InstSetFlagsRecursive(Inst3D* inst, uint32_t flags2Bits, uint32_t flagsBits) {
    if (!inst) return;
    // Both words are ORed into every instance of the subtree, and bits already set stay set; a
    // null instance ends the walk.
    inst->flags2 |= flags2Bits;
    inst->flags |= flagsBits;
    for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c))
        B3D_InstSetFlagsRecursive(c, flags2Bits, flagsBits);
}

void B3D_InstSetShown(Inst3D* inst, int32_t show) {
    if (show) inst->flags &= ~INST_HIDDEN;
    else inst->flags |= INST_HIDDEN;
    for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c)) B3D_InstSetShown(c, show);
}

void B3D_InstClearFrameMark(Inst3D* inst) {
    // While the engine is replaying, the mark is left set, yet the walk still visits every
    // descendant.
    if (!(g_B3DState->engineFlags & B3D_ENGINE_REPLAYING)) inst->flags &= ~INST_FRAME_MARK;
    for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c)) B3D_InstClearFrameMark(c);
}

void B3D_InstSetMark(Inst3D* inst, int32_t value) {
    inst->flags |= INST_MARKED;
    inst->markValue = value;
}

void B3D_InstSetColorModifier(Inst3D* inst, int32_t a, int32_t b, int32_t c, int32_t d) {
    inst->colorModifier[0] = a;
    inst->colorModifier[1] = b;
    inst->colorModifier[2] = c;
    inst->colorModifier[3] = d;
}

void B3D_InstSetColorModifierWord(Inst3D* inst, int32_t which, int32_t value) {
    // Only selectors 0, 1 and 4 write anything: 0 and 1 go to the first two modifier words and 4
    // goes to the first extra word; every other selector is ignored.
    switch (which) {
        case 0: inst->colorModifier[0] = value; break;
        case 1: inst->colorModifier[1] = value; break;
        case 4: inst->extraWords[0] = value; break;
        default: break;
    }
}

void B3D_CameraSetViewPort(Camera3D* cam, int32_t a, int32_t b, int32_t c, int32_t d) {
    // The arguments are stored rotated: c and d go to the first two slots and a and b to the last
    // two. B3D_CameraGetViewPort undoes this, so a set followed by a get returns a, b, c, d in
    // call order.
    cam->viewport[0] = c;
    cam->viewport[1] = d;
    cam->viewport[2] = a;
    cam->viewport[3] = b;
}

void B3D_CameraGetViewPort(const Camera3D* cam, int32_t out[4]) {
    out[0] = cam->viewport[2];
    out[1] = cam->viewport[3];
    out[2] = cam->viewport[0];
    out[3] = cam->viewport[1];
}

void B3D_SceneSetViewPort(Scene3D* scene, int32_t a, int32_t b, int32_t c, int32_t d) {
    // Only the scene's first camera receives the viewport; a scene without cameras is left
    // unchanged.
    if (Camera3D* cam = B3D_First<Camera3D>(&scene->cameras)) B3D_CameraSetViewPort(cam, a, b, c, d);
}

void B3D_CameraSetFocus(Camera3D* cam, int32_t focus) { cam->focus = focus; }
void B3D_CameraSetPri(Camera3D* cam, int32_t priority) { cam->priority = priority; }
void B3D_CameraSetFadeValue(Camera3D* cam, int32_t value) { cam->fadeValue = value; }

void B3D_CameraSetBackgroundColor(Camera3D* cam, int32_t r, int32_t g, int32_t b) {
    cam->background[0] = r;
    cam->background[1] = g;
    cam->background[2] = b;
}

void B3D_CameraSetAspect(Camera3D* cam, int32_t x, int32_t y) {
    cam->aspect[0] = x;
    cam->aspect[1] = y;
}

// The x term is fixed at QEL_FIX_ONE, so only the y term varies.
void B3D_CameraSetAspectRatio(Camera3D* cam, int32_t y) { B3D_CameraSetAspect(cam, QEL_FIX_ONE, y); }

void B3D_CameraSetFog(Camera3D* cam, int32_t a, int32_t b, int32_t c) {
    cam->fog[0] = a;
    cam->fog[1] = b;
    cam->fog[2] = c;
    // The three values are stored even when fog is off. A negative first value clears the fog
    // flag; zero or more sets it.
    if (a >= 0) cam->camFlags |= CAM_FOG;
    else cam->camFlags &= ~CAM_FOG;
}

void B3D_SetFadeValue(int32_t value) { g_B3DState->fadeValue = value; }

// ------------------------------------------------------------------ searches

J3D_Cut* J3D_CutIsLoaded(int32_t id) {
    // The id is reinterpreted as an unsigned table key, so -1 looks up 0xFFFFFFFF. A missing
    // engine state or cut table gives null without any lookup.
    if (!g_B3DState || !g_B3DState->cutTable) return nullptr;
    return reinterpret_cast<J3D_Cut*>(Qel_TableGet(g_B3DState->cutTable, static_cast<uint32_t>(id)));
}

J3D_Cut* J3D_FindCut(int32_t id) {
    J3D_Cut* cut = J3D_CutIsLoaded(id);
    // Does the same lookup as J3D_CutIsLoaded and adds a debug message when nothing is found.
    if (!cut) Qel_DPrintf(0, "J3D_FindCut(%d) trying to find nonexisting cut!\n", id);
    return cut;
}

J3D_Take* J3D_TakeFind(QelTable* table, uint32_t key) { return reinterpret_cast<J3D_Take*>(Qel_TableGet(table, key)); }

// Returns null when the engine state is absent; any other miss comes from the table lookup.
J3D_Take* J3D_TakeGet(uint32_t id) { return g_B3DState ? J3D_TakeFind(g_B3DState->takeTable, id) : nullptr; }

int32_t J3D_CutFindPath(const J3D_Cut* cut, int32_t serial) {
    if (!cut || !cut->paths) return -1;
    // Searches from the last path down, so when two paths share a number the higher index is
    // returned; -1 means no match or no path array.
    for (int32_t i = cut->pathCount - 1; i >= 0; --i)
        if (cut->paths[i].pathNr == serial) return i;
    return -1;
}

namespace {
const J3D_CutPath* PathOf(const J3D_Cut* cut, int32_t index) {
    // Gives bounds-checked access. An index outside 0..pathCount-1, a null cut or a missing path
    // array gives null, which the callers treat as no match.
    return (cut && cut->paths && index >= 0 && index < cut->pathCount) ? &cut->paths[index] : nullptr;
}
}  // namespace

Inst3D* J3D_FindPathInst(Inst3D* inst, const J3D_Cut* cut, int32_t serial) {
    // Only descendants are tested, never the instance passed in. A child counts when it belongs to
    // this cut and its path index points at a path whose number equals serial. Each child is
    // checked before its own subtree, and that subtree before the next sibling.
    for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c)) {
        if (c->cutId == static_cast<int32_t>(cut->id)) {
            const J3D_CutPath* p = PathOf(cut, c->pathNr);
            if (p && p->pathNr == serial) return c;
        }
        if (Inst3D* hit = J3D_FindPathInst(c, cut, serial)) return hit;
    }
    return nullptr;
}

Inst3D* J3D_FindInstBySerial(Inst3D* inst, int32_t serial) {
    // Each instance is checked against its own cut, so a subtree may mix instances of different
    // cuts; the instance itself is tested before its children.
    const J3D_CutPath* p = PathOf(J3D_CutIsLoaded(inst->cutId), inst->pathNr);
    if (p && p->pathNr == serial) return inst;
    for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c))
        if (Inst3D* hit = J3D_FindInstBySerial(c, serial)) return hit;
    return nullptr;
}

Inst3D* B3D_InstFindByBodyID(Scene3D* scene, Inst3D* start, int32_t bodyId) {
    // The scan resumes after start only when start is a top-level instance of this scene;
    // otherwise it begins at the scene's first instance. Children are never searched, so only
    // top-level instances can match. Passing the last hit back in steps through every top-level
    // instance with that body id.
    Inst3D* i = (start && start->scene == scene && !start->parent) ? B3D_Next(start) : B3D_First<Inst3D>(&scene->insts);
    for (; i; i = B3D_Next(i))
        if (i->bodyId == bodyId) return i;
    return nullptr;
}

B3DCameraItem* B3D_CameraFindItem(Camera3D* cam, int32_t key) {
    for (auto* it = B3D_First<B3DCameraItem>(&cam->items); it; it = B3D_Next(it))
        if (it->key == key) return it;
    return nullptr;
}

B3DSceneBufferGroup* B3D_ListFindItem(Scene3D* owner, int32_t key) {
    for (auto* g = B3D_First<B3DSceneBufferGroup>(&owner->bufferGroups); g; g = B3D_Next(g))
        if (g->key == key) return g;
    return nullptr;
}

B3DSkinRow* B3D_SkinFind(int32_t id) {
    // Searches the skin table linearly and returns the first row with that number.
    for (int32_t i = 0; i < g_B3DState->skinCount; ++i)
        if (g_B3DState->skins[i].number == id) return &g_B3DState->skins[i];
    return nullptr;
}

B3DIconRow* B3D_GetIconData(int32_t list, int32_t key) {
    if (list < 0 || list >= B3D_ICON_LISTS) return nullptr;
    B3DIconList& l = g_B3DState->icons[list];
    // A list without a row array is treated as empty even when rowCount is nonzero.
    for (int32_t i = 0; i < l.rowCount && l.rows; ++i)
        if (l.rows[i].iconId == key) return &l.rows[i];
    return nullptr;
}

J3D_KeyRecord* J3D_FindKeyRecord(const J3D_KeyTable* table, int32_t key) {
    for (uint16_t i = 0; table && i < table->count; ++i)
        if (table->records[i].key == key) return &table->records[i];
    return nullptr;
}

J3D_KeyRecord* J3D_FindKeyRecordByName(const J3D_KeyTable* table, const char* name) {
    // The comparison is exact and case-sensitive. Records without a name are skipped, and a null
    // name or null table matches nothing.
    for (uint16_t i = 0; table && name && i < table->count; ++i) {
        const char* n = table->records[i].name;
        if (n && std::strcmp(n, name) == 0) return &table->records[i];
    }
    return nullptr;
}

namespace {
bool SameNoCase(const char* a, const char* b) {
    // Lowers both bytes as unsigned chars before comparing. The loop ends at the first difference
    // or when both strings end together, so "Arm" against "arm2" fails at the terminator.
    for (;; ++a, ++b) {
        const int x = std::tolower(static_cast<unsigned char>(*a)), y = std::tolower(static_cast<unsigned char>(*b));
        if (x != y) return false;
        if (!x) return true;
    }
}

// Depth-first over a subtree for an instance driven by a cut path of that name.
Inst3D* FindByPathName(Inst3D* inst, const char* name) {
    const J3D_CutPath* p = PathOf(J3D_CutIsLoaded(inst->cutId), inst->pathNr);
    if (p && p->name && SameNoCase(p->name, name)) return inst;
    for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c))
        if (Inst3D* hit = FindByPathName(c, name)) return hit;
    return nullptr;
}
}  // namespace

Inst3D* B3DB_InstFindByPathName(Inst3D* inst, const char* name) {
    // The search set is the instance's siblings, including itself: the parent's children, or the
    // scene's top-level instances for a root. Each sibling's whole subtree is searched before the
    // next sibling.
    const B3DList* siblings = inst->parent ? &inst->parent->children : (inst->scene ? &inst->scene->insts : nullptr);
    if (siblings && name)
        for (Inst3D* s = B3D_First<Inst3D>(siblings); s; s = B3D_Next(s))
            if (Inst3D* hit = FindByPathName(s, name)) return hit;
    // Reached on any miss, including a null name or an instance with neither parent nor scene.
    Qel_DPrintf(0, "B3DB_InstFindByPathName(%d,%s) could not find Inst!\n", inst->bodyId, name ? name : "");
    return nullptr;
}

// ------------------------------------------------------------------ tree walks

void B3D_InstSetSceneRecursive(Inst3D* inst) {
    // Copies the root's scene pointer to every descendant. The root's own scene is not changed, so
    // it must be set before this call.
    for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c)) {
        c->scene = inst->scene;
        B3D_InstSetSceneRecursive(c);
    }
}

void B3D_InstForTree(Inst3D* inst, B3D_InstFn fn, intptr_t a, intptr_t b) {
    // Works in preorder: the function runs on an instance before its children, and the two extra
    // arguments pass unchanged to every call.
    fn(inst, a, b);
    for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c)) B3D_InstForTree(c, fn, a, b);
}

Inst3D* B3D_InstNextInTree(Inst3D* inst, const Inst3D* root) {
    // Gives the preorder successor within root's subtree: the first child if there is one,
    // otherwise the next sibling of the nearest ancestor below root. For root R with children A
    // and B, where A has child C, the order from R is A, C, B, then null. The climb stops at root,
    // so root's own siblings are never returned.
    if (Inst3D* c = B3D_First<Inst3D>(&inst->children)) return c;
    for (Inst3D* i = inst; i && i != root; i = i->parent)
        if (Inst3D* n = B3D_Next(i)) return n;
    return nullptr;
}

// ------------------------------------------------------------------ cut operations

void J3D_GetPathPos(const J3D_Cut* cut, int32_t path, QelVector* out) {
    const J3D_CutPath* p = PathOf(cut, path);
    // A path with no position keys yields the zero vector; otherwise the first key's value is
    // used, with w set to 0.
    if (!p || p->posCount <= 0 || !p->posKeys) {
        *out = {};
        return;
    }
    const int32_t* v = p->posKeys[0].value;
    *out = {v[0], v[1], v[2], 0};
}

void J3D_SetCutPos(J3D_Cut* cut, const QelVector* pos, const QelMatrix* matrix) {
    // Stores the given placement and marks the cut placed.
    cut->placePos = *pos;
    cut->placeMatrix = *matrix;
    cut->flags |= CUT_PLACED;
}

void J3D_CutMarkMoved(J3D_Cut* cut) {
    // Marks the cut placed but resets only its matrix to identity and keeps the placement
    // position; J3D_CutResetPos does the opposite.
    cut->flags |= CUT_PLACED;
    Qel_MatIdentity(&cut->placeMatrix);
}

void J3D_GetPathRot(const J3D_MotionKey* keys, int32_t index, QelMatrix* out) {
    const J3D_MotionKey& k = keys[index];
    // Keys flagged as axis-angle hold a quaternion w, x, y, z, which is turned into the 3x3 part
    // of the matrix in slots 0-2, 4-6 and 8-10; the other slots keep their values. For w =
    // QEL_FIX_ONE and x = y = z = 0, the diagonal becomes QEL_FIX_ONE and the rest of the 3x3
    // becomes zero.
    if (k.flags & KEY_AXIS_ANGLE) {
        const int32_t w = k.quat[0], x = k.quat[1], y = k.quat[2], z = k.quat[3];
        // Products are widened to 64 bits before the doubling and sums, then cut back to 32 bits.
        auto M = [](int32_t a, int32_t b) { return static_cast<int64_t>(B3D_FixMul(a, b)); };
        auto W = [](int64_t v) { return static_cast<int32_t>(v); };
        int32_t* m = out->m;
        m[0] = W(QEL_FIX_ONE - 2 * (M(y, y) + M(z, z)));
        m[1] = W(2 * (M(x, y) + M(w, z)));
        m[2] = W(2 * (M(x, z) - M(w, y)));
        m[4] = W(2 * (M(x, y) - M(w, z)));
        m[5] = W(QEL_FIX_ONE - 2 * (M(x, x) + M(z, z)));
        m[6] = W(2 * (M(y, z) + M(w, x)));
        m[8] = W(2 * (M(x, z) + M(w, y)));
        m[9] = W(2 * (M(y, z) - M(w, x)));
        m[10] = W(QEL_FIX_ONE - 2 * (M(x, x) + M(y, y)));
    } else {
        // Other keys hold three angles, which Qel_MatFromAngles turns into the matrix.
        Qel_MatFromAngles(out, k.value[0], k.value[1], k.value[2]);
    }
}

void J3D_CutResetPos(J3D_Cut* cut) {
    // Marks the cut placed and zeroes its placement position, leaving the matrix as it is.
    cut->flags |= CUT_PLACED;
    cut->placePos = {};
}

namespace {
bool StartsNoCase(const char* text, const char* prefix) {
    // Lowers only the text, so the prefix must already be lowercase. The text's terminator
    // mismatches any remaining prefix character, so a text shorter than the prefix fails.
    for (; *prefix; ++text, ++prefix)
        if (std::tolower(static_cast<unsigned char>(*text)) != *prefix) return false;
    return true;
}

bool MarkerNumber(const char* rest, int32_t n) {
    while (*rest == ' ' || *rest == '\t') ++rest;
    // Skips spaces and tabs after the keyword, then reads one integer. "start 12" matches n = 12
    // but not n = 1, and any text after the number is ignored.
    int v = 0;
    return std::sscanf(rest, "%d", &v) == 1 && v == n;
}
}  // namespace

// Looks for notes "start n" or "lstart n" and "end n" or "lend n" for marker number n, matched
// without regard to case. Every note of every path is scanned, so a later match overwrites an
// earlier one. loop reflects the last marker matched: 1 for the l forms and 0 otherwise. loop is
// written only when some marker matches. The result is 1 only when both a start and an end were
// found.
int32_t J3D_CutFindMarkers(const J3D_Cut* cut, int32_t n, int32_t* start, int32_t* end, int32_t* loop) {
    *start = -1;
    *end = -1;
    for (int32_t p = 0; cut && cut->paths && p < cut->pathCount; ++p) {
        const J3D_CutPath& path = cut->paths[p];
        for (int32_t i = 0; i < path.noteCount && path.notes; ++i) {
            const J3D_Note& note = path.notes[i];
            const char* t = note.text;
            if (!t) continue;
            // Notes that begin "end speak" are excluded before the number test, so they never
            // count as end markers.
            if (StartsNoCase(t, "start ") && MarkerNumber(t + 6, n)) {
                *start = note.time;
                *loop = 0;
            } else if (StartsNoCase(t, "lstart ") && MarkerNumber(t + 7, n)) {
                *start = note.time;
                *loop = 1;
            } else if (StartsNoCase(t, "end ") && !StartsNoCase(t, "end speak") && MarkerNumber(t + 4, n)) {
                *end = note.time;
                *loop = 0;
            } else if (StartsNoCase(t, "lend ") && MarkerNumber(t + 5, n)) {
                *end = note.time;
                *loop = 1;
            }
        }
    }
    return (*start != -1 && *end != -1) ? 1 : 0;
}

int32_t J3D_CutGetLength(const J3D_CutPath* path) {
    int32_t length = 0;
    // Takes the time of each track's last key, so it relies on keys being stored in time order.
    // Empty tracks add nothing, and a path with no keys has length 0.
    auto last = [&length](int32_t count, auto* keys) {
        if (count > 0 && keys) length = std::max(length, keys[count - 1].time);
    };
    last(path->posCount, path->posKeys);
    last(path->rotCount, path->rotKeys);
    last(path->targetCount, path->targetKeys);
    last(path->rollCount, path->rollKeys);
    last(path->colorCount, path->colorKeys);
    last(path->fovCount, path->fovKeys);
    return length;
}

// ------------------------------------------------------------------ icons

namespace {
// Divides with 16 fractional bits and gives 0 for a zero divisor. For example, Quot(32, 256) = (32
// << 16) / 256 = 8192.
int32_t Quot(int64_t a, int32_t b) { return b ? static_cast<int32_t>((a << 16) / b) : 0; }

B3DIconList* IconList(int32_t list) {
    return (list >= 0 && list < B3D_ICON_LISTS) ? &g_B3DState->icons[list] : nullptr;
}

// Builds a 2D texture transform: the scales sit on the diagonal in slots 0 and 5, the offsets in
// slots 8 and 9, and QEL_FIX_ONE in slot 10; every other slot is zero.
void TexMatrix(QelMatrix* out, int32_t sx, int32_t sy, int32_t tx, int32_t ty) {
    *out = {};
    out->m[0] = sx;
    out->m[5] = sy;
    out->m[8] = tx;
    out->m[9] = ty;
    out->m[10] = QEL_FIX_ONE;
}
}  // namespace

B3DIconRow* B3D_IconTexMatrix(int32_t list, int32_t iconId, QelMatrix* out) {
    B3DIconRow* row = B3D_GetIconData(list, iconId);
    if (!row) return nullptr;
    const B3DIconList* l = IconList(list);
    // Row fields are read as signed 16-bit values and divided by the list's size. For a 32x16 icon
    // at (64, 0) in a 256x128 list, the scales are 8192 and 8192 and the offsets are 16384 and 0.
    // A null return means the list or icon is unknown, and out is then untouched.
    TexMatrix(out, Quot(static_cast<int16_t>(row->w), l->width), Quot(static_cast<int16_t>(row->h), l->height),
              Quot(static_cast<int16_t>(row->x), l->width), Quot(static_cast<int16_t>(row->y), l->height));
    return row;
}

B3DIconRow* B3D_IconTexMatrixPart(int32_t list, int32_t iconId, int32_t dx, int32_t dy, int32_t fw, int32_t fh,
                                  QelMatrix* out) {
    B3DIconRow* row = B3D_GetIconData(list, iconId);
    if (!row) return nullptr;
    const B3DIconList* l = IconList(list);
    // fw and fh multiply the icon's scale factors, and dx and dy shift its corner in texels before
    // the division, so a part of the icon can be selected.
    const int32_t sx = Quot(static_cast<int16_t>(row->w), l->width);
    const int32_t sy = Quot(static_cast<int16_t>(row->h), l->height);
    TexMatrix(out, B3D_FixMul(fw, sx), B3D_FixMul(fh, sy), Quot(static_cast<int16_t>(row->x + dx), l->width),
              Quot(static_cast<int16_t>(row->y + dy), l->height));
    return row;
}

namespace {
void PlaceIcon(Inst3D* inst, int32_t list, const B3DIconRow* row, const QelMatrix& m) {
    // Without a row, the extra matrix and the scale are left alone, yet the screen-placed flag is
    // still set. Only the low 16 bits of the list's texture id are passed on.
    if (row) {
        B3D_InstSetExtraMatrix(inst, IconList(list)->textureId & 0xFFFF, &m);
        B3D_InstSetScale(inst, m.m[0], m.m[5], QEL_FIX_ONE);
    }
    inst->flags2 |= INST2_SCREEN_PLACED;
}
}  // namespace

void B3D_InstSetIcon(Inst3D* inst, int32_t list, int32_t iconId) {
    QelMatrix m;
    const B3DIconRow* row = B3D_IconTexMatrix(list, iconId, &m);
    PlaceIcon(inst, list, row, m);
}

void B3D_InstSetIconType(Inst3D* inst, int32_t list, int32_t iconId, int32_t dx, int32_t dy, int32_t fw, int32_t fh) {
    QelMatrix m;
    const B3DIconRow* row = B3D_IconTexMatrixPart(list, iconId, dx, dy, fw, fh, &m);
    PlaceIcon(inst, list, row, m);
}

void B3D_FreeIconLists() {
    for (B3DIconList& l : g_B3DState->icons) {
        // Each row array is freed with its byte size; rows and count are cleared even for lists
        // that had no rows.
        if (l.rows) Int_FreeMem(l.rows, sizeof(B3DIconRow) * static_cast<size_t>(l.rowCount), 0);
        l.rows = nullptr;
        l.rowCount = 0;
    }
}

// ------------------------------------------------------------------ comparators and sorts

int B3D_CameraComparePri(const void* a, const void* b) {
    // A qsort-style comparator over an array of camera pointers that orders them by ascending
    // priority.
    const int32_t pa = (*static_cast<Camera3D* const*>(a))->priority;
    const int32_t pb = (*static_cast<Camera3D* const*>(b))->priority;
    return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

int B3D_CompareSecondWord(const void* a, const void* b) {
    // Compares the second 32-bit word of each element and puts larger values first.
    const int32_t wa = static_cast<const int32_t*>(a)[1];
    const int32_t wb = static_cast<const int32_t*>(b)[1];
    return wa > wb ? -1 : (wa < wb ? 1 : 0);
}

void B3D_SortDrawList(const Camera3D* cam) {
    B3DList* list = &g_B3DState->drawList;
    // As in the scene buffer sort below, the predicate reports a pair that is out of order. By
    // default, larger sortKey values come first, and CAM_SORT_ASCENDING reverses this. A null
    // camera takes the default.
    const bool ascending = cam && (cam->camFlags & CAM_SORT_ASCENDING);
    B3D_BubbleSort<B3DDrawItem>(B3D_ListFirst(list), [ascending](const B3DDrawItem* a, const B3DDrawItem* b) {
        return ascending ? a->sortKey > b->sortKey : a->sortKey < b->sortKey;
    });
}

// ------------------------------------------------------------------ other operations

void B3D_CameraCollectInsts(Inst3D* inst, Camera3D* camera) {
    // The distance is the largest per-axis difference between the instance's world position and
    // the camera's. Below 0x0fffffff it is scaled by focus/16384, so focus 16384 leaves it
    // unchanged and 8192 halves it; at or above that bound it is used unscaled.
    int64_t d = B3D_VecMaxAbsDiff(&inst->worldPos, &camera->inst.pos);
    if (d < 0x0fffffff) d = d * camera->focus / 16384;
    // Only instances closer than 64 times their total size are considered; when an instance fails
    // this test, its whole subtree is skipped.
    if (d < 64 * static_cast<int64_t>(B3D_InstGetTotalSize(inst))) {
        // Collection needs both model flags and no job-test flag. It stops at
        // B3D_CAMERA_MAX_COLLECTED for the camera and, separately, at the same limit for the
        // engine-wide count.
        if ((inst->flags & INST_COLLISION_MODEL) && (inst->flags & INST_VIEW_DONE) &&
            !(inst->flags2 & INST2_JOB_TEST) && g_B3DState->collectedInstCount < B3D_CAMERA_MAX_COLLECTED &&
            camera->collectedCount < B3D_CAMERA_MAX_COLLECTED) {
            camera->collected[camera->collectedCount++] = inst;
            ++g_B3DState->collectedInstCount;
        }
        for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c)) {
            // The engine-wide cap also cuts the walk short, so no further children are visited
            // once it is reached.
            if (g_B3DState->collectedInstCount >= B3D_CAMERA_MAX_COLLECTED) break;
            B3D_CameraCollectInsts(c, camera);
        }
    }
}

void B3D_SceneFreeParticles(Scene3D* scene) {
    // Does nothing unless the scene is flagged as owning particles; the flag is cleared at the
    // end.
    if (!(scene->flags & SCENE_PARTICLES)) return;
    B3DState* s = g_B3DState;
    for (B3DParticle* p = B3D_First<B3DParticle>(&s->particleLive); p;) {
        // next is read before the particle moves, because appending it to the free list relinks
        // its node.
        B3DParticle* next = B3D_Next(p);
        if (p->scene == scene) {
            B3D_ListRemove(B3D_Node(p));
            p->state = PARTICLE_FREE;
            B3D_ListAppend(&s->particleFree, B3D_Node(p));
        }
        p = next;
    }
    // Renderer-side particle data is released after the engine's particles are back on the free
    // list.
    S_3DReleaseParticles(scene);
    scene->flags &= ~SCENE_PARTICLES;
}

void B3D_SceneChooseSceneBuffers(Scene3D* scene) {
    // Groups with fewer than two items get key 0; the others get count2 * 100 + count, so count2
    // ranks first. A group with count 3 and count2 5 gets 503.
    for (auto* g = B3D_First<B3DSceneBufferGroup>(&scene->bufferGroups); g; g = B3D_Next(g))
        g->sortKey = g->count < 2 ? 0 : g->count2 * 100 + g->count;
    // Largest key first.
    B3D_BubbleSort<B3DSceneBufferGroup>(
        B3D_ListFirst(&scene->bufferGroups),
        [](const B3DSceneBufferGroup* a, const B3DSceneBufferGroup* b) { return a->sortKey < b->sortKey; });
    // A greedy pass in key order: each keyed group whose count * count2 still fits in 20480
    // together with the groups already taken gets bit 0 set. A group that does not fit is skipped,
    // and smaller groups after it can still be taken. Bit 0 is only set here; S_3DInitSceneBuffer
    // clears it.
    int64_t total = 0;
    for (auto* g = B3D_First<B3DSceneBufferGroup>(&scene->bufferGroups); g; g = B3D_Next(g)) {
        const int64_t size = static_cast<int64_t>(g->count) * g->count2;
        if (g->sortKey != 0 && total + size <= 20480) {
            total += size;
            g->flags |= 1u;
        }
    }
}

void B3D_FreeStringTable(QelTable* table) {
    // Removes and frees the first entry until Qel_TableNext(table, 0) reports key 0, treating each
    // value as a heap string. A null table does nothing.
    if (!table) return;
    while (uint32_t k = Qel_TableNext(table, 0)) Qel_StrFree(reinterpret_cast<char*>(Qel_TableRemove(table, k)));
}

void B3D_FreeAllCameraItems() {
    // Every item of every camera in every scene is unlinked before it is freed, as
    // B3D_FreeCameraItem expects.
    for (Scene3D* sc = B3D_First<Scene3D>(&g_B3DState->scenes); sc; sc = B3D_Next(sc))
        for (Camera3D* cam = B3D_First<Camera3D>(&sc->cameras); cam; cam = B3D_Next(cam))
            while (auto* item = B3D_First<B3DCameraItem>(&cam->items)) {
                B3D_ListRemove(B3D_Node(item));
                B3D_FreeCameraItem(item);
            }
}

B3DParticle* B3D_ParticleGet() {
    B3DState* s = g_B3DState;
    // A free particle is preferred. With none free, the head of the live list is taken over, but
    // only if it is in the updated state; otherwise null is returned.
    B3DParticle* p = B3D_First<B3DParticle>(&s->particleFree);
    if (p) {
        p->state = PARTICLE_TAKEN;
    } else {
        p = B3D_First<B3DParticle>(&s->particleLive);
        if (!p || p->state != PARTICLE_UPDATED) return nullptr;
        p->state = PARTICLE_TAKEN_OVER;
    }
    // Either way, the particle moves to the tail of the live list, so among particles handed out
    // here the head is the one taken longest ago.
    B3D_ListRemove(B3D_Node(p));
    B3D_ListAppend(&s->particleLive, B3D_Node(p));
    return p;
}

void B3D_ResetLightSlots() {
    // Resets at most B3D_LIGHT_SLOTS slots even if the recorded count is larger; each slot becomes
    // {-1, 0, 0}.
    for (int32_t i = 0; i < g_B3DState->lightSlotCount && i < B3D_LIGHT_SLOTS; ++i)
        g_B3DState->lightSlots[i] = {-1, 0, 0};
}

void B3D_FreeArrayTable() {
    B3DState* s = g_B3DState;
    if (!s->arrayTable) return;
    for (int32_t i = 0; i < s->arrayTableCount; ++i)
        if (s->arrayTable[i].array) Int_FreeMem(s->arrayTable[i].array, 20u * s->arrayTable[i].count, 0);
    Int_FreeMem(s->arrayTable, sizeof(B3DArrayTableRow) * static_cast<size_t>(s->arrayTableCount), 0);
    s->arrayTable = nullptr;
    s->arrayTableCount = 0;
}

char* B3D_StrReassignN(char* old, const char* text, int32_t n) {
    // The old string is freed first, even when text is null and null is returned. A negative n
    // copies nothing and yields an empty string. Exactly n bytes are read, so text must hold at
    // least n bytes.
    Qel_StrFree(old);
    if (!text) return nullptr;
    const size_t len = static_cast<size_t>(std::max(n, 0));
    auto* s = static_cast<char*>(Int_AllocMem(len + 1, 0));
    if (!s) return nullptr;
    std::memcpy(s, text, len);
    s[len] = 0;
    // The heap string layer frees by the string's length: the copy must not
    // hold a zero before its end.
    if (std::strlen(s) != len) {
        // For example, text "ab\0cd" with n = 5: strlen gives 2, so a two-character copy replaces
        // the six-byte buffer.
        char* exact = Qel_StrDup(s);
        Int_FreeMem(s, len + 1, 0);
        return exact;
    }
    return s;
}

int32_t B3D_TextWidth(const char* text) {
    // Sums twice the width-table entry of each character; a null text or a missing table gives 0.
    const uint8_t* widths = g_B3DState->widthTable;
    if (!text || !widths) return 0;
    int32_t sum = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    for (;;) {
        uint32_t c = *p;
        // Bytes 0xF0 and above end the measure, as does the terminator. A byte from 0x80 to 0xBF
        // outside a sequence is measured as itself.
        if (c == 0 || c >= 0xF0) break;
        if (c >= 0xE0) {
            // A three-byte sequence needs two continuation bytes; a malformed one, including one
            // cut off by the terminator, ends the measure. The || stops at a bad first
            // continuation byte, so the byte after a terminator is not read.
            if ((p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) break;
            c = ((c & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            p += 3;
        } else if (c >= 0xC0) {
            if ((p[1] & 0xC0) != 0x80) break;
            // For the two-byte sequence C3 A9, the code is (0x03 << 6) | 0x29 = 0xE9, which
            // indexes the table directly.
            c = ((c & 0x1F) << 6) | (p[1] & 0x3Fu);
            p += 2;
        } else {
            ++p;
        }
        if (c == 0) break;
        // Code points above 255 are measured as '?', and a decoded zero ends the text.
        if (c > 255) c = '?';
        sum += 2 * widths[c];
    }
    return sum;
}

uint32_t B3D_Rgb15To24(uint32_t v) {
    // Moves each 5-bit channel into the top of an 8-bit channel: 0x7FFF becomes 0xF8F8F8, with the
    // low three bits of each channel zero.
    return (((v >> 10) & 0x1F) << 19) | (((v >> 5) & 0x1F) << 11) | ((v & 0x1F) << 3);
}

uint32_t B3D_Rgb24To15(uint32_t v) {
    // Keeps the top five bits of each 8-bit channel, so 0xF8F8F8 gives 0x7FFF and the low three
    // bits are lost.
    return (((v >> 19) & 0x1F) << 10) | (((v >> 11) & 0x1F) << 5) | ((v >> 3) & 0x1F);
}

namespace {
QelCatalogEntry* FindInCatalog(QelCatalog* cat, const char* name) {
    // A binary search by strcmp, so the catalog's entries must be sorted in that order. An empty
    // catalog gives hi = -1 and returns null at once.
    int32_t lo = 0, hi = static_cast<int32_t>(cat->count) - 1;
    while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        const int c = std::strcmp(name, cat->entries[mid].name);
        if (c == 0) return &cat->entries[mid];
        if (c < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return nullptr;
}

bool IsPackedBody(const char* name) {
    // True for names whose fourth-last character is a dot followed by p and b in either case; the
    // last character may be anything.
    const size_t n = std::strlen(name);
    return n >= 4 && name[n - 4] == '.' && std::tolower(static_cast<unsigned char>(name[n - 3])) == 'p' &&
           std::tolower(static_cast<unsigned char>(name[n - 2])) == 'b';
}
}  // namespace

void B3DB_FixCatalogs() {
    // The list of the catalog slots goes with its heading: a default run,
    // most of whose slots are empty, reads no "found NULL pointer".
    constexpr uint32_t kListing = 4;
    Qel_DPrintf(kListing, "B3DB_FixCatalogs:\n");
    const SystemState* sys = g_SystemState;
    if (!sys || !sys->catalogs) return;
    // Only catalogs before the current slot are searched, so a file marks matches in earlier
    // slots, never in later ones.
    for (int32_t c = 0; c < sys->catalogSlotCount; ++c) {
        QelCatalog* cat = sys->catalogs[c];
        if (!cat) {
            Qel_DPrintf(kListing, "found NULL pointer\n");
            continue;
        }
        Qel_DPrintf(kListing, "found Catalog %s with %d files\n", cat->dataFileName ? cat->dataFileName : "***NULL***",
                    static_cast<int>(cat->count));
        for (uint32_t e = 0; e < cat->count; ++e) {
            const char* name = cat->entries[e].name;
            if (!name || !IsPackedBody(name)) continue;
            // Both forms are looked up before either is renamed: a renamed
            // member no longer sorts where the binary search expects it.
            const char* norm = Qel_NormalizeName(name);
            if (!norm) continue;
            // Up to 64 hits are kept for each form, along with the slot each came from for the log
            // line.
            QelCatalogEntry* hits[2][64];
            int32_t hitCatalog[2][64];
            int32_t hitCount[2] = {0, 0};
            for (int32_t form = 0; form < 2; ++form) {
                char probe[512];
                // The normalized name is copied, truncated to 511 characters, and its last
                // character is replaced: 'd' for the first form and 'b' for the second.
                std::snprintf(probe, sizeof probe, "%s", norm);
                probe[std::strlen(probe) - 1] = form == 0 ? 'd' : 'b';
                for (int32_t older = 0; older < c && hitCount[form] < 64; ++older)
                    if (sys->catalogs[older])
                        if (QelCatalogEntry* hit = FindInCatalog(sys->catalogs[older], probe)) {
                            hits[form][hitCount[form]] = hit;
                            hitCatalog[form][hitCount[form]++] = older;
                        }
            }
            for (int32_t form = 0; form < 2; ++form)
                for (int32_t h = 0; h < hitCount[form]; ++h) {
                    QelCatalogEntry* hit = hits[form][h];
                    Qel_DPrintf(0, " File %s found older file %s in catalog %d\n", name, hit->name,
                                static_cast<int>(hitCatalog[form][h]));
                    // The names live in the catalog's own buffer.
                    char* olderName = const_cast<char*>(hit->name);
                    // Each earlier match has its last character overwritten with 'X' in place, so
                    // later searches by either form no longer find it. An older entry ending in
                    // ".pbd" becomes ".pbX".
                    olderName[std::strlen(olderName) - 1] = 'X';
                }
        }
    }
}

void S_3DInitSceneBuffer(Scene3D* scene) {
    for (auto* g = B3D_First<B3DSceneBufferGroup>(&scene->bufferGroups); g; g = B3D_Next(g)) {
        // Clears the group's low two flag bits, including the selection bit set by
        // B3D_SceneChooseSceneBuffers, and resets its counter.
        g->flags &= ~3u;
        g->counter = 0;
        for (auto* it = B3D_First<B3DSceneBufferItem>(&g->items); it; it = B3D_Next(it)) {
            if (it->buffer) {
                // An item that already has a buffer only has its vertex count reset, and the
                // buffer is reused.
                it->buffer->vertexCount = 0;
                continue;
            }
            auto* b = Int_AllocRecord<B3DSceneBuffer>(0);
            // A failed allocation gets one retry. If both attempts fail, the item keeps a null
            // buffer and only a debug message records it.
            if (!b) b = Int_AllocRecord<B3DSceneBuffer>(0);
            if (!b) Qel_DPrintf(0, "S_3DInitSceneBuffer() Unable to allocate scene buffer!\n");
            it->buffer = b;
        }
    }
}

void B3D_CameraSetCausticAnim(Camera3D* camera, int32_t textureId) {
    // Any previous material is freed first, so a call with textureId 0 or less simply removes the
    // caustic.
    if (camera->causticMaterial) {
        B3D_FreeTextureMaterial(camera->causticMaterial);
        camera->causticMaterial = nullptr;
        camera->causticTexture = 0;
    }
    if (textureId > 0) {
        // If material creation fails, the camera is left with no caustic material and texture 0.
        if (void* m = B3D_NewTextureMaterial(textureId)) {
            camera->causticMaterial = m;
            camera->causticTexture = textureId;
        }
    }
}

void B3D_SetBackgroundInfo(EBM* view) {
    B3DState* s = g_B3DState;
    // The record is stored even when null, and the derived half-width and scaled value then keep
    // their old values.
    s->backgroundRecord = view;
    if (!view) return;
    // The width is truncated to 16 unsigned bits before halving: a width of 640 gives 320, which
    // is then passed through B3D_FixMul with 0x14000.
    s->backgroundHalf = static_cast<uint16_t>(view->width) / 2;
    s->backgroundScaled = B3D_FixMul(s->backgroundHalf, 0x14000);
}

void B3D_InstFreeBones(Inst3D* inst) {
    // What was allocated goes, whatever the flags say now: a story may have
    // replaced the flags2 word since the bones were made.
    if (inst->bones) B3D_FreeMemI(inst->boneCount * static_cast<int32_t>(sizeof(Inst3D*)), inst->bones);
    inst->bones = nullptr;
    inst->boneCount = 0;
}

void B3D_FreeCameraItem(B3DCameraItem* item) {
    // Frees every non-null instance slot and nulls it, then frees the item record. The item is not
    // unlinked here, so callers remove it from its list first.
    for (Inst3D*& slot : item->insts) {
        if (slot) B3D_InstFree(slot);
        slot = nullptr;
    }
    B3D_FreeRecordI(item);
}

void B3D_FreeCameraItems(Scene3D* scene, int32_t key) {
    for (Camera3D* cam = B3D_First<Camera3D>(&scene->cameras); cam; cam = B3D_Next(cam))
        if (B3DCameraItem* item = B3D_CameraFindItem(cam, key)) {
            B3D_ListRemove(B3D_Node(item));
            B3D_FreeCameraItem(item);
        }
}

void B3D_SceneClearFrameMarks(Scene3D* scene) {
    // The replay flag is read once. Top-level instances are cleared here, and each child subtree
    // through B3D_InstClearFrameMark, which checks the same flag.
    const bool replay = g_B3DState->engineFlags & B3D_ENGINE_REPLAYING;
    for (Inst3D* i = B3D_First<Inst3D>(&scene->insts); i; i = B3D_Next(i)) {
        if (!replay) i->flags &= ~INST_FRAME_MARK;
        for (Inst3D* c = B3D_First<Inst3D>(&i->children); c; c = B3D_Next(c)) B3D_InstClearFrameMark(c);
    }
}

void B3D_SetGammaValue(int32_t value) {
    // Values outside 0..255 are ignored, leaving both the stored value and the renderer untouched.
    if (value < 0 || value > 255) return;
    g_B3DState->gammaValue = value;
    S_3DSetGammaRamp(value);
}

void B3D_ClearCameraBackgrounds() {
    if (!g_B3DState) return;
    // Only cameras that have a renderer camera are cleared.
    for (Scene3D* sc = B3D_First<Scene3D>(&g_B3DState->scenes); sc; sc = B3D_Next(sc))
        for (Camera3D* cam = B3D_First<Camera3D>(&sc->cameras); cam; cam = B3D_Next(cam))
            if (cam->rendererCamera) S_3DClearSceneBackground(cam);
}

void B3D_FreeSceneBufferGroup(B3DSceneBufferGroup* group) {
    while (auto* it = B3D_First<B3DSceneBufferItem>(&group->items)) {
        // The renderer releases each item before it is unlinked and its buffer and record are
        // freed; the group is unlinked and freed last.
        S_3DReleaseSceneBufferItem(it);
        B3D_ListRemove(B3D_Node(it));
        if (it->buffer) Int_FreeRecord(it->buffer, 0);
        B3D_FreeRecordI(it);
    }
    B3D_ListRemove(B3D_Node(group));
    B3D_FreeRecordI(group);
}

void B3D_FreeInstSceneBuffers(int32_t key) {
    for (Scene3D* sc = B3D_First<Scene3D>(&g_B3DState->scenes); sc; sc = B3D_Next(sc))
        for (auto* g = B3D_First<B3DSceneBufferGroup>(&sc->bufferGroups); g;) {
            // next is taken before a matching group is freed, because freeing unlinks it.
            auto* next = B3D_Next(g);
            if (g->key == key) B3D_FreeSceneBufferGroup(g);
            g = next;
        }
}

// Frees the head group until the list is empty.
void B3D_SceneFreeSceneBuffers(Scene3D* scene) {
    while (auto* g = B3D_First<B3DSceneBufferGroup>(&scene->bufferGroups)) B3D_FreeSceneBufferGroup(g);
}

void B3D_ReleaseRendererBuffers() {
    if (!g_B3DState) return;
    for (Scene3D* sc = B3D_First<Scene3D>(&g_B3DState->scenes); sc; sc = B3D_Next(sc)) {
        // Releases renderer particles and scene buffers but keeps the engine's particle records.
        S_3DReleaseParticles(sc);
        B3D_SceneFreeSceneBuffers(sc);
    }
}

int32_t B3D_SkinMapTexture(int32_t textureId, int32_t skinType) {
    const B3DSkinRow* row = B3D_SkinFind(skinType);
    // A missing skin or an empty or incomplete map returns the texture unchanged. Otherwise the
    // first replaced entry equal to textureId gives its replacing entry: with replaced {5, 9} and
    // replacing {12, 20}, texture 9 maps to 20 and texture 7 stays 7.
    if (!row || row->count < 1 || !row->replaced || !row->replacing) return textureId;
    for (int32_t i = 0; i < row->count; ++i)
        if (row->replaced[i] == textureId) return row->replacing[i];
    return textureId;
}

uint16_t B3D_GroupBaseTexture(const BodyGroup* group, const Body3D* body) {
    // A negative number such as -3 comes back as 65533 after the 16-bit cast.
    const int32_t m = group->material;
    if (m < 0) return static_cast<uint16_t>(m);  // an animated material's number, as it stands
    // Without BODY_MATERIAL6, the number indexes the global material definitions. With it, the
    // number indexes the body's own material array, and an out-of-range index gives 0.
    if (!(body->flags & BODY_MATERIAL6)) {
        const TC_TextureInfo* definition = B3D_MaterialDefinition(m);
        return definition ? static_cast<uint16_t>(definition->textureNumber) : 0;
    }
    if (m >= body->materialCount || !body->materials) return 0;
    const BodyMaterial& material = body->materials[m];
    // A plain material gives its base texture. An effect material gives the value of its first
    // diffuse-slot parameter, or 0 when that parameter is a string or there is no diffuse slot.
    if (!(material.flags & BMAT_EFFECT)) return static_cast<uint16_t>(material.baseTexture);
    const FXEffectBlock* effect = material.effect;
    for (int16_t i = 0; effect && effect->params && i < effect->count; ++i) {
        const FXParameter& p = effect->params[i];
        if (p.textureSlot != S3D_SLOT_DIFFUSE) continue;
        return p.type == SPTYPE_STRING ? 0 : static_cast<uint16_t>(p.value.i[0]);
    }
    return 0;
}

void B3D_InstSetScreenPlacement(Inst3D* inst, int32_t x, int32_t y, int32_t width) {
    const B3DState* s = g_B3DState;
    const int32_t W = s->screenWidth, H = s->screenHeight;
    // The scales are width and 2 over the screen size, and the offsets are x and y over it. On a
    // 640x480 screen, width 320 gives sx = 32768. A zero screen dimension yields zeros through
    // Quot.
    const int32_t sx = Quot(width, W), sy = Quot(2, H);
    QelMatrix m;
    TexMatrix(&m, sx, sy, Quot(x, W), Quot(y, H));
    // The matrix goes with the engine's screen texture id, and the same scales become the
    // instance's scale.
    B3D_InstSetExtraMatrix(inst, s->screenTextureId, &m);
    inst->flags2 |= INST2_SCREEN_PLACED;
    B3D_InstSetScale(inst, sx, sy, QEL_FIX_ONE);
}

void B3D_FreeSkinTable() {
    B3DState* s = g_B3DState;
    if (!s->skins) return;
    for (int32_t i = 0; i < s->skinCount; ++i) {
        B3DSkinRow& r = s->skins[i];
        r.name = Qel_StrFree(r.name);
        // Map arrays are freed only for rows with a nonzero count, each as count 32-bit entries;
        // the name is released for every row.
        if (r.count != 0) {
            const size_t bytes = sizeof(int32_t) * static_cast<size_t>(r.count);
            if (r.replaced) Int_FreeMem(r.replaced, bytes, 0);
            if (r.replacing) Int_FreeMem(r.replacing, bytes, 0);
        }
    }
    B3D_FreeMemB(s->skinCount * static_cast<int32_t>(sizeof(B3DSkinRow)), s->skins, 0);
    s->skins = nullptr;
    s->skinCount = 0;
}

void B3D_FreeParticleLists() {
    // Both the free and the live particle lists are emptied and every record freed, whatever its
    // state or scene.
    for (B3DList* l : {&g_B3DState->particleFree, &g_B3DState->particleLive})
        while (auto* p = B3D_First<B3DParticle>(l)) {
            B3D_ListRemove(B3D_Node(p));
            Int_FreeRecord(p, 0);
        }
}

int32_t B3D_PointLineDistance(const QelVector* a, const QelVector* b, const QelVector* p) {
    // Differences of points far apart wrap, as the rest of the 32-bit
    // arithmetic here does; they never trap.
    const auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
    // Computes the distance from p to the line through a and b: d is the unit direction, t is the
    // projection of p - b onto it, and w is the gap between p and the foot point b + t*d.
    QelVector d{wrap(int64_t{a->x} - b->x), wrap(int64_t{a->y} - b->y), wrap(int64_t{a->z} - b->z), 0};
    B3D_NormVectorToOne(&d);
    const QelVector pb{wrap(int64_t{p->x} - b->x), wrap(int64_t{p->y} - b->y), wrap(int64_t{p->z} - b->z), 0};
    const int32_t t = B3D_FixDot(&d, &pb);
    const QelVector w{wrap(int64_t{b->x} + B3D_FixMul(t, d.x) - p->x), wrap(int64_t{b->y} + B3D_FixMul(t, d.y) - p->y),
                      wrap(int64_t{b->z} + B3D_FixMul(t, d.z) - p->z), 0};
    return B3D_LengthF(&w);
}

// Moves every draw item from the draw list onto the free list in one step; the items are kept, not
// freed.
void B3D_ReleaseDrawItems() { B3D_ListAppendAll(&g_B3DState->drawFree, &g_B3DState->drawList); }

void B3D_FreeFacingNode(B3DFacingNode* node) {
    // Unlinks only when the node is on a list, judged by a non-null next link.
    if (node->link.next) B3D_ListRemove(B3D_Node(node));
    B3D_FreeRecordI(node);
}

// The program's exit; called only when the cut reader cannot get its arrays.
[[noreturn]] void P_Exit(int reason);

int32_t J3D_KeySize(int32_t track) {
    // Tracks 3, 4 and 5 have their own key records; any other track, including 0 to 2, uses the
    // motion key size.
    switch (track) {
        case 3: return sizeof(J3D_RollKey);
        case 4: return sizeof(J3D_ColorKey);
        case 5: return sizeof(J3D_FovKey);
        default: return sizeof(J3D_MotionKey);
    }
}

void J3D_InitCutBuffers() {
    for (int32_t t = 0; t < J3D_KEY_TRACKS; ++t) {
        J3D_KeyBuffer& b = g_B3DState->cutBuffers[t];
        const int32_t size = J3D_KeySize(t);
        // An existing buffer is resized from its capacity to 100 keys, which may shrink it; a new
        // one is allocated zeroed from virtual memory. Either way, capacity becomes 100 and count
        // 0.
        void* keys = b.keys ? B3D_ReAllocMemJ(b.keys, b.capacity * size, 100 * size)
                            : B3D_AllocMemJ(100 * size, B3D_MEM_VIRTUAL | B3D_MEM_ZERO);
        // The program exits if the allocation or reallocation fails.
        if (!keys) P_Exit(3);
        b.keys = keys;
        b.capacity = 100;
        b.count = 0;
    }
}

// ------------------------------------------------------------------ arithmetic

int32_t B3D_FixSqrt(int32_t v) {
    // Zero and negative inputs give 0.
    if (v <= 0) return 0;
    // sqrt(v / 65536) * 65536 = sqrt(v * 65536), bit by bit on 64 bits.
    uint64_t n = static_cast<uint64_t>(v) << 16, root = 0, bit = uint64_t{1} << 62;
    while (bit > n) bit >>= 2;
    // For example, v = 262144 (4.0 with 16 fractional bits) gives n = 2^34 and a root of 131072
    // (2.0).
    while (bit) {
        if (n >= root + bit) {
            n -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return static_cast<int32_t>(root);
}

int32_t B3D_MulDiv(int32_t a, int32_t b, int32_t c) {
    // Multiplies in 64 bits before dividing, so B3D_MulDiv(100000, 100000, 1000) gives 10000000
    // even though the product exceeds 32 bits; a zero divisor gives 0.
    return c ? static_cast<int32_t>(static_cast<int64_t>(a) * b / c) : 0;
}

// For example, B3D_FixDiv(65536, 131072) = (65536 << 16) / 131072 = 32768; a zero divisor gives 0.
int32_t B3D_FixDiv(int32_t a, int32_t b) { return b ? static_cast<int32_t>((static_cast<int64_t>(a) << 16) / b) : 0; }

int32_t B3D_FixDot(const QelVector* a, const QelVector* b) {
    // The three products are summed in 64 bits and then truncated to 32.
    return static_cast<int32_t>(static_cast<int64_t>(B3D_FixMul(a->x, b->x)) + B3D_FixMul(a->y, b->y) +
                                B3D_FixMul(a->z, b->z));
}

float B3D_DistanceSquaredF(const QelVector* a, const QelVector* b) {
    // Differences are taken in float, so distant points do not wrap but lose precision beyond 24
    // bits.
    const float dx = static_cast<float>(a->x) - static_cast<float>(b->x);
    const float dy = static_cast<float>(a->y) - static_cast<float>(b->y);
    const float dz = static_cast<float>(a->z) - static_cast<float>(b->z);
    return dx * dx + dy * dy + dz * dz;
}

float B3D_LengthSquaredF(const QelVector* v) {
    const float x = static_cast<float>(v->x), y = static_cast<float>(v->y), z = static_cast<float>(v->z);
    return x * x + y * y + z * z;
}

int32_t B3D_LengthF(const QelVector* v) { return B3D_FloatToInt(std::sqrt(B3D_LengthSquaredF(v))); }

float B3D_Lerp(float a, float b, float t) { return a + (b - a) * t; }
int32_t B3D_Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t B3D_Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t B3D_Positive(int32_t x) { return x > 0 ? x : 0; }
int32_t B3D_Abs(int32_t x) { return x < 0 ? -x : x; }

int32_t B3D_FixArcSin(int32_t v) {
    // Inputs at or beyond QEL_FIX_ONE in magnitude clamp to 16384 or -16384. Other inputs index
    // the table by absolute value, and the result is negated for negative input.
    if (v <= -QEL_FIX_ONE) return -16384;
    if (v >= QEL_FIX_ONE) return 16384;
    const uint16_t* t = Qel_ArcSinTable();
    return v < 0 ? -static_cast<int32_t>(t[-v]) : t[v];
}

int32_t B3D_VecMaxAbs(const QelVector* v) {
    // llabs works on 64-bit values, so negating INT32_MIN cannot overflow; the largest magnitude
    // is then clamped, so INT32_MIN gives INT32_MAX.
    const int64_t m = std::max({std::llabs(v->x), std::llabs(v->y), std::llabs(v->z)});
    return static_cast<int32_t>(std::min<int64_t>(m, INT32_MAX));
}

int32_t B3D_VecMaxAbsDiff(const QelVector* a, const QelVector* b) {
    // Differences are formed in 64 bits; coordinates INT32_MAX and INT32_MIN differ by about 2^32,
    // which clamps to INT32_MAX.
    const int64_t m =
        std::max({std::llabs(static_cast<int64_t>(a->x) - b->x), std::llabs(static_cast<int64_t>(a->y) - b->y),
                  std::llabs(static_cast<int64_t>(a->z) - b->z)});
    return static_cast<int32_t>(std::min<int64_t>(m, INT32_MAX));
}

// Gives the same result as B3D_LengthF.
int32_t B3D_VecLength(const QelVector* v) { return B3D_LengthF(v); }

int32_t B3D_VecDistance(const QelVector* a, const QelVector* b) {
    // Float-based like B3D_DistanceSquaredF, then converted by B3D_FloatToInt.
    return B3D_FloatToInt(std::sqrt(B3D_DistanceSquaredF(a, b)));
}

void B3D_NormVectorToOne(QelVector* v) { Qel_NormVectorToOne(v); }

void B3D_NormVectorToLength(QelVector* v, int32_t length) { Qel_Norm3(&v->x, &v->y, &v->z, length); }
