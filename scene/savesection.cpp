/*
 * Saves and loads the engine's scene state as one section of big-endian 32-bit words, with a
 * four-byte cookie before each part: the state words, the id name tables, the instance trees in no
 * scene, the scenes with their instance and camera trees, the placed cuts and the takes. Saving
 * writes each tree depth first through Writer, which stops writing after the first failed write.
 * Loading reads each tree with LoadTree, which enters every record's id in the instance table and
 * queues it with the ids it names in a LoadContext. Relink then links the queued records and
 * resolves those ids once all of them are read. While a B3D_LoadGame runs, s_load lets
 * B3D_LoadInst add its records to that load instead of linking them at once.
 */
#include "scene/savesection.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/file.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/table.h"
#include "base/texanim.h"
#include "scene/caches.h"
#include "scene/idnames.h"
#include "scene/instcoll.h"
#include "scene/instrefs.h"
#include "scene/names.h"
#include "scene/pools.h"
#include "scene/smallops.h"
#include "scene/state.h"
#include "scene/texanim.h"
#include "scene/trees.h"

namespace {

// Debug mask given to Qel_DPrintf for the save and load trace lines.
constexpr uint32_t LOG_SAVE = 0x80000000;
// B3D_CheckSavedInsts frees every scene that has a camera at either of these two priorities.
constexpr int32_t CAMERA_PRIORITY_MENU = 30;
constexpr int32_t CAMERA_PRIORITY_TOOLTIP = 95;

// Stores the most significant byte first: 0x01020304 is written as 01 02 03 04, and -1 (through
// uint32_t) as FF FF FF FF.
void PutWord(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u >> 24);
    p[1] = static_cast<uint8_t>(u >> 16);
    p[2] = static_cast<uint8_t>(u >> 8);
    p[3] = static_cast<uint8_t>(u);
}

// Inverse of PutWord. The shifts are done in uint32_t so a top byte of 0x80 or more cannot
// overflow a signed shift; the cast back gives the negative value, so FF FF FF FF reads as -1.
int32_t GetWord(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
}

// A missing object is written as id 0. Every loader reads 0 as no reference, and LoadTree,
// LoadScene and LoadTake refuse 0 as a record's own id.
int32_t IdOf(const Inst3D* inst) { return inst ? static_cast<int32_t>(inst->id) : 0; }
int32_t IdOf(const Scene3D* scene) { return scene ? static_cast<int32_t>(scene->id) : 0; }
// Only for log lines, so a nameless instance prints as an empty string instead of passing null to
// %s.
const char* NameOf(const Inst3D* inst) { return inst->name ? inst->name : ""; }

// Both the pointer and a positive count are needed. InstWords writes 0 otherwise, so the load
// expects no material block.
bool HasMaterials(const Inst3D* inst) { return inst->materialOverrides && inst->materialOverrideCount > 0; }

// The name's bytes with their NUL, as many as a load accepts.
int32_t NameLength(const Inst3D* inst) {
    // For example, "lamp" gives 5. A name longer than B3D_LOAD_MAX_NAME - 1 gives exactly
    // B3D_LOAD_MAX_NAME, the largest length LoadTree accepts, and an empty name gives 1, just the
    // NUL.
    if (!inst->name) return 0;
    return static_cast<int32_t>(std::min<size_t>(std::strlen(inst->name), B3D_LOAD_MAX_NAME - 1)) + 1;
}

// Stops at the first write that fails; everything after it is skipped.
class Writer {
public:
    explicit Writer(QelFile* file) : file_(file) {}
    // A zero-length write makes no call and only reports the current state. Once ok_ is false, no
    // later call writes anything.
    bool Bytes(const void* data, size_t n) {
        if (ok_ && n && Qel_fwriteBlock(file_, 1, n, data) != n) ok_ = false;
        return ok_;
    }
    // Exactly four bytes are written, so tags such as "CUT " keep their trailing space.
    bool Tag(const char* tag) { return Bytes(tag, 4); }
    // raw holds B3D_SAVE_INST_WORDS words, so count must not exceed that. The state, scene, cut,
    // take and camera records all go through this buffer.
    bool Words(const int32_t* words, int32_t count) {
        uint8_t raw[B3D_SAVE_INST_WORDS * 4];
        for (int32_t i = 0; i < count; ++i) PutWord(raw + 4 * i, words[i]);
        return Bytes(raw, static_cast<size_t>(count) * 4);
    }
    bool Word(int32_t w) { return Words(&w, 1); }
    // Records a failure of a write made outside the Writer, such as TC_WriteMaterials, so later
    // writes stop and Ok() reports it.
    void Fail() { ok_ = false; }
    bool Ok() const { return ok_; }
    QelFile* File() const { return file_; }

private:
    QelFile* file_;
    bool ok_ = true;
};

void PutTriple(int32_t* w, const QelVector& v) {
    w[0] = v.x;
    w[1] = v.y;
    w[2] = v.z;
}

// Copies the upper-left 3x3 of a matrix stored with a row stride of 4. Record word 3r+c takes
// m[4r+c], so row 1, column 2 goes from m[6] to w[5]. The fourth row and column are not saved.
void PutRows(int32_t* w, const QelMatrix& m) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) w[3 * r + c] = m.m[4 * r + c];
}

void GetTriple(const int32_t* w, QelVector& v) {
    v.x = w[0];
    v.y = w[1];
    v.z = w[2];
}

// Inverse of PutRows. Elements outside the 3x3 keep whatever the matrix already held.
void GetRows(const int32_t* w, QelMatrix& m) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.m[4 * r + c] = w[3 * r + c];
}

