/*
 * Reads and writes a body (a 3D model) in a chunked binary format of tagged chunks. Loading runs
 * from B3D_LoadBodyBin through ReadBody, which dispatches on each chunk tag to the materials
 * reader or to ReadLevels, which reads each detail level's bones, points, weights and parts, with
 * parts holding groups and groups holding triangles. All readers share one BinLoad holding the
 * stream, the file name for messages and the body being filled. A read failure sets the stream's
 * error flag and returns false up the chain, while a failed allocation ends the program. Saving
 * writes the same chunk layout to a temporary file and renames it over the target only when
 * everything succeeded.
 */
#include "scene/bodybin.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/general.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/texcache.h"
#include "base/vrmfile.h"
#include "scene/bodies.h"
#include "scene/fxparams.h"
#include "scene/ids.h"
#include "scene/polybuild.h"
#include "scene/pools.h"
#include "scene/texanim.h"

[[noreturn]] void P_Exit(int reason);

namespace {
// Row numbers in the body tag table g_VRMBodyTags: ReadTag returns them, WriteTag takes them, and
// Invalid indexes the table's long names with them for messages.
constexpr int ROW_BOB = 1, ROW_NAME = 2, ROW_VERS = 3, ROW_SND = 4, ROW_MAT1 = 6, ROW_MAT2 = 7, ROW_MAT3 = 8,
              ROW_MAT5 = 9, ROW_MAT6 = 10, ROW_BODY = 11, ROW_BONE = 12, ROW_POIN = 13, ROW_WEIG = 14, ROW_PART = 15,
              ROW_INFO = 16;

// The state that every reader of one load shares, passed by reference down the call chain.
struct BinLoad {
    VRMFile* r;
    // The name used in every message: "embedded body" when the caller supplies its own stream,
    // otherwise filled in by B3D_OpenBodyFile.
    std::string file;
    Body3D* body;
};

// A failed load: the message, the stream's error flag, and false.
bool Fail(BinLoad& t, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool Fail(BinLoad& t, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // The message is cut to 511 characters by the fixed buffer.
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    Qel_DPrintf(0, "%s", buf);
    // Setting the flag stops every read loop that tests r->error and makes the callers' later
    // checks fail as well.
    t.r->error = 1;
    return false;
}

// Builds a failure that names the chunk by its table long name and the level number, then appends
// the reader's current place in the file.
bool Invalid(BinLoad& t, int row, int32_t level) {
    char* place = Qel_ReaderPlace(t.r);
    char where[400];
    // The place text is copied first so that it can be freed before formatting; a null place gives
    // empty text.
    snprintf(where, sizeof where, "%s", place ? place : "");
    Qel_StrFree(place);
    return Fail(t, "B3D_LoadBodyBin: Error loading body file %s - invalid %s data in body %d\n%s\n", t.file.c_str(),
                g_VRMBodyTags[row].longName, level, where);
}

// Never returns. `what` is pasted into a format string after the file name, so its own %d fields
// take a, b and c; for example "unable to allocate part %d in body %d" with p=2 and l=0 prints
// "...part 2 in body 0" before the exit.
[[noreturn]] void OutOfMemory(const BinLoad& t, const char* what, int32_t a = 0, int32_t b = 0, int32_t c = 0) {
    char fmt[300];
    snprintf(fmt, sizeof fmt, "B3D_LoadBodyBin: Error loading body file %%s - %s\n", what);
    Qel_DPrintf(0, fmt, t.file.c_str(), a, b, c);
    P_Exit(3);
}

// Returns 0 when there is no cursor or the cursor is at or past the end. With no base buffer it
// returns SIZE_MAX, so counts are then not limited by size.
size_t BytesLeft(const VRMFile* r) {
    if (!r->cursor) return 0;
    if (!r->base) return SIZE_MAX;
    return r->cursor < r->base + r->size ? size_t(r->base + r->size - r->cursor) : 0;
}

// A count that the bytes left can hold at the given bytes per element.
bool CountFits(const VRMFile* r, int64_t count, size_t bytesEach) {
    // Dividing the bytes left, rather than multiplying the count, avoids overflow: a count of 10
    // at 16 bytes each fits only when at least 160 bytes remain. A negative count or an error
    // already set is rejected.
    return !r->error && count >= 0 && uint64_t(count) <= BytesLeft(r) / bytesEach;
}

template <class T>
T* AllocArray(int64_t count) {
    // A zeroed block, or null for a count of zero. For that reason callers treat null as an
    // allocation failure only when the count is nonzero.
    return count ? static_cast<T*>(B3D_AllocMemB(int32_t(count * int64_t(sizeof(T))), B3D_MEM_ZERO)) : nullptr;
}

// The end tag of a chunk.
bool EndOf(BinLoad& t, int row) {
    // Succeeds only if the tag read is the same row and the depth has dropped below its value
    // before the read, meaning the tag closed a chunk instead of opening a new one.
    const int32_t depth = t.r->depth;
    const int got = t.r->ReadTag(row);
    if (t.r->error || got != row || t.r->depth >= depth)
        return Fail(t, "B3D_LoadBodyBin: Error loading body file %s - chunk end mismatch in %s\n", t.file.c_str(),
                    g_VRMBodyTags[row].longName);
    return true;
}

std::string TagText(const VRMFile* r) {
    std::string s;
    // Up to four raw bytes at the cursor, taken before ReadTag consumes them, so that an unknown
    // chunk can be named in the message.
    for (size_t i = 0; i < 4 && i < BytesLeft(r); ++i) s += char(r->cursor[i]);
    return s;
}

// Before version 6 the texture is stored as a short id. From version 6 on it is a name looked up
// in the texture cache; a null name gives 0, and a lookup result of 0xFFFF also becomes 0.
// WriteTexture is the writing counterpart.
int16_t ReadTexture(VRMFile* r, int version) {
    if (version < 6) return r->ReadShort();
    char* name = r->ReadString();
    uint32_t id = name ? TC_GetTextureIdByName(name) : 0;
    Qel_StrFree(name);
    return id == 0xFFFF ? 0 : int16_t(id);
}

bool ReadMaterials(BinLoad& t, int version) {
    VRMFile* r = t.r;
    Body3D* body = t.body;
    const int32_t count = r->ReadInt();
    // Every material takes at least its id and one more field.
    if (!CountFits(r, count, 4)) return Invalid(t, ROW_MAT1 + (version == 3 ? 2 : version == 5 ? 3 : 4), 0);
    // A repeated material chunk replaces the earlier table: each effect block is freed, then the
    // array is freed with its byte size.
    if (body->materials) {
        for (int32_t m = 0; m < body->materialCount; ++m) B3D_FreeFXEffectBlock(body->materials[m].effect);
        B3D_FreeMemB(body->materialCount * int32_t(sizeof(BodyMaterial)), body->materials, B3D_MEM_ZERO);
        body->materials = nullptr;
        body->materialCount = 0;
    }
    body->materials = AllocArray<BodyMaterial>(count);
    if (count && !body->materials) OutOfMemory(t, "unable to allocate materials");
    body->materialCount = count;
    // This flag is how WriteMaterials later chooses the version 6 layout again.
    if (version >= 6) body->flags |= BODY_MATERIAL6;
    for (int32_t i = 0; i < count && !r->error; ++i) {
        BodyMaterial& m = body->materials[i];
        m.id = uint16_t(r->ReadShort());
        if (version >= 6) {
            m.flags = r->ReadUInt();
            // An effect material stores only its id, flags and shader parameters. Its texture
            // animation is derived from those parameters, and all texture and value fields keep
            // the zeros from the allocation.
            if (m.flags & BMAT_EFFECT) {
                m.effect = B3DB_LoadShaderParams(r);
                B3D_MaterialReadTexAnim(&m);
                if (m.flags & BMAT_BUMP) body->flags |= BODY_BUMP_EFFECT;
                continue;
            }
        }
        m.baseTexture = ReadTexture(r, version);
        // Before version 6 the flags start from the material definition of the base texture, and
        // the flags word read further down is OR-ed into them.
        if (version < 6)
            if (const TC_TextureInfo* def = B3D_MaterialDefinition(m.baseTexture)) m.flags = def->flags;
        for (uint16_t& w : m.colour) w = uint16_t(r->ReadShort());
        m.derivedIndex = uint16_t(r->ReadShort());
        for (uint16_t& w : m.words) w = uint16_t(r->ReadShort());
        for (uint16_t& w : m.words2) w = uint16_t(r->ReadShort());
        if (version < 6) m.flags |= uint16_t(r->ReadShort());
        m.value1 = uint16_t(r->ReadShort());
        m.texture2 = ReadTexture(r, version);
        m.value2 = uint16_t(r->ReadShort());
        m.texture3 = ReadTexture(r, version);
        m.value3 = uint16_t(r->ReadShort());
        m.texture4 = ReadTexture(r, version);
        m.value4 = uint16_t(r->ReadShort());
        if (version >= 6) {
            m.texture5 = ReadTexture(r, version);
            m.value5 = uint16_t(r->ReadShort());
            m.texture6 = ReadTexture(r, version);
            m.value6 = uint16_t(r->ReadShort());
            // Marks that slots 5 and 6 were read from the file.
            m.flags |= BMAT_TEXTURES56;
        } else {
            m.texture5 = m.texture6 = 0;
            m.value5 = m.value6 = 0;
        }
    }
    return !r->error || Invalid(t, ROW_MAT3, 0);
}

// Reads a count followed by one string per bone; CountFits assumes at least one byte per string.
// Nothing is allocated for a count of zero.
bool ReadBones(BinLoad& t, BodyLevel* level, int32_t l) {
    VRMFile* r = t.r;
    const int32_t count = r->ReadInt();
    if (!CountFits(r, count, 1)) return Invalid(t, ROW_BONE, l);
    if (count) {
        level->boneNames = AllocArray<char*>(count);
        if (!level->boneNames) OutOfMemory(t, "unable to allocate bone names in body %d", l);
        level->boneCount = count;
        for (int32_t b = 0; b < count; ++b) level->boneNames[b] = r->ReadString();
    }
    // The end tag is read only when no earlier read failed.
    return (!r->error || Invalid(t, ROW_BONE, l)) && EndOf(t, ROW_BONE);
}

// Each point begins with a mask that selects the fields that follow: 0x01 position, 0x02 u/v, 0x04
// a second u/v (tested only inside 0x02), 0x08 normal, and 0x10 word. Fields left out stay zero.
bool ReadPoints(BinLoad& t, BodyLevel* level, int32_t l) {
    VRMFile* r = t.r;
    const int32_t count = r->ReadInt();
    if (!CountFits(r, count, 2)) return Invalid(t, ROW_POIN, l);
    level->points = AllocArray<BodyPoint>(count);
    if (count && !level->points) OutOfMemory(t, "unable to allocate points in body %d", l);
    level->pointCount = count;
    for (int32_t i = 0; i < count && !r->error; ++i) {
        BodyPoint& p = level->points[i];
        const uint16_t mask = uint16_t(r->ReadShort());
        if (mask & 0x01) {
            // Positions keep a quarter of the 16.16 value: 1.0 (0x10000) is stored as 0x4000.
            // WriteLevel multiplies by 4 to restore it.
            p.x = int16_t(r->ReadFixed() >> 2);
            p.y = int16_t(r->ReadFixed() >> 2);
            p.z = int16_t(r->ReadFixed() >> 2);
        }
        if (mask & 0x02) {
            p.u = r->ReadFixed();
            p.v = r->ReadFixed();
            if (mask & 0x04) {
                // The second u/v array is allocated for every point, with two values each, at the
                // first point that has one. Points without a second u/v keep zeros.
                if (!level->uv2) {
                    level->uv2 = AllocArray<int32_t>(int64_t(count) * 2);
                    if (!level->uv2) OutOfMemory(t, "unable to allocate texture coordinates in body %d", l);
                    level->flags |= BLEVEL_UV2;
                }
                level->uv2[2 * i] = r->ReadFixed();
                level->uv2[2 * i + 1] = r->ReadFixed();
            }
        }
        if (mask & 0x08) {
            p.nx = int16_t(r->ReadFixed() >> 2);
            p.ny = int16_t(r->ReadFixed() >> 2);
            p.nz = int16_t(r->ReadFixed() >> 2);
        }
        if (mask & 0x10) p.word = r->ReadUInt();
    }
    return (!r->error || Invalid(t, ROW_POIN, l)) && EndOf(t, ROW_POIN);
}

// The count must equal pointCount, which ReadLevels always reads first. Pairs are gathered per
// point because maxWeights is known only after every point is read; they are then packed into a
// flat array with maxWeights slots per point.
bool ReadWeights(BinLoad& t, BodyLevel* level, int32_t l) {
    VRMFile* r = t.r;
    const int32_t count = r->ReadInt();
    if (r->error) return Invalid(t, ROW_WEIG, l);
    if (count != level->pointCount)
        return Fail(t,
                    "B3D_LoadBodyBin: Error loading body file %s - number of bone weights %d does not match number "
                    "of points %d in body %d\n",
                    t.file.c_str(), count, level->pointCount, l);
    std::vector<std::vector<BodyWeight>> all(size_t(std::max(count, 0)));
    int32_t maxWeights = 0;
    for (auto& pairs : all) {
        const int16_t n = r->ReadShort();
        // Each pair takes 6 bytes: a short bone index and a fixed-point weight.
        if (!CountFits(r, n, 6)) return Invalid(t, ROW_WEIG, l);
        for (int16_t k = 0; k < n; ++k) {
            const int32_t bone = uint16_t(r->ReadShort());
            const int32_t weight = r->ReadFixed();
            // Bone indices are checked against boneCount. Without a bones chunk boneCount is 0, so
            // any pair is rejected.
            if (bone >= level->boneCount) return Invalid(t, ROW_WEIG, l);
            pairs.push_back(BodyWeight{bone, weight});
        }
        maxWeights = std::max<int32_t>(maxWeights, n);
    }
    if (r->error) return Invalid(t, ROW_WEIG, l);
    if (count) {
        level->weightCounts = AllocArray<int16_t>(count);
        // Example: 3 points with 1, 2 and 0 pairs give maxWeights 2 and 6 slots. Point 1's pairs
        // sit at slots 2 and 3, and the counts are 1, 2, 0.
        level->weights = AllocArray<BodyWeight>(int64_t(count) * maxWeights);
        // weights stays null when no point has any pair, so only weightCounts is required then.
        if (!level->weightCounts || (maxWeights && !level->weights)) OutOfMemory(t, "unable to allocate body %d", l);
        level->maxWeights = maxWeights;
        for (int32_t i = 0; i < count; ++i) {
            level->weightCounts[i] = int16_t(all[size_t(i)].size());
            for (size_t k = 0; k < all[size_t(i)].size(); ++k)
                level->weights[i * maxWeights + int32_t(k)] = all[size_t(i)][k];
        }
    }
    return EndOf(t, ROW_WEIG);
}

// Reads one group: a word that B3D_PartAddGroup takes as the material, then triangles of 16 bytes
// each (three indices and a word). With the part's precalc flag set, precalculated vertices
// follow.
bool ReadGroup(BinLoad& t, BodyLevel* level, BodyPart* part, int32_t p, int32_t l) {
    VRMFile* r = t.r;
    const int32_t word = r->ReadInt();
    const int32_t triCount = r->ReadInt();
    if (!CountFits(r, triCount, 16)) return Invalid(t, ROW_PART, l);
    BodyGroup* g = B3D_PartAddGroup(part, word);
    if (!g) OutOfMemory(t, "unable to allocate part %d in body %d", p, l);
    g->tris = AllocArray<BodyTriangle>(triCount);
    if (triCount && !g->tris) OutOfMemory(t, "unable to allocate part %d in body %d", p, l);
    g->triCount = triCount;
    for (int32_t i = 0; i < triCount; ++i) {
        BodyTriangle& tri = g->tris[i];
        for (int32_t& v : tri.v) v = r->ReadInt();
        tri.word = uint16_t(r->ReadInt());
        if (r->error) return Invalid(t, ROW_PART, l);
        // Indices outside the points would send the normals and the renderer astray.
        for (int32_t v : tri.v)
            if (v < 0 || v >= level->pointCount) return Invalid(t, ROW_PART, l);
        // Adds the face's normal contribution at each of its three corners. The neighbour orders
        // (0,2,1), (1,0,2) and (2,1,0) are rotations of one cycle, so every corner sees the same
        // winding.
        B3D_PointNormalFromTriangle(level, tri.v[0], tri.v[2], tri.v[1]);
        B3D_PointNormalFromTriangle(level, tri.v[1], tri.v[0], tri.v[2]);
        B3D_PointNormalFromTriangle(level, tri.v[2], tri.v[1], tri.v[0]);
    }
    if (part->flags & BPART_PRECALC) {
        const int32_t n = r->ReadInt();
        // Each precalculated vertex is an int plus six fixed-point values, 28 bytes, stored as
        // quarters like the points.
        if (!CountFits(r, n, 28)) return Invalid(t, ROW_PART, l);
        g->precalc = AllocArray<BodyPrecalcVertex>(n);
        if (n && !g->precalc)
            OutOfMemory(t, "unable to allocate precalculated vertex data for material %d, part %d in body %d",
                        part->groupCount - 1, p, l);
        g->precalcCount = n;
        for (int32_t i = 0; i < n; ++i) {
            BodyPrecalcVertex& v = g->precalc[i];
            v.value = r->ReadInt();
            int16_t* f[6] = {&v.x, &v.y, &v.z, &v.nx, &v.ny, &v.nz};
            for (int16_t* x : f) *x = int16_t(r->ReadFixed() >> 2);
        }
    }
    return !r->error || Invalid(t, ROW_PART, l);
}

// Each part holds its flags (with BPART_LOADED added), a group count and the groups, then either
// its bounds stored in the file or bounds computed from the triangles just read.
bool ReadParts(BinLoad& t, BodyLevel* level, int32_t l) {
    VRMFile* r = t.r;
    const int32_t count = r->ReadInt();
    if (!CountFits(r, count, 6)) return Invalid(t, ROW_PART, l);
    for (int32_t p = 0; p < count; ++p) {
        BodyPart* part = B3D_AllocBodyPart(level);
        if (!part) OutOfMemory(t, "unable to allocate part %d in body %d", p, l);
        part->flags = r->ReadUInt() | BPART_LOADED;
        const int16_t groups = r->ReadShort();
        // At least 8 bytes per group: the word and the triangle count.
        if (!CountFits(r, groups, 8)) return Invalid(t, ROW_PART, l);
        for (int16_t g = 0; g < groups; ++g)
            if (!ReadGroup(t, level, part, p, l)) return false;
        if (groups) part->flags |= BPART_HAS_GROUPS;
        // Stored bounds are present only for precalc parts and follow the groups; WriteLevel
        // clears the flag, so bodies it writes always take the computed branch.
        if (part->flags & BPART_PRECALC) {
            for (int i = 0; i < 3; ++i) part->centre[i] = r->ReadFixed();
            part->radius = r->ReadFixed();
            for (int32_t& v : part->boxCentre) v = r->ReadFixed();
            for (int32_t& v : part->boxSize) v = r->ReadFixed();
        } else {
            B3D_PartCenter(part);
            B3D_PartBoundingBox(level, part);
            part->radius = B3D_PartRadius(part);
        }
        if (r->error) return Invalid(t, ROW_PART, l);
    }
    return EndOf(t, ROW_PART);
}

// Each level holds a distance and flags, then an optional bones chunk, a required points chunk, an
// optional weights chunk and a required parts chunk in that fixed order, and its extent is
// computed last.
bool ReadLevels(BinLoad& t) {
    VRMFile* r = t.r;
    Body3D* body = t.body;
    const int16_t count = r->ReadShort();
    if (!CountFits(r, count, 8)) return Invalid(t, ROW_BODY, 0);
    for (int32_t l = 0; l < count; ++l) {
        BodyLevel* level = B3D_AllocBodyLevel(body);
        if (!level) OutOfMemory(t, "unable to allocate body %d", l);
        const int32_t distance = r->ReadInt();
        level->flags = r->ReadUInt();
        // Level 0's distance is its visibility distance, and its switch distance is set to 100000.
        // Every later level's distance is its switch distance, and it copies level 0's visibility
        // distance. WriteLevel writes back whichever distance applies.
        if (l == 0) {
            level->visDistance = distance;
            level->switchDistance = 100000;
        } else {
            level->switchDistance = distance;
            level->visDistance = body->levels[0]->visDistance;
        }
        // A tag read to test for an optional chunk is, when that chunk is absent, the same tag
        // tested for the required chunk that follows.
        int tag = r->ReadTag(ROW_BODY);
        if (tag == ROW_BONE) {
            if (!ReadBones(t, level, l)) return false;
            tag = r->ReadTag(ROW_BODY);
        }
        if (tag != ROW_POIN || r->error)
            return Fail(t, "B3D_LoadBodyBin: Error loading body file %s - required points chunk not found in body %d\n",
                        t.file.c_str(), l);
        if (!ReadPoints(t, level, l)) return false;
        tag = r->ReadTag(ROW_BODY);
        if (tag == ROW_WEIG) {
            if (!ReadWeights(t, level, l)) return false;
            tag = r->ReadTag(ROW_BODY);
        }
        if (tag != ROW_PART || r->error)
            return Fail(t, "B3D_LoadBodyBin: Error loading body file %s - required parts chunk not found in body %d\n",
                        t.file.c_str(), l);
        if (!ReadParts(t, level, l)) return false;
        B3D_LevelExtent(level, level->extent);
    }
    return EndOf(t, ROW_BODY);
}

// Requires the outer body chunk, then handles child chunks until a body-row tag closes it, which
// is recognised by the same row and a lower depth.
bool ReadBody(BinLoad& t) {
    VRMFile* r = t.r;
    Body3D* body = t.body;
    if (r->ReadTag(0) != ROW_BOB || r->error)
        return Fail(t, "B3D_LoadBodyBin: Error loading body file %s - main body chunk not found\n", t.file.c_str());
    for (;;) {
        const int32_t depth = r->depth;
        const std::string tagText = TagText(r);
        const int row = r->ReadTag(ROW_BOB);
        if (!r->error && row == ROW_BOB && r->depth < depth) return true;
        // An error maps to -1 and so falls to the unknown-chunk failure.
        switch (r->error ? -1 : row) {
            case ROW_INFO: {
                char* s = r->ReadString();
                Qel_DPrintf(4, "B3D_LoadBodyBin: Found info \"%s\" in file %s\n", s ? s : "", t.file.c_str());
                Qel_StrFree(s);
                if (!EndOf(t, row)) return false;
                break;
            }
            case ROW_NAME: {
                char* s = r->ReadString();
                if (s) {
                    Qel_StrFree(body->name);
                    body->name = s;
                    Qel_DPrintf(4, "B3D_LoadBodyBin(%d) Found name \"%s\" in file %s\n", body->id, s, t.file.c_str());
                }
                if (!EndOf(t, row)) return false;
                break;
            }
            case ROW_VERS:
            // Each carries one int, which is read and discarded.
            case ROW_SND:
                r->ReadInt();
                if (!EndOf(t, row)) return false;
                break;
            case ROW_MAT1:
            case ROW_MAT2:
                // Not decoded: the next tag read is the chunk's content.
                break;
            case ROW_MAT3:
            case ROW_MAT5:
            case ROW_MAT6:
                if (!ReadMaterials(t, row == ROW_MAT3 ? 3 : row == ROW_MAT5 ? 5 : 6) || !EndOf(t, row)) return false;
                break;
            case ROW_BODY:
                // A second body chunk is rejected because levels already exist.
                if (body->levels) return Invalid(t, ROW_BODY, 0);
                if (!ReadLevels(t)) return false;
                break;
            default:
                return Fail(t, "B3D_LoadBodyBin: Error loading body file %s - unknown chunk %s found\n", t.file.c_str(),
                            tagText.c_str());
        }
    }
}

// ------------------------------------------------------------------ writing

void WriteTexture(VRMFile* w, int16_t id, int version) {
    if (version < 6) return w->WriteShort(id, nullptr);
    // A number the texture table does not reach (a tool writing without the
    // material table, a HUD render texture) has no name there: it goes as
    // its number, which reads back as the same id, instead of as none.
    char number[16];
    // An id of zero or below is written as an empty name. For example, id 42 with no name in the
    // table is written as "42".
    const char* name = id > 0 ? TC_GetTextureName(id) : "";
    if (id != 0 && !name[0]) {
        snprintf(number, sizeof number, "%d", int(id));
        name = number;
    }
    w->WriteString(name);
}

// Converts to 16.16 by truncating toward zero: 1.5f gives 98304.
int32_t FloatToFixed(float f) { return int32_t(double(f) * 65536.0); }

// The effect block in the form the effect-parameter reader reads.
void WriteEffect(VRMFile* w, const FXEffectBlock* b) {
    w->WriteShort(int16_t(b ? b->effectWord : 0), nullptr);
    w->WriteString(b ? b->effectName : "");
    const int16_t count = b ? b->count : 0;
    w->WriteShort(count, nullptr);
    for (int16_t i = 0; i < count; ++i) {
        const FXParameter& p = b->params[i];
        w->WriteString(p.name);
        // A texture parameter was resolved to its id on reading; its name goes back.
        const char* texture = (p.type == 0 && p.textureSlot && p.value.i[0] > 0) ? TC_GetTextureName(p.value.i[0]) : "";
        if (texture[0]) {
            // Type 8 marks the texture-name form, written in place of the parameter's own type.
            w->WriteInt(8, nullptr);
            w->WriteString(texture);
            continue;
        }
        w->WriteInt(p.type, nullptr);
        switch (p.type) {
            case 0:
            case 1: w->WriteInt(p.value.i[0], nullptr); break;
            case 2:
            case 3:
            case 4:
            case 5:
                // Types 2 to 5 hold type minus 1 floats: type 2 writes one and type 5 writes four.
                for (int k = 0; k < p.type - 1; ++k) w->WriteFixed(FloatToFixed(p.value.f[k]), nullptr);
                break;
            case 6:
                for (int k = 0; k < 9; ++k)
                    w->WriteFixed(int32_t(uint32_t(p.value.i[k / 3 * 4 + k % 3]) << 16), nullptr);
                break;
            case 7:
                for (int k = 0; k < 16; ++k) w->WriteFixed(int32_t(uint32_t(p.value.i[k]) << 16), nullptr);
                break;
            // Every other type is written as text.
            default: w->WriteString(p.value.text); break;
        }
    }
}

void WriteMaterials(VRMFile* w, const Body3D* body) {
    // Only the version 3 and version 6 layouts are ever written; a body loaded from version 5 is
    // saved as version 3.
    const int version = (body->flags & BODY_MATERIAL6) ? 6 : 3;
    const int row = version == 6 ? ROW_MAT6 : ROW_MAT3;
    w->WriteTag(row, 1);
    w->WriteInt(body->materialCount, nullptr);
    for (int32_t i = 0; i < body->materialCount; ++i) {
        const BodyMaterial& m = body->materials[i];
        w->WriteShort(int16_t(m.id), nullptr);
        if (version == 6) {
            w->WriteUInt(m.flags, nullptr);
            if (m.flags & BMAT_EFFECT) {
                WriteEffect(w, m.effect);
                continue;
            }
        }
        WriteTexture(w, m.baseTexture, version);
        for (uint16_t v : m.colour) w->WriteShort(int16_t(v), nullptr);
        w->WriteShort(int16_t(m.derivedIndex), nullptr);
        for (uint16_t v : m.words) w->WriteShort(int16_t(v), nullptr);
        for (uint16_t v : m.words2) w->WriteShort(int16_t(v), nullptr);
        // The version 3 layout keeps only the low 16 bits of the flags.
        if (version < 6) w->WriteShort(int16_t(m.flags & 0xFFFF), nullptr);
        w->WriteShort(int16_t(m.value1), nullptr);
        WriteTexture(w, m.texture2, version);
        w->WriteShort(int16_t(m.value2), nullptr);
        WriteTexture(w, m.texture3, version);
        w->WriteShort(int16_t(m.value3), nullptr);
        WriteTexture(w, m.texture4, version);
        w->WriteShort(int16_t(m.value4), nullptr);
        if (version == 6) {
            WriteTexture(w, m.texture5, version);
            w->WriteShort(int16_t(m.value5), nullptr);
            WriteTexture(w, m.texture6, version);
            w->WriteShort(int16_t(m.value6), nullptr);
        }
    }
    w->WriteTag(row, 0);
}

// Mirrors ReadLevels: distance, flags, optional bones, points, weights only when there are bones,
// then parts.
void WriteLevel(VRMFile* w, const BodyLevel* level, bool first) {
    w->WriteInt(first ? level->visDistance : level->switchDistance, nullptr);
    w->WriteUInt(level->flags, nullptr);
    if (level->boneCount) {
        w->WriteTag(ROW_BONE, 1);
        w->WriteInt(level->boneCount, nullptr);
        for (int32_t b = 0; b < level->boneCount; ++b) w->WriteString(level->boneNames[b]);
        w->WriteTag(ROW_BONE, 0);
    }
    w->WriteTag(ROW_POIN, 1);
    w->WriteInt(level->pointCount, nullptr);
    // Every point is written with position, u/v, normal and word (0x1B); 0x04 is added when the
    // level has a second u/v, giving 0x1F.
    const int16_t mask = level->uv2 ? 0x1F : 0x1B;
    for (int32_t i = 0; i < level->pointCount; ++i) {
        const BodyPoint& p = level->points[i];
        w->WriteShort(mask, nullptr);
        // Multiplying by 4 undoes the reader's >> 2.
        for (int16_t c : {p.x, p.y, p.z}) w->WriteFixed(int32_t(c) * 4, nullptr);
        w->WriteFixed(p.u, nullptr);
        w->WriteFixed(p.v, nullptr);
        if (level->uv2) {
            w->WriteFixed(level->uv2[2 * i], nullptr);
            w->WriteFixed(level->uv2[2 * i + 1], nullptr);
        }
        for (int16_t c : {p.nx, p.ny, p.nz}) w->WriteFixed(int32_t(c) * 4, nullptr);
        w->WriteUInt(p.word, nullptr);
    }
    w->WriteTag(ROW_POIN, 0);
    if (level->boneCount) {
        w->WriteTag(ROW_WEIG, 1);
        // The count written is pointCount, which matches the reader's check against the points
        // chunk.
        w->WriteInt(level->pointCount, nullptr);
        for (int32_t i = 0; i < level->pointCount; ++i) {
            // Without weightCounts, every point is written with zero pairs.
            const int16_t n = level->weightCounts ? level->weightCounts[i] : 0;
            w->WriteShort(n, nullptr);
            for (int16_t k = 0; k < n; ++k) {
                const BodyWeight& bw = level->weights[i * level->maxWeights + k];
                w->WriteShort(int16_t(bw.bone), nullptr);
                w->WriteFixed(bw.weight, nullptr);
            }
        }
        w->WriteTag(ROW_WEIG, 0);
    }
    w->WriteTag(ROW_PART, 1);
    w->WriteInt(level->partCount, nullptr);
    for (int32_t p = 0; p < level->partCount; ++p) {
        const BodyPart* part = level->parts[p];
        // The precalc flag is cleared because neither precalculated vertices nor stored bounds are
        // written; the reader then computes the bounds.
        w->WriteUInt(part->flags & ~BPART_PRECALC, nullptr);
        w->WriteShort(part->groupCount, nullptr);
        for (int32_t g = 0; g < part->groupCount; ++g) {
            const BodyGroup& group = part->groups[g];
            // The material goes out as the group word that ReadGroup passes to B3D_PartAddGroup.
            w->WriteInt(group.material, nullptr);
            w->WriteInt(group.triCount, nullptr);
            for (int32_t i = 0; i < group.triCount; ++i) {
                for (int32_t v : group.tris[i].v) w->WriteInt(v, nullptr);
                w->WriteInt(group.tris[i].word, nullptr);
            }
        }
    }
    w->WriteTag(ROW_PART, 0);
}
}  // namespace

// With a stream given, reads an embedded body from it and leaves it open; otherwise it opens the
// body file for the id and name and closes it afterwards. On failure the partly built body is
// freed and null returned; on success it is linked into the body list.
Body3D* B3D_LoadBodyBin(VRMFile* stream, int32_t bodyId, const char* name) {
    BinLoad t{stream, "embedded body", nullptr};
    if (!stream) {
        t.r = B3D_OpenBodyFile(bodyId, name, true, "B3D_LoadBodyBin", &t.file);
        if (!t.r) return nullptr;
    }
    t.body = static_cast<Body3D*>(B3D_AllocMemB(sizeof(Body3D), B3D_MEM_ZERO));
    if (!t.body) OutOfMemory(t, "unable to allocate body array");
    t.body->id = bodyId;
    // A body that has a load mark is flagged as a dummy.
    if (B3D_BodyGetLoadMark(bodyId)) t.body->flags |= BODY_DUMMY;
    if (stream) t.body->name = Qel_StrReassign(nullptr, "embedded body");
    const bool ok = ReadBody(t);
    // Only a stream opened here is closed.
    if (!stream) Qel_CloseFileBuffer(t.r);
    if (!ok) {
        B3D_FreeBody(t.body);
        return nullptr;
    }
    B3D_LinkBody(t.body);
    return t.body;
}

// Writes the outer body chunk holding an optional name, version 1, the materials and the levels;
// no info or sound chunks are written.
void B3D_WriteBodyChunks(VRMFile* w, const Body3D* body) {
    w->WriteTag(ROW_BOB, 1);
    if (body->name) {
        w->WriteTag(ROW_NAME, 1);
        w->WriteString(body->name);
        w->WriteTag(ROW_NAME, 0);
    }
    w->WriteTag(ROW_VERS, 1);
    w->WriteInt(1, nullptr);
    w->WriteTag(ROW_VERS, 0);
    WriteMaterials(w, body);
    w->WriteTag(ROW_BODY, 1);
    w->WriteShort(body->levelCount, nullptr);
    for (int32_t l = 0; l < body->levelCount; ++l) WriteLevel(w, body->levels[l], l == 0);
    w->WriteTag(ROW_BODY, 0);
    w->WriteTag(ROW_BOB, 0);
}

// The target is name plus ".bob", or an id-based path padded to five digits (id 12 gives
// "v\00012.bob"). Writing goes to the target plus ".tmp", which is renamed over the target on
// success and removed on failure. Returns 1 on success and 0 otherwise.
int32_t B3D_SaveBodyBin(const Body3D* body, const char* name) {
    char target[300];
    if (name) snprintf(target, sizeof target, "%s.bob", name);
    else snprintf(target, sizeof target, "v\\%05d.bob", int(body->id));
    const std::string temp = std::string(target) + ".tmp";
    VRMFile* w = Qel_StreamCreate(temp.c_str(), 0, 0, 1, g_VRMBodyTags, 18);
    if (!w || w->error) {
        Qel_CloseFileBuffer(w);
        Qel_DPrintf(0, "B3D_SaveBodyBin: Unable to open file %s for writing\n", target);
        return 0;
    }
    B3D_WriteBodyChunks(w, body);
    bool ok = !w->error;
    // A failing close also fails the save. out is cleared after being closed here, before the
    // buffer is released.
    ok = Qel_fclose(w->out) == 0 && ok;
    w->out = nullptr;
    Qel_CloseFileBuffer(w);
    // Only a rename result of 1 counts as success.
    if (ok) ok = Qel_RenameFile(temp.c_str(), target, 0) == 1;
    if (!ok) {
        Qel_RemoveFile(temp.c_str(), 0);
        Qel_DPrintf(0, "B3D_SaveBodyBin: Unable to write file %s\n", target);
        return 0;
    }
    return 1;
}
