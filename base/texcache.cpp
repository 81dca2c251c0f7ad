/*
 * Keeps a table of texture entries: numbered ids come first, and named ids are appended after them
 * as TC_GetTextureIdByName meets new names. Each entry holds a name, flags, a reference count and
 * a bitmap that is loaded on demand. Loading goes through LoadTextureEntry, which picks load flags
 * from the format table and a path from the app's templates. LoadOrSayOnce records failures in
 * s_Failed, so repeated attempts stay quiet. TC_AllocTextureTable must run after the counts are
 * set and before any other call; the material matcher and the bundler-script writer read the same
 * texture info records.
 */
#include "base/texcache.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/ebm.h"
#include "base/file.h"
#include "base/general.h"
#include "base/imagefiles.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/strings.h"
#include "base/table.h"
#include "base/texanim.h"
#include "render/pixelformat.h"
#include "system/adapters.h"
#include "system/movie.h"
#include "system/surfaces.h"
#include "system/userpaths.h"
#include "system/video.h"

// Indexed by id: ids below g_TCNumberedCount are numbered, and ids from there up to the total are
// named.
TC_TextureEntry* TC_TextureTable = nullptr;
uint16_t g_TCNumberedCount = 0;
uint16_t g_TCNamedCount = 0;
TC_TextureInfo* g_TCTextureInfo = nullptr;
uint16_t g_TCTextureInfoCount = 0;
QelTable* g_TCTextureFormats = nullptr;