// The instance record. Our Inst3D keeps its job words in another order than
// the record's: the six words before the job word hold the job's times, its
// script object and path word; the words after it the bound instance, the
// rotation state, the velocity, the job's position, the reply, the cut and
// path, and the sound. The job's matrix is not kept: the take update computes
// it again each frame.
void InstWords(const Inst3D* i, int32_t* w) {
    // The zero fill writes the unused slots as 0: words 62-63, 93-95, 106-107, 112-115 and
    // everything from 122 on.
    std::fill(w, w + B3D_SAVE_INST_WORDS, 0);
    w[0] = IdOf(i);
    w[1] = i->word0;
    // LoadTree reads this many child records right after this record's own data. SaveTree writes
    // every child, not only those that Saved() accepts, so the count and the records agree.
    w[2] = B3D_ListCount(&i->children);
    // The parent and scene are kept as ids, 0 when absent. The load looks them up in Relink, after
    // every record is read.
    w[3] = IdOf(i->parent);
    w[4] = IdOf(i->scene);
    PutTriple(w + 5, i->pos);
    PutRows(w + 8, i->matrix);
    w[17] = i->size;
    PutTriple(w + 18, i->scale);
    for (int k = 0; k < 3; ++k) w[21 + k] = i->savedWords[k];
    w[24] = i->radius;
    w[25] = i->totalRadius;
    PutTriple(w + 26, i->worldPos);
    PutRows(w + 29, i->worldMatrix);
    PutTriple(w + 38, i->viewPos);
    PutTriple(w + 41, i->refPoint);
    PutTriple(w + 44, i->refViewPos);
    w[47] = i->detailValue;
    w[48] = i->detailBase;
    w[49] = i->detailWord;
    w[50] = static_cast<int32_t>(i->flags);
    w[51] = static_cast<int32_t>(i->flags2);
    w[52] = i->savedWords2[0];
    w[53] = i->savedWords2[1];
    w[54] = i->alphaOverride;
    w[55] = i->bodyId;
    w[56] = i->detailSwitch;
    // Word 57 is always written as -1, whatever the instance holds. The load puts it into
    // detailWord2.
    w[57] = -1;
    w[58] = i->usedSize;
    // Each colour keeps its low 16 bits, sign-extended. The load's uint16_t cast gives the same
    // bits back, so 0xFFFF is written as -1 and read as 0xFFFF.
    for (int k = 0; k < 3; ++k) w[59 + k] = static_cast<int16_t>(i->lightColor[k]);
    w[64] = i->lightRange;
    for (int k = 0; k < 3; ++k) w[65 + k] = i->lightAtten[k];
    w[68] = i->lightValue;
    w[69] = i->savedHalves[0];
    w[70] = i->savedHalves[1];
    w[71] = i->savedWords3[1];
    w[72] = i->markValue;
    w[73] = i->overrideEffect;
    // SaveTree writes the material block only under this same test, so the count always matches
    // the bytes that follow the record.
    w[74] = HasMaterials(i) ? i->materialOverrideCount : 0;
    w[75] = i->flareSizeWeight;
    w[76] = i->flareWord;
    w[77] = i->pass;
    // The name length includes the NUL. SaveTree writes that many bytes after the camera words, if
    // the record has any.
    w[78] = NameLength(i);
    for (int k = 0; k < 4; ++k) w[79 + k] = i->colorModifier[k];
    w[83] = i->extraWords[0];
    w[84] = i->extraWords[1];
    w[85] = i->jobOrigin;
    w[86] = i->jobStamp;
    w[87] = i->jobFrom;
    w[88] = i->jobTo;
    w[89] = i->storyObject;
    w[90] = i->pathWord;
    w[91] = static_cast<int32_t>(i->jobFlags);
    w[92] = IdOf(i->boundInst);
    for (int k = 0; k < 3; ++k) w[96 + k] = i->rotAngles[k];
    w[99] = i->rotQuat.w;
    w[100] = i->rotQuat.x;
    w[101] = i->rotQuat.y;
    w[102] = i->rotQuat.z;
    for (int k = 0; k < 3; ++k) w[103 + k] = i->velocity[k];
    w[108] = i->jobPos.x;
    w[109] = i->jobPos.y;
    w[110] = i->jobPos.z;
    w[111] = i->jobPos.w;
    w[116] = i->replyModule;
    w[117] = i->replyHandle;
    w[118] = i->cutId;
    w[119] = i->pathNr;
    w[120] = i->soundId;
    w[121] = i->soundChannel;
}

// The ids a record names; resolved once every record of the load is read.
struct InstRefs {
    uint32_t parent, scene, bound, environment;
};

// Fills an allocated record from its words. LoadTree reads the id (word 0), the child count (2),
// the material count (74) and the name length (78) itself. The parent, scene and bound ids come
// back unresolved because their records may come later in the file.
InstRefs TakeInstWords(Inst3D* i, const int32_t* w) {
    i->word0 = w[1];
    GetTriple(w + 5, i->pos);
    GetRows(w + 8, i->matrix);
    i->size = w[17];
    GetTriple(w + 18, i->scale);
    for (int k = 0; k < 3; ++k) i->savedWords[k] = w[21 + k];
    i->radius = w[24];
    i->totalRadius = w[25];
    GetTriple(w + 26, i->worldPos);
    GetRows(w + 29, i->worldMatrix);
    GetTriple(w + 38, i->viewPos);
    GetTriple(w + 41, i->refPoint);
    GetTriple(w + 44, i->refViewPos);
    i->detailValue = w[47];
    i->detailBase = w[48];
    i->detailWord = w[49];
    // Nothing of the saving run is in this renderer, and no sound channel of
    // it plays here.
    i->flags = static_cast<uint32_t>(w[50]) & ~INST_IN_RENDERER;
    i->flags2 = static_cast<uint32_t>(w[51]);
    i->savedWords2[0] = w[52];
    i->savedWords2[1] = w[53];
    i->alphaOverride = w[54];
    i->bodyId = w[55];
    i->detailSwitch = w[56];
    i->detailWord2 = w[57];
    i->usedSize = w[58];
    for (int k = 0; k < 3; ++k) i->lightColor[k] = static_cast<uint16_t>(w[59 + k]);
    i->lightRange = w[64];
    for (int k = 0; k < 3; ++k) i->lightAtten[k] = w[65 + k];
    i->lightValue = w[68];
    i->savedHalves[0] = static_cast<int16_t>(w[69]);
    i->savedHalves[1] = static_cast<int16_t>(w[70]);
    i->savedWords3[1] = w[71];
    i->markValue = w[72];
    i->overrideEffect = w[73];
    i->flareSizeWeight = w[75];
    i->flareWord = w[76];
    i->pass = w[77];
    for (int k = 0; k < 4; ++k) i->colorModifier[k] = w[79 + k];
    i->extraWords[0] = w[83];
    i->extraWords[1] = w[84];
    i->jobOrigin = w[85];
    i->jobStamp = w[86];
    i->jobFrom = w[87];
    i->jobTo = w[88];
    i->storyObject = w[89];
    i->pathWord = w[90];
    i->jobFlags = static_cast<uint32_t>(w[91]);
    for (int k = 0; k < 3; ++k) i->rotAngles[k] = w[96 + k];
    i->rotQuat = {w[99], w[100], w[101], w[102]};
    for (int k = 0; k < 3; ++k) i->velocity[k] = w[103 + k];
    i->jobPos = {w[108], w[109], w[110], w[111]};
    i->replyModule = w[116];
    i->replyHandle = w[117];
    i->cutId = w[118];
    i->pathNr = w[119];
    i->soundId = w[120];
    i->soundChannel = w[121];
    // soundId is kept; LoadTree passes it to B3D_InstSetSound once the record has its id.
    if (i->flags2 & INST2_SOUND_CHANNEL) {
        i->flags2 &= ~INST2_SOUND_CHANNEL;
        i->soundChannel = -1;
    }
    // The environment id stays 0 here. LoadTree fills it from the camera record when there is one.
    return {static_cast<uint32_t>(w[3]), static_cast<uint32_t>(w[4]), static_cast<uint32_t>(w[92]), 0};
}

// The camera record: ten rows of x, y, z from the camera's working words
// (the one-words, aspect and caustic texture, fog, then the motion fields:
// position, matrix and z rate; two rows spare), then the motion time.
void CameraWords(const Camera3D* c, int32_t* w) {
    // The zero fill writes words 35-40 and 42-44 as 0.
    std::fill(w, w + B3D_SAVE_CAMERA_WORDS, 0);
    w[0] = static_cast<int32_t>(c->camFlags);
    w[1] = c->roll;
    for (int k = 0; k < 4; ++k) w[2 + k] = c->viewport[k];
    w[6] = c->focus;
    w[7] = c->priority;
    for (int k = 0; k < 3; ++k) w[8 + k] = c->background[k];
    for (int k = 0; k < 3; ++k) w[11 + k] = c->ones[k];
    w[14] = c->aspect[0];
    w[15] = c->aspect[1];
    w[16] = c->causticTexture;
    for (int k = 0; k < 3; ++k) w[17 + k] = c->fog[k];
    PutTriple(w + 20, c->motionPos);
    PutRows(w + 23, c->motionMatrix);
    for (int k = 0; k < 3; ++k) w[32 + k] = c->zRate[k];
    w[41] = c->motionTime;
    w[45] = c->fadeValue;
    // The environment source is saved by id and looked up again in Relink.
    w[46] = IdOf(c->environmentSource);
}

// Returns the saved environment source id so that Relink can resolve it after every record is in
// the table.
uint32_t TakeCameraWords(Camera3D* c, const int32_t* w) {
    c->camFlags = static_cast<uint32_t>(w[0]);
    c->roll = w[1];
    for (int k = 0; k < 4; ++k) c->viewport[k] = w[2 + k];
    c->focus = w[6];
    c->priority = w[7];
    for (int k = 0; k < 3; ++k) c->background[k] = w[8 + k];
    for (int k = 0; k < 3; ++k) c->ones[k] = w[11 + k];
    c->aspect[0] = w[14];
    c->aspect[1] = w[15];
    c->causticTexture = w[16];
    for (int k = 0; k < 3; ++k) c->fog[k] = w[17 + k];
    GetTriple(w + 20, c->motionPos);
    GetRows(w + 23, c->motionMatrix);
    for (int k = 0; k < 3; ++k) c->zRate[k] = w[32 + k];
    c->motionTime = w[41];
    c->fadeValue = w[45];
    return static_cast<uint32_t>(w[46]);
}

// ------------------------------------------------------------------ saving

bool SaveTree(Writer& out, const Inst3D* inst) {
    // Writes one record in the order LoadTree reads it: the instance words, the material block,
    // the camera words, the name bytes, then each child's whole tree, depth first. It returns
    // false at the first failed write.
    int32_t w[B3D_SAVE_INST_WORDS];
    InstWords(inst, w);
    if (!out.Words(w, B3D_SAVE_INST_WORDS)) return false;
    if (HasMaterials(inst) && !TC_WriteMaterials(inst->materialOverrideCount, out.File(),
                                                 static_cast<const TC_Material*>(inst->materialOverrides))) {
        out.Fail();
        return false;
    }
    // A camera record is the Inst3D part of a Camera3D. LoadTree allocates a Camera3D when the
    // saved flags word (50) has INST_CAMERA, so both sides choose the same layout from the same
    // flag.
    if (inst->flags & INST_CAMERA) {
        int32_t c[B3D_SAVE_CAMERA_WORDS];
        CameraWords(reinterpret_cast<const Camera3D*>(inst), c);
        if (!out.Words(c, B3D_SAVE_CAMERA_WORDS)) return false;
    }
    // Writes n - 1 name bytes and then a NUL of its own, so a name cut by NameLength still ends in
    // a NUL.
    if (const int32_t n = w[78]; n > 0) {
        if (!out.Bytes(inst->name, static_cast<size_t>(n - 1))) return false;
        if (!out.Bytes("", 1)) return false;
    }
    Qel_DPrintf(LOG_SAVE, (inst->flags & INST_LIGHT) ? "Saving Light %d [%s]\n" : "Saving Inst %d [%s]\n",
                static_cast<int>(inst->id), NameOf(inst));
    // Children are saved whatever their INST2_NOT_SAVED flag, to match the child count in word 2.
    for (const Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c))
        if (!SaveTree(out, c)) return false;
    return true;
}

// These filters apply only to the top-level lists and the scene list in B3D_SaveGame.
bool Saved(const Inst3D* inst) { return !(inst->flags2 & INST2_NOT_SAVED); }
bool Saved(const Scene3D* scene) { return !(scene->flags & SCENE_NOT_SAVED); }

// The system scale × 10000 × 65536 in single precision, truncated; beyond 32
// bits it is clamped (a value that is not a number gives 0).
int32_t ScaleWord(float scale, bool* clamped) {
    const float v = scale * 10000.0f * 65536.0f;
    *clamped = true;
    if (std::isnan(v)) return 0;
    // 2^31 is exact in single precision, so these bounds catch every value the cast would overflow
    // on. For example, a scale of 4.0 gives 2621440000, which is saved as INT32_MAX.
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v < -2147483648.0f) return INT32_MIN;
    *clamped = false;
    return static_cast<int32_t>(v);
}

// A clamped scale is still saved, as the clamped word, and is only logged.
int32_t SceneScaleWord(const Scene3D* scene) {
    bool clamped = false;
    const int32_t word = ScaleWord(scene->systemScale, &clamped);
    if (clamped)
        Qel_ErrPrintf("B3D_SaveGame: system scale %g of scene %d does not fit, saved as %d\n",
                      static_cast<double>(scene->systemScale), static_cast<int>(scene->id), static_cast<int>(word));
    return word;
}

// The float whose saved word is the given one, when there is such a float.
float ScaleOf(int32_t word) {
    // 10000 × 65536 = 655360000. The quotient is a first guess; because ScaleWord multiplies in
    // single precision and truncates, the guess and its two float neighbours are tried, in that
    // order. Word 655360000 gives 1.0f at once. A clamped word such as INT32_MAX matches none of
    // them and returns about 3.2768.
    const float near = static_cast<float>(static_cast<double>(word) / 655360000.0);
    for (float f : {near, std::nextafter(near, 1e30f), std::nextafter(near, -1e30f)}) {
        bool clamped = false;
        if (ScaleWord(f, &clamped) == word) return f;
    }
    return near;
}