namespace {

uint32_t s_Capacity = 0;  // entries allocated in TC_TextureTable
// Entries whose last load failed. The failure was logged then; the renderer
// asks for a missing texture again every frame, and those retries stay quiet
// until one succeeds.
std::unordered_set<int> s_Failed;

int Total() { return g_TCNumberedCount + g_TCNamedCount; }
// An id must be below both the live total and the allocated capacity.
bool InTable(int id) { return TC_TextureTable && id >= 0 && id < Total() && static_cast<uint32_t>(id) < s_Capacity; }

// Only numbered ids have info records, so named ids get null here and are loaded with the opaque
// format.
const TC_TextureInfo* InfoOf(int id) {
    return id >= 0 && id < g_TCNumberedCount && id < g_TCTextureInfoCount && g_TCTextureInfo ? &g_TCTextureInfo[id]
                                                                                             : nullptr;
}

// A numbered id whose info record says it has no texture.
bool NoTexture(int id) {
    const TC_TextureInfo* info = InfoOf(id);
    // Null info yields false, so a named id is never treated as having no texture.
    return info && info->textureNumber == 0;
}

bool DevicePresent() { return g_RendererState && g_RendererState->device && g_RendererState->device->device; }

// Without system state the factor is 1, so large variants are never chosen.
int ScaleFactor() { return g_SystemState ? g_SystemState->fontScale : 1; }

// The device loses default-pool textures; with managed textures ("-managed")
// they live on in memory, so unheld ones may be freed as they are released.
bool KeepsTexturesInMemory() { return g_SystemState && (g_SystemState->deviceFlags & 8); }

// Never shrinks. It allocates exactly `entries` slots, zeroes them, copies the old slots over and
// frees the old block, so names and bitmaps move with their entries. On allocation failure the old
// table is left as it was.
bool Grow(uint32_t entries) {
    if (entries <= s_Capacity) return true;
    void* fresh = Int_AllocMem(entries * sizeof(TC_TextureEntry), 0);
    if (!fresh) return false;
    std::memset(fresh, 0, entries * sizeof(TC_TextureEntry));
    if (TC_TextureTable) {
        std::memcpy(fresh, TC_TextureTable, s_Capacity * sizeof(TC_TextureEntry));
        Int_FreeMem(TC_TextureTable, s_Capacity * sizeof(TC_TextureEntry), 0);
    }
    TC_TextureTable = static_cast<TC_TextureEntry*>(fresh);
    s_Capacity = entries;
    return true;
}

void FreeBitmap(TC_TextureEntry& e) {
    FreeILBM(e.bitmap);
    e.bitmap = nullptr;
}

// The buffer fits the pattern plus the value plus 16 characters, which is enough for a single %s;
// anything longer is cut off by snprintf rather than overrun.
std::string Format(const char* pattern, const std::string& value) {
    std::vector<char> out(std::strlen(pattern) + value.size() + 16);
    std::snprintf(out.data(), out.size(), pattern, value.c_str());
    return out.data();
}

// Loads the entry's bitmap: 1 loaded (or already), 0 failed.
int LoadTextureEntry(int id) {
    // Callers must have checked InTable(id) first.
    TC_TextureEntry& e = TC_TextureTable[id];
    // With no device nothing is loaded, and LoadOrSayOnce counts this as a failure.
    if (!DevicePresent()) return 0;
    if (e.bitmap) return 1;
    const TC_TextureInfo* info = InfoOf(id);
    bool alpha = info && info->opacity < 255;
    auto* format = g_TCTextureFormats ? reinterpret_cast<const TextureBitmapFormat*>(Qel_TableGet(
                                            g_TCTextureFormats, alpha ? TC_FORMAT_ALPHA : TC_FORMAT_OPAQUE))
                                      : nullptr;
    int depth = 0;
    if (format) {
        // The first matching bit wins: a kind of 3 gives depth 8. With no format, depth stays 0.
        if (format->kind & 1) depth = 8;
        else if (format->kind & 2) depth = 4;
        else if (format->kind & 4) depth = static_cast<int>(format->bitsPerPixel);
    }
    uint32_t flags = (e.flags & TC_PLAIN_LOAD) ? 0x402Cu : 0x4000402Cu;
    if (g_SystemState && (g_SystemState->videoFlags & 0x2000000)) flags |= EBM_MIPMAPS;
    // Packed entries never load with the DXT1 flag.
    if (e.flags & TC_PACKED) flags &= ~QEL_LOAD_DXT1;
    bool large = ScaleFactor() >= 2 && (e.flags & TC_LARGE);

    // Blank entries are generated, not read from disk. They need an info size and a nonzero depth.
    // For example, 64x32 with TC_LARGE at scale 2 becomes 128x64.
    if (e.flags & TC_BLANK) {
        if (!info || info->width <= 0 || info->height <= 0 || depth <= 0) return 0;
        int w = info->width * (large ? ScaleFactor() : 1), h = info->height * (large ? ScaleFactor() : 1);
        uint32_t blank = (flags & ~QEL_LOAD_DXT1) | ((e.flags & TC_BLANK_ALPHA) ? EBM_TRANSPARENTFORMAT : 0);
        e.bitmap = GenerateEbm(static_cast<int16_t>(w), static_cast<int16_t>(h), static_cast<int16_t>(depth), blank);
        return e.bitmap ? 1 : 0;
    }
    // A format with all colour masks zero counts as no format. Blank entries skip this check but
    // already needed a format to get a depth.
    if (!format || !(format->redMask | format->greenMask | format->blueMask)) {
        Qel_ErrPrintf("Error: no valid textureformat specified\n");
        return 0;
    }
    const AppDescriptor* app = g_SystemState ? g_SystemState->app : nullptr;
    std::string path;
    // A logo entry uses the logo image. A named id uses template 1 with "_l" added when large. A
    // numbered id uses template 0 with "true\\" and the id, plus 10000 when large, so id 42 large
    // becomes "true\\10042".
    if (e.flags & TC_LOGO) {
        const char* logo = S_GetLogoImageName();
        if (!logo) return 0;
        path = logo;
    } else if (id >= g_TCNumberedCount) {
        if (!e.name || !app || !app->textureTemplates[1]) return 0;
        path = Format(app->textureTemplates[1], large ? std::string(e.name) + "_l" : std::string(e.name));
    } else {
        if (!app || !app->textureTemplates[0]) return 0;
        path = Format(app->textureTemplates[0], "true\\" + std::to_string(large ? id + 10000 : id));
    }
    // Depth 0 falls into the first band.
    if (depth <= 16) flags |= 0x100100;
    else if (depth <= 24) flags |= 0x80200;
    else flags |= 0x82000;
    e.bitmap = S_LoadTexture(path.c_str(), flags, 0, 0);
    return e.bitmap ? 1 : 0;
}

// LoadTextureEntry with its failure said once: `report` logs the caller's line.
template <class Report>
int LoadOrSayOnce(int id, Report report) {
    // Quiet logging covers both the load and the report, so a repeat failure prints nothing.
    // Success removes the id from s_Failed and failure adds it.
    const bool failedBefore = TC_LoadFailed(id);
    if (failedBefore) Qel_LogQuiet(true);
    const int loaded = LoadTextureEntry(id);
    if (!loaded) report();
    if (failedBefore) Qel_LogQuiet(false);
    if (loaded && failedBefore) s_Failed.erase(id);
    else if (!loaded) s_Failed.insert(id);
    return loaded;
}

}  // namespace