// Appends only the list's top-level members that Saved() accepts; their children go with them in
// SaveTree.
void ListOfSaved(const B3DList* list, std::vector<const Inst3D*>& out) {
    for (const Inst3D* i = B3D_First<Inst3D>(list); i; i = B3D_Next(i))
        if (Saved(i)) out.push_back(i);
}

// ------------------------------------------------------------------ loading

struct LoadContext {
    std::vector<Inst3D*> created;  // in the order they were read
    // refs[k] belongs to created[k]. LoadTree pushes both together and Relink clears both
    // together.
    std::vector<InstRefs> refs;
};

// The context of the B3D_LoadGame in progress, null otherwise. B3D_LoadGame restores the earlier
// value on return, so nested loads each give back the outer one.
LoadContext* s_load = nullptr;

// Like Writer::Words, count must not exceed B3D_SAVE_INST_WORDS. On a short read, w is left
// untouched.
bool ReadWords(QelFile* file, int32_t* w, int32_t count) {
    uint8_t raw[B3D_SAVE_INST_WORDS * 4];
    const size_t n = static_cast<size_t>(count) * 4;
    if (Qel_fread(file, 1, n, raw) != n) return false;
    for (int32_t i = 0; i < count; ++i) w[i] = GetWord(raw + 4 * i);
    return true;
}

// Four bytes are consumed whether or not they match. A short read or a mismatch prints the message
// as a banner and fails.
bool Cookie(QelFile* file, const char* tag, const char* message) {
    char got[4];
    if (Qel_fread(file, 1, 4, got) == 4 && std::memcmp(got, tag, 4) == 0) return true;
    Qel_BannerPrintf("%s", message);
    return false;
}

// A record that never reached the id table goes again with what it holds.
void FreeUnentered(Inst3D* inst) {
    // Frees the materials and the name, then the record as the type it was allocated as: Camera3D
    // when INST_CAMERA is set, Inst3D otherwise.
    B3D_InstFreeMaterialOverrides(inst);
    inst->name = Qel_StrFree(inst->name);
    if (inst->flags & INST_CAMERA) B3D_FreeRecordI(reinterpret_cast<Camera3D*>(inst));
    else B3D_FreeRecordI(inst);
}

// True when inst is parent or one of its ancestors, so linking it would close a cycle. For
// example, if A names B as its parent and B names A, A is linked under B first; then B finds A's
// parent chain reaching B and is not linked under A.
bool InTree(const Inst3D* inst, const Inst3D* parent) {
    for (const Inst3D* a = parent; a; a = a->parent)
        if (a == inst) return true;
    return false;
}

// Links every record the load made, in the order they were read: under its
// parent, else into its scene, else into the list of instances in no scene;
// then every descendant takes its top instance's scene and the instances a
// record names are looked up.
void Relink(LoadContext& ctx) {
    B3DState* s = g_B3DState;
    for (size_t k = 0; k < ctx.created.size(); ++k) {
        Inst3D* inst = ctx.created[k];
        const InstRefs& r = ctx.refs[k];
        if (inst->flags & INST_LIGHT)
            Qel_DPrintf(LOG_SAVE, "Restore Light %d [%s]\n", static_cast<int>(inst->id), NameOf(inst));
        // B3D_InstFind sees both this load's records and instances that existed before the load.
        Inst3D* parent = r.parent ? B3D_InstFind(r.parent) : nullptr;
        // A parent that cannot be found or that would make a cycle leaves the record to be linked
        // into its scene or the free list.
        if (r.parent && !parent) {
            Qel_ErrPrintf("B3D_LoadGame: Cant find parent %d of inst %d\n", static_cast<int>(r.parent),
                          static_cast<int>(inst->id));
        } else if (parent && InTree(inst, parent)) {
            Qel_ErrPrintf("B3D_LoadGame: Parent %d of inst %d is in its own tree\n", static_cast<int>(r.parent),
                          static_cast<int>(inst->id));
            parent = nullptr;
        }
        if (parent) {
            B3D_ListAppend(&parent->children, B3D_Node(inst));
            inst->parent = parent;
            // A child goes only into its parent's children, never into a scene list; its scene is
            // set in the second pass.
            continue;
        }
        Scene3D* scene = r.scene ? B3D_SceneFind(r.scene) : nullptr;
        if (r.scene && !scene)
            Qel_ErrPrintf("B3D_LoadGame: Cant find scene %d for inst %d\n", static_cast<int>(r.scene),
                          static_cast<int>(inst->id));
        if (scene) {
            // Cameras go into the scene's camera list and every other record into its instance
            // list, matching the two lists that B3D_SaveGame writes.
            B3D_ListAppend((inst->flags & INST_CAMERA) ? &scene->cameras : &scene->insts, B3D_Node(inst));
            inst->scene = scene;
        } else {
            B3D_ListAppend(&s->freeInsts, B3D_Node(inst));
        }
    }
    // This second pass runs after all links are made, so every parent chain is complete. A tree in
    // the free list gets a null scene from its top.
    for (size_t k = 0; k < ctx.created.size(); ++k) {
        Inst3D* inst = ctx.created[k];
        const Inst3D* top = inst;
        while (top->parent) top = top->parent;
        inst->scene = top->scene;
        const InstRefs& r = ctx.refs[k];
        // The bound instance and the environment source are resolved only now because they may
        // name records read later. Each record is passed to B3D_NoteInstRef once, and each camera
        // to B3D_NoteCamera once.
        inst->boundInst = r.bound ? B3D_InstFind(r.bound) : nullptr;
        B3D_NoteInstRef(inst, inst->boundInst);
        if (inst->flags & INST_CAMERA) {
            auto* camera = reinterpret_cast<Camera3D*>(inst);
            camera->environmentSource = r.environment ? B3D_InstFind(r.environment) : nullptr;
            B3D_NoteCamera(camera);
        }
    }
    // Clearing makes a second Relink of the same context link nothing twice. B3D_LoadGame relinks
    // after LoadSection has already done so.
    ctx.created.clear();
    ctx.refs.clear();
}