// ---------------------------------------------------------------- the table

bool TC_AllocTextureTable() {
    // Clears names, bitmaps, the failure set and animation definitions before sizing again.
    TC_FreeTextureTables();
    // Rounds the named count up to the next thousand and adds the numbered count. For example,
    // 2500 named and 300 numbered gives 3000 + 300 = 3300; 0 named still leaves 1000 spare slots.
    // The result is Grow's negated, so true means the allocation failed.
    uint32_t entries = (g_TCNamedCount / 1000u + 1u) * 1000u + g_TCNumberedCount;
    return !Grow(entries);
}

void TC_FreeTextureTables() {
    if (TC_TextureTable) {
        // Walks the whole capacity, because TC_SetTextureName can name any slot below it.
        for (uint32_t i = 0; i < s_Capacity; ++i) {
            TC_TextureTable[i].name = Qel_StrFree(TC_TextureTable[i].name);
            FreeBitmap(TC_TextureTable[i]);
        }
        Int_FreeMem(TC_TextureTable, s_Capacity * sizeof(TC_TextureEntry), 0);
    }
    TC_TextureTable = nullptr;
    s_Capacity = 0;
    s_Failed.clear();
    TC_AnimFreeDefinitions();
}

void TC_SetTextureName(int id, const char* name) {
    // Accepts any slot below capacity, not only ids below the total.
    if (!TC_TextureTable || id < 0 || static_cast<uint32_t>(id) >= s_Capacity) return;
    TC_TextureEntry& e = TC_TextureTable[id];
    // Renaming drops the bitmap, the reference count and the failure mark, so the next request
    // loads under the new name.
    e.name = Qel_StrFree(e.name);
    FreeBitmap(e);
    e.refCount = 0;
    s_Failed.erase(id);
    if (!name || !*name) return;
    std::string n(name);
    // Strips a three-letter extension: "rock.tga" becomes "rock".
    if (n.size() >= 4 && n[n.size() - 4] == '.') n.resize(n.size() - 4);
    e.name = Qel_StrDup(n.c_str());
}

uint32_t TC_GetTextureIdByName(const char* name) {
    // Null, empty, "0" and the spellings of null all map to id 0.
    if (!name || !*name || !std::strcmp(name, "0") || !std::strcmp(name, "NULL") || !std::strcmp(name, "Null") ||
        !std::strcmp(name, "null"))
        return 0;
    size_t len = std::strlen(name);
    // The extension is stripped and the lookup repeats, so "12.tga" resolves as the number 12.
    if (len > 4 && name[len - 4] == '.') return TC_GetTextureIdByName(std::string(name, len - 4).c_str());
    // A string that parses wholly as a decimal number is returned as that id without any table
    // check; "12a" falls through to the name search.
    if ((name[0] >= '0' && name[0] <= '9') || name[0] == '-') {
        char* end = nullptr;
        long v = std::strtol(name, &end, 10);
        if (end != name && *end == 0) return static_cast<uint32_t>(v);
    }
    // Case-insensitive linear search over the live ids.
    if (TC_TextureTable)
        for (int i = 0; i < Total() && static_cast<uint32_t>(i) < s_Capacity; ++i)
            if (TC_TextureTable[i].name && Qel_StrICmp(TC_TextureTable[i].name, name) == 0)
                return static_cast<uint32_t>(i);
    // 0xFFFF is returned both when the 16-bit named count is full and when growing fails.
    if (g_TCNamedCount == 0xFFFF) return 0xFFFF;
    ++g_TCNamedCount;
    uint32_t needed = static_cast<uint32_t>(Total());
    // Grows in steps of a thousand. For example, with 300 numbered ids, reaching 1000 named gives
    // 1000 + 300 + 1000 = 2300 slots.
    if (g_TCNamedCount % 1000 == 0 || needed > s_Capacity) {
        uint32_t entries = (g_TCNamedCount / 1000u) * 1000u + g_TCNumberedCount + 1000u;
        if (!Grow(entries < needed ? needed : entries)) {
            --g_TCNamedCount;
            return 0xFFFF;
        }
    }
    // The new name takes the last slot, so a named id equals the numbered count plus its position
    // among names.
    int id = Total() - 1;
    TC_SetTextureName(id, name);
    return static_cast<uint32_t>(id);
}

const char* TC_GetTextureName(int id) {
    // One static buffer is shared, and each unnamed numbered lookup overwrites it.
    static char number[16];
    if (id == 0 || !InTable(id)) return "";
    if (TC_TextureTable[id].name) return TC_TextureTable[id].name;
    if (id < g_TCNumberedCount) {
        std::snprintf(number, sizeof number, "%d", id);
        return number;
    }
    return "";
}

uint32_t TC_GetTextureFlags(int id) { return InTable(id) ? TC_TextureTable[id].flags : 0; }

void TC_SetTextureFlags(int id, uint32_t flags) {
    if (!InTable(id)) return;
    // For numbered ids the info bits inside TC_INFO_FLAG_MASK are always merged back in, so
    // callers cannot clear them.
    if (const TC_TextureInfo* info = InfoOf(id)) flags |= info->flags & TC_INFO_FLAG_MASK;
    TC_TextureTable[id].flags = flags;
}

// ---------------------------------------------------------------- bitmaps

EBM* TC_GetTextureEBM(int id, int callerTag) {
    // Ids marked as having no texture return null without logging or recording a failure.
    if (!InTable(id) || NoTexture(id)) return nullptr;
    const int loaded = LoadOrSayOnce(id, [&] {
        if (TC_TextureTable[id].name)
            Qel_ErrPrintf("TC_GetTextureEBM(%s(%d),%d) Error loading texture original\n", TC_TextureTable[id].name, id,
                          callerTag);
        else Qel_ErrPrintf("TC_GetTextureEbm(%d,%d) Error loading texture original\n", id, callerTag);
    });
    return loaded ? TC_TextureTable[id].bitmap : nullptr;
}

EBM* TC_GetLoadedTexture(int id) {
    if (!InTable(id)) return nullptr;
    // The load goes through TC_ReloadTexture, which does nothing without the format table; null is
    // returned if no bitmap results.
    if (!TC_TextureTable[id].bitmap) TC_ReloadTexture(id);
    return TC_TextureTable[id].bitmap;
}

EBM* TC_GetTextureHandle(int id) { return TC_GetLoadedTexture(id); }

// The count rises even when the load fails, so every call needs a matching TC_ReleaseTexture.
EBM* TC_AddTextureRef(int id) {
    if (!InTable(id)) return nullptr;
    ++TC_TextureTable[id].refCount;
    return TC_GetTextureEBM(id, 0);
}

void TC_ReleaseTexture(int id) {
    if (!InTable(id)) return;
    TC_TextureEntry& e = TC_TextureTable[id];
    // Extra releases at zero are ignored rather than wrapping the count.
    if (e.refCount == 0) return;
    if (--e.refCount > 0) return;
    // On the last release the bitmap is freed only with managed textures or TC_AUTOFREE; otherwise
    // it stays loaded.
    if (!e.bitmap || NoTexture(id) || !(KeepsTexturesInMemory() || (e.flags & TC_AUTOFREE))) return;
    Qel_DPrintf(0, "Autofreeing texture %d [%s]\n", id, e.name ? e.name : "NULL");
    FreeBitmap(e);
}