// Reads one record and its subtree and returns the top record, or null. Up to the id's entry in
// the table, a failure frees the record. After that, the record stays in the table and in ctx even
// if a child fails, and Relink links it.
Inst3D* LoadTree(QelFile* file, LoadContext& ctx, int32_t depth) {
    int32_t w[B3D_SAVE_INST_WORDS];
    if (!ReadWords(file, w, B3D_SAVE_INST_WORDS)) {
        Qel_ErrPrintf("B3D_LoadInst: Failed reading Inst3D\n");
        return nullptr;
    }
    // The depth test comes after the read, so the record's words are consumed; nothing is
    // allocated for it.
    if (depth >= B3D_LOAD_MAX_DEPTH) {
        Qel_ErrPrintf("B3D_LoadInst: Inst3D %d nested deeper than %d\n", static_cast<int>(w[0]), B3D_LOAD_MAX_DEPTH);
        return nullptr;
    }
    // Word 50 is the flags word. Its camera flag decides whether a Camera3D or an Inst3D is
    // allocated, as SaveTree decided when it wrote the camera words.
    const bool camera = static_cast<uint32_t>(w[50]) & INST_CAMERA;
    Inst3D* inst = camera ? reinterpret_cast<Inst3D*>(B3D_AllocRecordI<Camera3D>()) : B3D_AllocRecordI<Inst3D>();
    if (!inst) {
        Qel_ErrPrintf("B3D_LoadInst: No MEM for Inst3D\n");
        return nullptr;
    }
    B3D_ListInit(&inst->children);
    InstRefs refs = TakeInstWords(inst, w);
    // fail logs, frees the record with its materials and name, and returns null. It is used only
    // while the id is not yet in the table.
    auto fail = [inst](const char* message, int32_t value) -> Inst3D* {
        Qel_ErrPrintf(message, static_cast<int>(value));
        FreeUnentered(inst);
        return nullptr;
    };
    const int32_t materials = w[74];
    // The count is bounded before any bytes are read. materialOverrideCount is set only once the
    // read succeeds, so FreeUnentered never sees a count without a block.
    if (materials < 0 || materials > B3D_LOAD_MAX_MATERIALS)
        return fail("B3D_LoadInst: Bad material count %d\n", materials);
    if (materials > 0) {
        inst->materialOverrides = TC_ReadMaterials(materials, file);
        if (!inst->materialOverrides) return fail("B3D_LoadInst: Failed reading %d materials\n", materials);
        inst->materialOverrideCount = materials;
    }
    if (camera) {
        auto* cam = reinterpret_cast<Camera3D*>(inst);
        // The camera lists are initialised before anything can fail, so a camera record is
        // complete whenever it is freed or entered.
        B3D_ListInit(&cam->items);
        B3D_ListInit(&cam->facing);
        int32_t c[B3D_SAVE_CAMERA_WORDS];
        if (!ReadWords(file, c, B3D_SAVE_CAMERA_WORDS)) return fail("B3D_LoadInst: Failed reading Camera3D %d\n", w[0]);
        refs.environment = TakeCameraWords(cam, c);
    }
    const int32_t nameLength = w[78];
    // B3D_LOAD_MAX_NAME is the largest length NameLength writes.
    if (nameLength < 0 || nameLength > B3D_LOAD_MAX_NAME) return fail("B3D_LoadInst: Bad name length %d\n", nameLength);
    if (nameLength > 0) {
        std::vector<char> bytes(static_cast<size_t>(nameLength));
        if (Qel_fread(file, 1, bytes.size(), bytes.data()) != bytes.size())
            return fail("B3D_LoadInst: Failed reading the name of Inst3D %d\n", w[0]);
        // The last byte is set to NUL whatever the file holds, so the string always ends inside
        // the buffer.
        bytes.back() = '\0';
        inst->name = Qel_StrDup(bytes.data());
        if (!inst->name) {
            Qel_ErrPrintf("B3D_LoadInst: No MEM for Inst3D Name\n");
            FreeUnentered(inst);
            return nullptr;
        }
    }
    // The model belongs to the body, which this engine may not have built
    // yet; a body that gives none leaves the instance without the flag.
    if ((inst->flags & INST_COLLISION_MODEL) && !B3D_CollBuildModel(inst, inst->collLevel))
        inst->flags &= ~INST_COLLISION_MODEL;
    // An id must be new: a second record under one id would leave the first
    // unreachable.
    const auto id = static_cast<uint32_t>(w[0]);
    // The id must be nonzero, at most QEL_TABLE_MAX_KEY and not yet in the instance table.
    if (id == 0 || id > QEL_TABLE_MAX_KEY || Qel_TableGet(g_B3DState->instTable, id))
        return fail("B3D_LoadInst: Bad or used inst id %d\n", w[0]);
    if (!Qel_TableSet(g_B3DState->instTable, id, reinterpret_cast<uintptr_t>(inst)))
        return fail("B3D_LoadInst: No MEM for the id of Inst3D %d\n", w[0]);
    // The id is set only after the table entry succeeds. From here on, the table and ctx hold the
    // record, and later failures do not free it.
    inst->id = id;
    ctx.created.push_back(inst);
    ctx.refs.push_back(refs);
    Qel_DPrintf(LOG_SAVE, (inst->flags & INST_LIGHT) ? "Loading Light %d [%s]\n" : "Loading Inst %d [%s]\n",
                static_cast<int>(id), NameOf(inst));
    // The sound, the caustic animation and the cut are set up only after the record is entered
    // under its id.
    if (inst->soundId) B3D_InstSetSound(inst, inst->soundId);
    if (camera) {
        auto* cam = reinterpret_cast<Camera3D*>(inst);
        // The saved texture is not kept as loaded: the field is cleared, and the value is handed
        // to B3D_CameraSetCausticAnim.
        if (const int32_t texture = cam->causticTexture; texture > 0) {
            cam->causticTexture = 0;
            B3D_CameraSetCausticAnim(cam, texture);
        }
    }
    if (inst->cutId) J3D_GetCut(inst->cutId);
    // Each child is read at depth + 1. It is not linked here; Relink links it through its own
    // parent word. A failing child makes the whole tree return null.
    for (int32_t k = 0; k < w[2]; ++k)
        if (!LoadTree(file, ctx, depth + 1)) return nullptr;
    return inst;
}

// Reads the scene words, enters the scene under its id, then reads w[1] instance trees and w[3]
// camera trees, in the order B3D_SaveGame writes them.
bool LoadScene(QelFile* file, LoadContext& ctx) {
    int32_t w[B3D_SAVE_SCENE_WORDS];
    if (!ReadWords(file, w, B3D_SAVE_SCENE_WORDS)) {
        Qel_ErrPrintf("B3D_LoadGame: Failed reading Scene3D\n");
        return false;
    }
    auto* scene = B3D_AllocRecordI<Scene3D>();
    if (!scene) {
        Qel_ErrPrintf("B3D_LoadGame: No MEM for Scene3D\n");
        return false;
    }
    const auto id = static_cast<uint32_t>(w[0]);
    // The id is tested and entered in one condition; any failure frees the scene before it is
    // listed anywhere.
    if (id == 0 || id > QEL_TABLE_MAX_KEY || Qel_TableGet(g_B3DState->sceneTable, id) ||
        !Qel_TableSet(g_B3DState->sceneTable, id, reinterpret_cast<uintptr_t>(scene))) {
        Qel_ErrPrintf("B3D_LoadGame: Bad or used scene id %d\n", static_cast<int>(w[0]));
        B3D_FreeRecordI(scene);
        return false;
    }
    scene->id = id;
    B3D_ListInit(&scene->insts);
    B3D_ListInit(&scene->cameras);
    B3D_ListInit(&scene->bufferGroups);
    scene->flags = static_cast<uint32_t>(w[2]);
    // ScaleOf returns the float that ScaleWord turns into this word, when there is one.
    scene->systemScale = ScaleOf(w[4]);
    for (int k = 0; k < 3; ++k) scene->ints[k] = w[5 + k];
    // The scene is listed before its trees are read, so a later failure leaves it listed and in
    // the scene table.
    B3D_ListAppend(&g_B3DState->scenes, B3D_Node(scene));
    if (!Cookie(file, "INST", "B3D_LoadGame: Wrong INST cookie in SCENE\n")) return false;
    for (int32_t k = 0; k < w[1]; ++k)
        if (!LoadTree(file, ctx, 0)) {
            Qel_ErrPrintf("B3D_LoadGame() Failed loading INST3D in SCENE3D\n");
            return false;
        }
    for (int32_t k = 0; k < w[3]; ++k)
        if (!LoadTree(file, ctx, 0)) {
            Qel_ErrPrintf("B3D_LoadGame() Failed loading CAMERA3D in SCENE3D\n");
            return false;
        }
    return true;
}

// Reads one count word and then that many cut records of an id, a position and a 3x3 matrix.
bool LoadCuts(QelFile* file) {
    int32_t count = 0;
    if (!ReadWords(file, &count, 1)) {
        Qel_ErrPrintf("B3D_LoadGame: Failed reading the cut count\n");
        return false;
    }
    for (int32_t k = 0; k < count; ++k) {
        int32_t w[B3D_SAVE_CUT_WORDS];
        if (!ReadWords(file, w, B3D_SAVE_CUT_WORDS)) {
            Qel_ErrPrintf("B3D_LoadGame: Failed reading J3D_Cut\n");
            return false;
        }
        // A placed cut is had again even when nothing else loaded it, so a
        // take started later plays it where the script put it.
        J3D_Cut* cut = J3D_GetCut(w[0]);
        // A cut that cannot be had is skipped, but its record has already been read, so the next
        // record still lines up.
        if (!cut) continue;
        // The copies start from the current placement, so any matrix elements outside the saved
        // 3x3 keep the cut's own values.
        QelVector pos = cut->placePos;
        QelMatrix matrix = cut->placeMatrix;
        GetTriple(w + 1, pos);
        GetRows(w + 4, matrix);
        J3D_SetCutPos(cut, &pos, &matrix);
    }
    return true;
}

// Reads one take record and then its array of instance ids. The take is entered in the take table
// before its instance count is checked.
bool LoadTake(QelFile* file) {
    int32_t w[B3D_SAVE_TAKE_WORDS];
    if (!ReadWords(file, w, B3D_SAVE_TAKE_WORDS)) {
        Qel_ErrPrintf("B3D_LoadGame: Failed reading J3D_Take\n");
        return false;
    }
    auto* take = static_cast<J3D_Take*>(B3D_AllocMemJ(sizeof(J3D_Take), B3D_MEM_ZERO));
    if (!take) {
        Qel_ErrPrintf("B3D_LoadGame: No MEM for J3D_Take\n");
        return false;
    }
    const auto id = static_cast<uint32_t>(w[0]);
    if (id == 0 || id > QEL_TABLE_MAX_KEY || Qel_TableGet(g_B3DState->takeTable, id) ||
        !Qel_TableSet(g_B3DState->takeTable, id, reinterpret_cast<uintptr_t>(take))) {
        Qel_ErrPrintf("B3D_LoadGame: Bad or used take id %d\n", static_cast<int>(w[0]));
        B3D_FreeMemJ(sizeof(J3D_Take), take, 0);
        return false;
    }
    take->id = id;
    take->cutId = w[1];
    take->replyModule = w[2];
    take->replyHandle = w[3];
    // Scenes are all loaded by now, since LoadSection reads takes last. The lent camera is kept as
    // a bare id, not looked up.
    take->scene = w[7] ? B3D_SceneFind(static_cast<uint32_t>(w[7])) : nullptr;
    take->cameraId = static_cast<uint32_t>(w[8]);
    GetTriple(w + 9, take->pos);
    GetRows(w + 12, take->matrix);
    GetTriple(w + 21, take->offset);
    take->cameraPath = w[24];
    take->state = w[25];
    const int32_t count = w[4];
    // The count is checked before any array is allocated or any id word is read.
    if (count < 0 || count > B3D_LOAD_MAX_TAKE_INSTS) {
        Qel_ErrPrintf("B3D_LoadGame: Bad instance count %d of J3D_Take %d\n", static_cast<int>(count),
                      static_cast<int>(id));
        return false;
    }
    if (take->cutId) J3D_GetCut(take->cutId);
    if (count == 0) return true;
    const int32_t bytes = count * static_cast<int32_t>(sizeof(Inst3D*));
    take->insts = static_cast<Inst3D**>(B3D_AllocMemJ(bytes, B3D_MEM_ZERO));
    if (!take->insts) {
        Qel_ErrPrintf("J3D_LoadGame: No MEM for J3D_Take InstArray\n");
        return false;
    }
    take->instCount = count;
    for (int32_t k = 0; k < count; ++k) {
        int32_t instId = 0;
        if (!ReadWords(file, &instId, 1)) {
            Qel_ErrPrintf("B3D_LoadGame: Failed reading J3D_Take InstArray\n");
            return false;
        }
        // Instance ids are resolved at once, because every instance record of the section is read
        // before the takes. Id 0 gives a null entry.
        take->insts[k] = instId ? B3D_InstFind(static_cast<uint32_t>(instId)) : nullptr;
    }
    return true;
}

template <class T>
T* FindRemembered(uint32_t id, T* (*find)(uint32_t), const char* message) {
    if (!id) return nullptr;
    T* found = find(id);
    if (!found) Qel_ErrPrintf(message, static_cast<int>(id));
    return found;
}