void TC_ReleaseAllTextures() {
    // Drops every bitmap and reference count but keeps names; it does nothing without a device.
    if (!TC_TextureTable || !DevicePresent()) return;
    for (uint32_t i = 0; i < s_Capacity; ++i) {
        FreeBitmap(TC_TextureTable[i]);
        TC_TextureTable[i].refCount = 0;
    }
}

void TC_MemoryFlush() {
    if (!TC_TextureTable) return;
    int loaded = 0, freed = 0;
    // Only unreferenced bitmaps among live ids are freed; referenced ones are logged and kept.
    for (int i = 0; i < Total() && static_cast<uint32_t>(i) < s_Capacity; ++i) {
        TC_TextureEntry& e = TC_TextureTable[i];
        if (!e.bitmap) continue;
        ++loaded;
        int packed = (e.flags & TC_PACKED) ? 1 : 0;
        if (e.refCount > 0) {
            Qel_DPrintf(0, "Keep tex %d ref=%d size=%dx%d pack=%d\n", i, static_cast<int>(e.refCount), e.bitmap->width,
                        e.bitmap->height, packed);
            continue;
        }
        Qel_DPrintf(0, "Free tex %d ref=%d size=%dx%d pack=%d\n", i, static_cast<int>(e.refCount), e.bitmap->width,
                    e.bitmap->height, packed);
        FreeBitmap(e);
        ++freed;
    }
    Qel_DPrintf(0, "TC_MemoryFlush() freed %d of %d loaded textures\n", freed, loaded);
}

int TC_ReloadTexture(int id) {
    if (!g_TCTextureFormats) return 0;
    // An id outside the table reports 1, as if loaded, while a missing format table or an absent
    // texture reports 0.
    if (!InTable(id)) return 1;
    if (NoTexture(id)) return 0;
    return LoadOrSayOnce(id, [&] {
        if (TC_TextureTable[id].name) Qel_ErrPrintf("Error reloading texture %s(%d).\n", TC_TextureTable[id].name, id);
        else Qel_ErrPrintf("Error reloading texture %d.\n", id);
    });
}

// The emptiness test skips hashing while nothing has failed.
bool TC_LoadFailed(int id) { return !s_Failed.empty() && s_Failed.count(id) != 0; }

void TC_UnlockTextureSurfaces() {
    if (!TC_TextureTable) return;
    // Unlocks every locked bitmap across the whole capacity.
    for (uint32_t i = 0; i < s_Capacity; ++i) {
        EBM* b = TC_TextureTable[i].bitmap;
        if (b && (b->flags & EBM_LOCKED)) S_UnLockSingleDDSurface(b);
    }
}

void TC_CopyTextureBitmap(int id, EBM** destination) {
    // Neither loads nor counts a reference; it writes null when nothing is loaded.
    if (destination) *destination = InTable(id) ? TC_TextureTable[id].bitmap : nullptr;
}

// ---------------------------------------------------------------- materials

namespace {

struct Hsv {
    int64_t h, s, v;  // 16.16: hue in degrees, saturation and value 0 .. 1
};

Hsv ToHsv(const uint8_t rgb[3]) {
    // Multiplying by 257 maps 0..255 onto 0..65535.
    int64_t r = rgb[0] * 257, g = rgb[1] * 257, b = rgb[2] * 257;
    int64_t max = std::max({r, g, b}), min = std::min({r, g, b}), d = max - min;
    // Saturation is d/max and value is max/65535, both in 16.16. Grey (d == 0) keeps hue 0.
    Hsv out{0, max ? d * 65536 / max : 0, max * 65536 / 65535};
    if (d == 0) return out;
    int64_t h;
    // Each sector starts where the maximum channel lies: pure red gives 0 and pure green gives 120
    // * 65536.
    if (max == r) h = (g - b) * 60 * 65536 / d;
    else if (max == g) h = 120 * 65536 + (b - r) * 60 * 65536 / d;
    else h = 240 * 65536 + (r - g) * 60 * 65536 / d;
    // For example, (255,0,128) gives about -30.1 degrees, which wraps to about 329.9.
    if (h < 0) h += 360 * 65536;
    out.h = h;
    return out;
}

double Distance(const uint8_t a[3], const uint8_t b[3]) {
    Hsv x = ToHsv(a), y = ToHsv(b);
    // A hue gap of 180 degrees counts as 1.0, saturation counts double and value counts once.
    // Dividing by 5 * 65536 keeps the result within about 0..1. For example, red against green
    // differs by 120 degrees, so 43690 / 327680 ≈ 0.133.
    int64_t d = std::llabs(x.h - y.h) / 180 + 2 * std::llabs(x.s - y.s) + std::llabs(x.v - y.v);
    return static_cast<double>(d) / 327680.0;
}

}  // namespace