// Reads the parts in exactly the order B3D_SaveGame writes them. Each cookie must match, or the
// load stops there, keeping what it has entered.
bool LoadSection(QelFile* file, LoadContext& ctx) {
    B3DState* s = g_B3DState;
    if (!Cookie(file, "B3D ", "B3D_LoadGame: Wrong B3D cookie\n")) return false;
    int32_t st[B3D_SAVE_STATE_WORDS];
    if (!ReadWords(file, st, B3D_SAVE_STATE_WORDS)) {
        Qel_ErrPrintf("B3D_LoadGame: Failed reading B3DState\n");
        return false;
    }
    // The state words used are 0 (free tree count), 1 (scene count), 2 (engine flags), 5 to 7 (the
    // remembered ids), 9 (take count), 10 (fade) and 11 (gamma). Words 3 and 4 are saved but not
    // read back.
    s->engineFlags = static_cast<uint32_t>(st[2]);
    s->fadeValue = st[10];
    const auto flareSceneId = static_cast<uint32_t>(st[5]);
    const auto firstLightId = static_cast<uint32_t>(st[6]);
    const auto flareCheckId = static_cast<uint32_t>(st[7]);
    // Only a gamma value from 0 to 255 is applied; any other value leaves the current gamma as it
    // is.
    if (st[11] >= 0 && st[11] <= 255) B3D_SetGammaValue(st[11]);
    s->engineFlags &= ~B3D_ENGINE_RECORDING;

    if (!Cookie(file, "NAME", "B3D_LoadGame: Wrong NAME cookie\n")) return false;
    if (!B3D_ReadIdNameTables(file)) {
        Qel_ErrPrintf("B3D_LoadGame: Failed reading the id name tables\n");
        return false;
    }
    if (!Cookie(file, "INST", "B3D_LoadGame: Wrong INST cookie\n")) return false;
    for (int32_t k = 0; k < st[0]; ++k)
        if (!LoadTree(file, ctx, 0)) return false;
    if (!Cookie(file, "SCEN", "B3D_LoadGame: Wrong SCEN cookie\n")) return false;
    for (int32_t k = 0; k < st[1]; ++k)
        if (!LoadScene(file, ctx)) return false;

    // All records are linked before the state's remembered ids are looked up and before the cuts
    // and takes are read.
    Relink(ctx);
    s->lensFlareScene =
        FindRemembered<Scene3D>(flareSceneId, B3D_SceneFind, "B3D_LoadGame: Cant find LensflareScene %d\n");
    s->firstLight = FindRemembered<Inst3D>(firstLightId, B3D_InstFind, "B3D_LoadGame: Cant find FirstLight %d\n");
    s->lensFlareCheck =
        FindRemembered<Inst3D>(flareCheckId, B3D_InstFind, "B3D_LoadGame: Cant find Lensflare Check Inst %d\n");

    if (!Cookie(file, "CUT ", "B3D_LoadGame: Wrong CUT  cookie\n")) return false;
    if (!LoadCuts(file)) return false;
    if (!Cookie(file, "TAKE", "B3D_LoadGame: Wrong TAKE cookie\n")) return false;
    for (int32_t k = 0; k < st[9]; ++k)
        if (!LoadTake(file)) return false;

    // These calls run only after every part has loaded. A wrong closing cookie still fails the
    // load after all of this is applied.
    B3D_EnableAllObjects3D();
    B3D_MakeLensflareScene();
    return Cookie(file, "/B3D", "B3D_LoadGame: Wrong /B3D cookie\n");
}

// Depth first: true when inst or any descendant has the given body id.
bool HoldsBody(const Inst3D* inst, int32_t bodyId) {
    if (inst->bodyId == bodyId) return true;
    for (const Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c))
        if (HoldsBody(c, bodyId)) return true;
    return false;
}

}  // namespace

// Returns 1 when every write succeeded, 0 otherwise. A null state or file gives 0 without writing.
int32_t B3D_SaveGame(QelFile* file) {
    B3DState* s = g_B3DState;
    if (!s || !file) return 0;
    Writer out(file);
    // Tag results are not checked one by one; the Writer keeps the first failure, which is tested
    // after the name tables and at the end.
    out.Tag("B3D ");
    // Camera items hold instances of the frame (lens flares); they are made
    // again by the next draw.
    B3D_FreeAllCameraItems();

    // Only top-level entries that Saved() accepts are counted and written.
    std::vector<const Inst3D*> freeTrees;
    ListOfSaved(&s->freeInsts, freeTrees);
    std::vector<const Scene3D*> scenes;
    for (const Scene3D* sc = B3D_First<Scene3D>(&s->scenes); sc; sc = B3D_Next(sc))
        if (Saved(sc)) scenes.push_back(sc);

    // The zero fill writes word 8 and any other unset state word as 0.
    int32_t st[B3D_SAVE_STATE_WORDS] = {};
    st[0] = static_cast<int32_t>(freeTrees.size());
    st[1] = static_cast<int32_t>(scenes.size());
    st[2] = static_cast<int32_t>(s->engineFlags);
    st[3] = s->backgroundHalf;
    st[4] = s->backgroundScaled;
    st[5] = IdOf(s->lensFlareScene);
    st[6] = IdOf(s->firstLight);
    st[7] = IdOf(s->lensFlareCheck);
    // The take count is the table's count; the TAKE loop below writes one record for each key the
    // table yields.
    st[9] = static_cast<int32_t>(Qel_TableGetCount(s->takeTable));
    st[10] = s->fadeValue;
    st[11] = s->gammaValue;
    out.Words(st, B3D_SAVE_STATE_WORDS);

    out.Tag("NAME");
    // B3D_RecordNames writes straight to the file, outside the Writer, so its result is tested
    // here and stops the save at once.
    if (!out.Ok() || !B3D_RecordNames(file, B3DNameRule::Truncate)) return 0;

    out.Tag("INST");
    for (const Inst3D* i : freeTrees)
        if (!SaveTree(out, i)) return 0;

    out.Tag("SCEN");
    for (const Scene3D* sc : scenes) {
        std::vector<const Inst3D*> insts;
        ListOfSaved(&sc->insts, insts);
        // Word 3 counts every camera of the scene, not only those Saved() accepts, to match the
        // camera loop below.
        const int32_t w[B3D_SAVE_SCENE_WORDS] = {IdOf(sc),
                                                 static_cast<int32_t>(insts.size()),
                                                 static_cast<int32_t>(sc->flags),
                                                 B3D_ListCount(&sc->cameras),
                                                 SceneScaleWord(sc),
                                                 sc->ints[0],
                                                 sc->ints[1],
                                                 sc->ints[2]};
        out.Words(w, B3D_SAVE_SCENE_WORDS);
        out.Tag("INST");
        for (const Inst3D* i : insts)
            if (!SaveTree(out, i)) return 0;
        for (const Inst3D* c = B3D_First<Inst3D>(&sc->cameras); c; c = B3D_Next(c))
            if (!SaveTree(out, c)) return 0;
    }

    out.Tag("CUT ");
    std::vector<const J3D_Cut*> cuts;
    // Placed cuts are collected first so their count can be written before their records.
    for (uint32_t k = Qel_TableNext(s->cutTable, 0); k; k = Qel_TableNext(s->cutTable, k)) {
        const auto* cut = reinterpret_cast<const J3D_Cut*>(Qel_TableGet(s->cutTable, k));
        if (cut && (cut->flags & CUT_PLACED)) cuts.push_back(cut);
    }
    out.Word(static_cast<int32_t>(cuts.size()));
    for (const J3D_Cut* cut : cuts) {
        int32_t w[B3D_SAVE_CUT_WORDS];
        w[0] = static_cast<int32_t>(cut->id);
        PutTriple(w + 1, cut->placePos);
        PutRows(w + 4, cut->placeMatrix);
        out.Words(w, B3D_SAVE_CUT_WORDS);
    }

    out.Tag("TAKE");
    for (uint32_t k = Qel_TableNext(s->takeTable, 0); k; k = Qel_TableNext(s->takeTable, k)) {
        const auto* take = reinterpret_cast<const J3D_Take*>(Qel_TableGet(s->takeTable, k));
        // A take without an array writes a count of 0 and no id words.
        const int32_t count = take->insts ? take->instCount : 0;
        int32_t w[B3D_SAVE_TAKE_WORDS] = {};
        w[0] = static_cast<int32_t>(take->id);
        w[1] = take->cutId;
        w[2] = take->replyModule;
        w[3] = take->replyHandle;
        w[4] = count;
        w[7] = IdOf(take->scene);
        // The lent camera is kept by id: a camera freed since is saved as 0.
        w[8] = B3D_InstFind(take->cameraId) ? static_cast<int32_t>(take->cameraId) : 0;
        PutTriple(w + 9, take->pos);
        PutRows(w + 12, take->matrix);
        PutTriple(w + 21, take->offset);
        w[24] = take->cameraPath;
        w[25] = take->state;
        out.Words(w, B3D_SAVE_TAKE_WORDS);
        // One word per array entry, 0 for a null entry, which LoadTake reads back as null.
        for (int32_t i = 0; i < count; ++i) out.Word(IdOf(take->insts[i]));
    }
    out.Tag("/B3D");
    return out.Ok() ? 1 : 0;
}

// Each call gets its own context. The outer s_load is kept and put back, so a load started inside
// another leaves the outer one's context in place.
int32_t B3D_LoadGame(QelFile* file) {
    if (!g_B3DState || !file) return 0;
    LoadContext ctx;
    LoadContext* outer = s_load;
    s_load = &ctx;
    const bool ok = LoadSection(file, ctx);
    // A failed load keeps what it rebuilt, linked where its records say.
    Relink(ctx);
    // s_load is restored only after the final Relink, so records added through B3D_LoadInst during
    // this load are linked by it.
    s_load = outer;
    return ok ? 1 : 0;
}

Inst3D* B3D_LoadInst(QelFile* file) {
    if (!g_B3DState || !file) return nullptr;
    // Inside a running load, the records join that load's context and are linked by its Relink.
    // Otherwise they are linked at once. A null result can still leave some records entered and
    // linked.
    if (s_load) return LoadTree(file, *s_load, 0);
    LoadContext ctx;
    Inst3D* inst = LoadTree(file, ctx, 0);
    Relink(ctx);
    return inst;
}

void B3D_FreeLoadInsts() {
    B3DState* s = g_B3DState;
    if (!s) return;
    // The ids first: a freed instance takes its subtree out of the table.
    std::vector<uint32_t> ids;
    // Ids are copied first so the loop does not walk the table while B3D_InstFree changes it.
    for (uint32_t k = Qel_TableNext(s->instTable, 0); k; k = Qel_TableNext(s->instTable, k)) ids.push_back(k);
    for (uint32_t id : ids) {
        Inst3D* inst = B3D_InstFind(id);
        // An id removed by an earlier free in this loop is skipped.
        if (!inst) continue;
        // Instances marked as load instances without the keep flag are freed. Every other instance
        // has both flags cleared, so each mark holds for a single pass.
        if ((inst->flags2 & INST2_LOAD_INST) && !(inst->flags2 & INST2_LOAD_KEEP)) {
            Qel_DPrintf(0, "Removing load instance %d, bodyid %d\n", static_cast<int>(inst->id),
                        static_cast<int>(inst->bodyId));
            B3D_InstFree(inst);
        } else {
            inst->flags2 &= ~(INST2_LOAD_INST | INST2_LOAD_KEEP);
        }
    }
}

// Frees each scene of the scene table that has a camera at the menu or tooltip priority, or an
// instance tree holding the tooltip body.
void B3D_CheckSavedInsts() {
    B3DState* s = g_B3DState;
    if (!s) return;
    const int32_t tooltip = B3D_GetBodyID("effects\\menugfx\\gui\\tooltip");
    Qel_DPrintf(0, "Looking for insts that shouldn't have been saved...\n");
    // Scenes are collected during the table walk and freed only after it ends, so the walk is not
    // running while scenes are freed.
    std::vector<Scene3D*> marked;
    for (uint32_t k = Qel_TableNext(s->sceneTable, 0); k; k = Qel_TableNext(s->sceneTable, k)) {
        auto* scene = reinterpret_cast<Scene3D*>(Qel_TableGet(s->sceneTable, k));
        Qel_DPrintf(0, "Inspecting scene... ");
        bool mark = false;
        for (const Camera3D* cam = B3D_First<Camera3D>(&scene->cameras); cam; cam = B3D_Next(cam)) {
            Qel_DPrintf(0, "camera priority %d ", static_cast<int>(cam->priority));
            if (cam->priority == CAMERA_PRIORITY_MENU || cam->priority == CAMERA_PRIORITY_TOOLTIP) mark = true;
        }
        // Without a tooltip body id (0, or -1 when no slot was free) no
        // instance shows it; -1 is also every instance without a body.
        if (tooltip > 0)
            for (const Inst3D* i = B3D_First<Inst3D>(&scene->insts); i && !mark; i = B3D_Next(i))
                mark = HoldsBody(i, tooltip);
        // The instance search stops at the first tree holding the tooltip body, and is skipped
        // entirely once a camera has marked the scene.
        if (mark) {
            Qel_DPrintf(0, "**will free** ");
            marked.push_back(scene);
        }
        Qel_DPrintf(0, "moving on!\n");
    }
    Qel_DPrintf(0, "%d scenes marked for freeing...\n", static_cast<int>(marked.size()));
    for (Scene3D* scene : marked) B3D_SceneFree(scene);
    Qel_DPrintf(0, "Done.\n");
}