// Returns the index of the info record with the same texture number and the lowest weighted score.
// It returns 0 when nothing matches, the same value as a win at index 0.
int TC_FindBodyMaterial(TC_BodyMaterial* m) {
    if (!m) return 0;
    // Sets flag 0x4 on the material itself whenever opacity is below 100 percent, even if no
    // record matches.
    if (m->opacityPercent < 100) m->flags |= 0x4;
    constexpr double kNone = 2147483647.0;
    double best = kNone;
    int bestIndex = 0;
    for (int i = 0; i < g_TCTextureInfoCount && g_TCTextureInfo; ++i) {
        const TC_TextureInfo& info = g_TCTextureInfo[i];
        if (info.textureNumber != m->texture) continue;
        // Map mismatches only warn; they never exclude a record.
        if (m->bumpMap && info.bumpMap != m->bumpMap)
            Qel_ErrPrintf("Warning: Texture ID %d matches but Bumpmap ID (%d != %d) doesn't match!\n", m->texture,
                          info.bumpMap, m->bumpMap);
        if (info.envMap != m->envMap)
            Qel_ErrPrintf("Warning: Texture ID %d matches but Environment Map ID (%d != %d) doesn't match!\n",
                          m->texture, info.envMap, m->envMap);
        // For example, info opacity 255 against 50 percent gives 127.5 / 255 = 0.5, which weighs
        // 2.5 in the score.
        double opacity = std::abs(info.opacity - m->opacityPercent * 255.0 / 100.0) / 255.0;
        // The colour slots are paired crosswise: material colour 0 with info colour 1, colour 1
        // with info colour 2, and colour 2 with info colour 0.
        double score = Distance(m->colour[0], info.colour[1]) * 2 + opacity * 5 +
                       Distance(m->colour[1], info.colour[2]) * 3 + Distance(m->colour[2], info.colour[0]);
        if (score < best) {
            best = score;
            bestIndex = i;
        }
    }
    if (best == kNone) {
        Qel_ErrPrintf("couldnt find any material for a body. Texture: %d\n", m->texture);
        return 0;
    }
    return bestIndex;
}

// ---------------------------------------------------------------- bundler scripts

namespace {

// The scripts name the console build tree as it was; they are written under
// the user data folder, at the same place below it.
constexpr const char* kTree = "f:\\src\\game\\";

QelFile* OpenScript(const std::string& full) {
    // Expects `full` to begin with kTree, strips that prefix, then creates each parent directory
    // in order before opening the file.
    std::string rel = full.substr(std::strlen(kTree));
    for (size_t at = rel.find('\\'); at != std::string::npos; at = rel.find('\\', at + 1))
        Qel_MakeDir(rel.substr(0, at).c_str(), 1);
    return Qel_fopen(rel.c_str(), "w", 1);
}

}  // namespace

void TC_GenerateRDF() {
    // Runs only when bit 0x400 of the profiling flags is set.
    if (!g_SystemState || !(g_SystemState->SysProfilingFlags & 0x400)) return;
    QelFile* rdf = OpenScript("f:\\src\\game\\console_mastering\\xpr\\tex\\tex.rdf");
    QelFile* bat = OpenScript("f:\\src\\game\\console_mastering\\xpr\\makexpr.bat");
    // Both scripts must open; if either fails, the one that did open is closed.
    if (!rdf || !bat) {
        if (rdf) Qel_fclose(rdf);
        if (bat) Qel_fclose(bat);
        return;
    }
    const char* now = Qel_TimeString();
    Qel_fprintf(bat,
                "REM *** This file autogenerated by Ruzo Debug Version with option -generaterdf\nREM *** Time "
                "generated: %s",
                now);
    Qel_fprintf(rdf, "// RDF file for generating the permanent texture pool\n// Time generated: %s", now);
    Qel_fprintf(rdf,
                "out_header f:\\src\\game\\console_mastering\\xpr\\tex\\tex.h\nout_packedresource "
                "f:\\src\\game\\console\\tex\\true\\tex.xpr\nout_error "
                "f:\\src\\game\\console_mastering\\xpr\\tex\\tex.err\n");
    const AppDescriptor* app = g_SystemState->app;
    for (int i = 0; i < g_TCTextureInfoCount && g_TCTextureInfo; ++i) {
        const TC_TextureInfo& info = g_TCTextureInfo[i];
        int n = info.textureNumber;
        // Skips texture number 0 and records carrying 0x800000.
        if (!n || (info.flags & 0x800000)) continue;
        char name[128];
        std::snprintf(name, sizeof name, "f:\\src\\game\\console_mastering\\xpr\\tex\\%d.rdf", n);
        // If the per-texture script cannot be opened it is skipped silently, while the batch line
        // below is still written.
        if (QelFile* one = OpenScript(name)) {
            Qel_fprintf(one,
                        "out_header f:\\src\\game\\console_mastering\\xpr\\tex\\tex%d.h\nout_packedresource "
                        "f:\\src\\game\\console\\tex\\true\\%d.xpr\nout_error "
                        "f:\\src\\game\\console_mastering\\xpr\\tex\\%d.err\n",
                        n, n, n);
            Qel_fclose(one);
        }
        Qel_fprintf(
            bat, "f:\\src\\game\\console_mastering\\xpr\\bundler f:\\src\\game\\console_mastering\\xpr\\tex\\%d.rdf\n",
            n);
        // The source pictures are looked for where numbered textures live.
        std::string source;
        // Tries .tga then .jpg through template 0, falling back to a bare "%s"; any non-negative
        // size counts as found.
        for (const char* ext : {".tga", ".jpg"}) {
            std::string candidate = Format(app && app->textureTemplates[0] ? app->textureTemplates[0] : "%s",
                                           "true\\" + std::to_string(n) + ext);
            if (Qel_fsize(0, candidate.c_str()) >= 0) {
                source = candidate;
                break;
            }
        }
        // A missing source is logged and left out of the pool script, though the batch file
        // already lists its per-texture script.
        if (source.empty()) {
            Qel_ErrPrintf("TC_GenerateRDF() Can't find texture file %d\n", n);
            continue;
        }
        Qel_fprintf(rdf, "Texture tex%d { Source %s ", n, source.c_str());
        bool alpha = info.flags & 0x200000;
        // The first test that passes picks the format: both 0x60000 bits first, then 0x1000000,
        // then the block formats. Bit 0x200000 picks the alpha variant, and bit 0x1 keeps alpha
        // textures on DXT1.
        if ((info.flags & 0x60000) == 0x60000)
            Qel_fprintf(rdf, alpha ? "Format D3DFMT_LIN_A8R8G8B8 Levels 1 " : "Format D3DFMT_LIN_X8R8G8B8 Levels 1 ");
        else if (info.flags & 0x1000000)
            Qel_fprintf(rdf, alpha ? "Format D3DFMT_A8R8G8B8 Levels 0 " : "Format D3DFMT_X8R8G8B8 Levels 0 ");
        else if (!alpha || (info.flags & 0x1)) Qel_fprintf(rdf, "Format D3DFMT_DXT1 Levels 0 ");
        else Qel_fprintf(rdf, "Format D3DFMT_DXT5 Levels 0 ");
        // Size is written only when the info width is nonzero.
        if (info.width) Qel_fprintf(rdf, "Width %d Height %d ", info.width, info.height);
        Qel_fprintf(rdf, "}\n");
    }
    // The pool script is bundled last, after every per-texture script.
    Qel_fprintf(bat,
                "f:\\src\\game\\console_mastering\\xpr\\bundler f:\\src\\game\\console_mastering\\xpr\\tex\\tex.rdf\n");
    Qel_fclose(rdf);
    Qel_fclose(bat);
}
