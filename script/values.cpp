/*
 * Handles tagged script cells: releasing, copying, moving and assigning typed payloads, keeping
 * reference counts on the array, table, dynamic string, task, object and user records they point
 * to. It also gives truth tests, text access and a display text for any value. Dynamic string
 * records are allocated with their text in the same block, entered in the context's string table,
 * and removed from it when freed. Each assignment releases the cell's old content only after the
 * new content is made or its reference taken, so a cell can be assigned from something it holds
 * itself.
 */
#include "script/values.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/table.h"
#include "script/arrays.h"
#include "script/context.h"
#include "script/memory.h"
#include "script/tables.h"

// Resets a cell to undefined with all 8 payload bytes zero, without touching any record it pointed
// to; callers release first or have moved the payload out.
static void ClearCell(ScriptValue* v) {
    v->tag = VARTYPE_UNDEFINED;
    v->bits = 0;
}

// A record and the text it is made with share one block: the record, the
// size of its text area, then the area. A text set later has a block of its
// own, and the area stays with the record until it goes.
static constexpr size_t kAreaSizeAt = sizeof(SV_DString);
// With the 24-byte record the header asserts, the size word sits at byte 24 and the text area
// begins at byte 28.
static constexpr size_t kAreaAt = kAreaSizeAt + sizeof(uint32_t);
static char* AreaOf(SV_DString* ds) { return reinterpret_cast<char*>(ds) + kAreaAt; }
// The size word is read with memcpy because it lies outside the record's own fields; it is the
// area size given at allocation (length + 1), which SV_DStringFree needs to free the block whole
// even after the text was replaced.
static uint32_t AreaSize(const SV_DString* ds) {
    uint32_t size;
    std::memcpy(&size, reinterpret_cast<const char*>(ds) + kAreaSizeAt, sizeof size);
    return size;
}

SV_DString* SV_AllocDString(uint32_t length) {
    if (length > INT32_MAX) return nullptr;  // no text reaches 2 GiB
    const uint32_t area = length + 1;
    // The size word is written right after the block is obtained, before the record's fields, so
    // SV_DStringFree can always find the area's size; e.g. length 5 asks for a 6-byte area after
    // the 28-byte head.
    auto* ds = static_cast<SV_DString*>(SB_AllocWithText(g_SEContext, SE_MEMCAT_DSTRING, kAreaAt, area));
    if (!ds) return nullptr;
    std::memcpy(reinterpret_cast<char*>(ds) + kAreaSizeAt, &area, sizeof area);
    // Every field in one go: setting the length alone would read its word
    // back from the clearing stores just made, and wait for them.
    *ds = SV_DString{0, 0, AreaOf(ds), length, 0, 0};
    // The closing NUL lets the area be read as a C text before the caller fills the bytes ahead of
    // it.
    ds->text[length] = '\0';
    return ds;
}

// A previous text is freed only when it is a separate block, with length + 1 as its size; the
// record's own area is left for SV_DStringFree. The length is masked to the 31-bit field,
// holdsZero is rescanned over the new bytes, and hash is cleared so SV_DStringKeyHash works it out
// again.
void SV_DStringSetText(SV_DString* ds, char* text, uint32_t length) {
    if (ds->text && ds->text != AreaOf(ds)) SB_Free(g_SEContext, SE_MEMCAT_TEXT, ds->text, size_t{ds->length} + 1);
    ds->text = text;
    ds->length = length & 0x7fffffffu;
    ds->holdsZero = std::memchr(text, 0, length) != nullptr;
    ds->hash = 0;
}

// The string table entry goes first, and only when a context, its table and a non-zero id exist; a
// record made by SV_AllocDString alone keeps id 0 and is not looked up.
void SV_DStringFree(SV_DString* ds) {
    SE_Context* ctx = g_SEContext;
    if (ctx && ctx->stringTable && ds->id != 0) Qel_TableRemove(ctx->stringTable, ds->id);
    if (ds->text && ds->text != AreaOf(ds)) SB_Free(ctx, SE_MEMCAT_TEXT, ds->text, size_t{ds->length} + 1);
    SB_FreeWithText(ctx, SE_MEMCAT_DSTRING, ds, kAreaAt, AreaSize(ds));
}

// Drops one reference from a record payload and frees the record when its count reaches 0; inline
// payloads need nothing. An object whose classObject is still set, or a task whose id is non-zero,
// is not freed here even at count 0. USER and unknown tags only print a banner. Every tag but
// UNDEFINED ends with the cell cleared; v is returned so calls can chain.
ScriptValue* SV_Release(ScriptValue* v) {
    SE_Context* ctx = g_SEContext;
    switch (v->tag) {
        case VARTYPE_UNDEFINED: return v;
        case VARTYPE_INTEGER:
        case VARTYPE_STRING:
        case VARTYPE_ADDRESS:
        case VARTYPE_FLOAT:
        case VARTYPE_QUAD: break;
        case VARTYPE_ARRAY:
            // A null payload pointer is skipped; SV_ArrayFree takes the cell, not the record.
            if (v->array && --v->array->refCount == 0) {
                SV_ArrayFree(v);
            }
            break;
        case VARTYPE_TABLE:
            if (v->table && --v->table->refCount == 0) SV_TableFree(v->table);
            break;
        case VARTYPE_OBJECT:
            if (v->object && --v->object->refCount == 0 && !v->object->classObject) {
                // A deleted instance waited for its last reference.
                SB_FreeRecord(ctx, SE_MEMCAT_INSTANCES, v->object);
            }
            break;
        case VARTYPE_DSTRING:
            if (v->dstring && --v->dstring->refCount == 0) SV_DStringFree(v->dstring);
            break;
        case VARTYPE_TASK:
            if (v->task && --v->task->refCount == 0 && v->task->id == 0) {
                // The task ended earlier and kept its record for this value.
                SB_FreeRecord(ctx, SE_MEMCAT_TASKS, v->task);
            }
            break;
        case VARTYPE_USER: Qel_BannerPrintf("SV_Release() Actually VARTYPE_USER shouldn't exist yet!\n"); break;
        default: Qel_BannerPrintf("SV_Release() Trying to release unknown var type %d\n", v->tag); break;
    }
    ClearCell(v);
    return v;
}

// The new content is built in a local cell: inline payloads copy all 8 bytes, records get their
// count raised. A null src gives integer 0. A task with id 0, an object without classObject, or a
// user record with count 0 is copied as its tag with a null payload; invalid tags copy the tag
// alone.
ScriptValue* SV_Copy(const ScriptValue* src, ScriptValue* dst) {
    if (src == dst) return dst;
    ScriptValue n;
    n.bits = 0;
    if (!src) {
        n.tag = VARTYPE_INTEGER;
    } else {
        n.tag = src->tag;
        switch (src->tag) {
            case VARTYPE_INTEGER:
            case VARTYPE_STRING:
            case VARTYPE_ADDRESS:
            case VARTYPE_FLOAT:
            case VARTYPE_QUAD: n.bits = src->bits; break;
            case VARTYPE_ARRAY:
                n.array = src->array;
                if (n.array) n.array->refCount++;
                break;
            case VARTYPE_TABLE:
                n.table = src->table;
                if (n.table) n.table->refCount++;
                break;
            case VARTYPE_DSTRING:
                n.dstring = src->dstring;
                if (n.dstring) n.dstring->refCount++;
                break;
            case VARTYPE_TASK:
                if (src->task && src->task->id != 0) {
                    n.task = src->task;
                    n.task->refCount++;
                }
                break;
            case VARTYPE_OBJECT:
                if (src->object && src->object->classObject) {
                    n.object = src->object;
                    n.object->refCount++;
                }
                break;
            case VARTYPE_USER:
                if (src->user && src->user->refCount != 0) {
                    n.user = src->user;
                    n.user->refCount++;
                }
                break;
            default: break;  // invalid tags: the tag only
        }
    }
    // The new reference is taken before the old content goes, so a cell that
    // held the only reference to what it is assigned from stays valid.
    SV_Release(dst);
    *dst = n;
    return dst;
}

// The payload passes from src to dst without changing any count; when both are the same cell it is
// returned unchanged.
ScriptValue* SV_Move(ScriptValue* src, ScriptValue* dst) {
    if (src == dst) return dst;
    ScriptValue n = *src;
    ClearCell(src);
    SV_Release(dst);
    *dst = n;
    return dst;
}

// For tags whose payload is inline: bits sets all 8 bytes, so nothing of an earlier payload
// remains.
static ScriptValue* SetPlain(ScriptValue* v, uint8_t tag, uint64_t bits) {
    SV_Release(v);
    v->tag = tag;
    v->bits = bits;
    return v;
}

ScriptValue* SV_AssignInt(ScriptValue* v, int32_t n) {
    // The int is sign-extended to 64 bits: -1 stores all ones and reads back -1 through i. The
    // address and string-number setters below zero-extend their unsigned value instead.
    return SetPlain(v, VARTYPE_INTEGER, static_cast<uint64_t>(static_cast<int64_t>(n)));
}

ScriptValue* SV_AssignAddress(ScriptValue* v, uint32_t position) { return SetPlain(v, VARTYPE_ADDRESS, position); }

ScriptValue* SV_AssignStaticString(ScriptValue* v, uint32_t number) { return SetPlain(v, VARTYPE_STRING, number); }

// f and q each fill all 8 payload bytes.
ScriptValue* SV_AssignFloat(ScriptValue* v, double d) {
    SV_Release(v);
    v->tag = VARTYPE_FLOAT;
    v->f = d;
    return v;
}

ScriptValue* SV_AssignQuad(ScriptValue* v, int64_t q) {
    SV_Release(v);
    v->tag = VARTYPE_QUAD;
    v->q = q;
    return v;
}

// A new DSTRING record with a text of len bytes for the caller to fill,
// refcount 1 and entered in the string table; null when out of memory.
static SV_DString* AllocDString(size_t len) {
    SE_Context* ctx = g_SEContext;
    // The size_t length is checked before narrowing, so an oversize request gives null rather than
    // a wrapped length.
    SV_DString* ds = len <= INT32_MAX ? SV_AllocDString(static_cast<uint32_t>(len)) : nullptr;
    if (!ds) return nullptr;
    ds->refCount = 1;
    // The id is what the string table returns for the record's address; without a table it stays
    // 0, which SV_DStringFree reads as not entered.
    if (ctx && ctx->stringTable) ds->id = Qel_TableAdd(ctx->stringTable, reinterpret_cast<uintptr_t>(ds));
    return ds;
}

// Puts a new record into v, releasing what v held (after the record was
// made: its text may have been v's own).
static ScriptValue* AssignRecord(ScriptValue* v, SV_DString* ds) {
    SV_Release(v);
    // On a failed allocation v ends undefined, its old content already released.
    if (ds) {
        v->tag = VARTYPE_DSTRING;
        v->dstring = ds;
    }
    return v;
}

// A new DSTRING of len bytes of text, which may hold zero bytes only where
// mayHoldZero says so.
static ScriptValue* AssignNewDString(ScriptValue* v, const char* text, size_t len, bool mayHoldZero) {
    // The area is already NUL-terminated, so len 0 gives an empty text with nothing copied.
    // holdsZero is scanned only when mayHoldZero; otherwise it stays 0, and the callers that pass
    // false measure len with strlen or cut it at the first zero byte.
    SV_DString* ds = AllocDString(len);
    if (ds && len) {
        std::memcpy(ds->text, text, len);
        if (mayHoldZero) ds->holdsZero = std::memchr(text, 0, len) != nullptr;
    }
    return AssignRecord(v, ds);
}

// Copies n bytes; the few of a key's pieces without a call.
static inline void CopyPiece(char* to, const char* from, uint32_t n) {
    if (n > 16) {
        std::memcpy(to, from, n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
}

bool SV_AssignJoined(ScriptValue* v, const char* left, uint32_t ll, const char* right, uint32_t lr) {
    // The lengths are summed as size_t so they cannot wrap; on failure v is untouched. Both pieces
    // are copied before AssignRecord releases v, so pieces taken from v's old text are still there
    // while they are read.
    SV_DString* ds = AllocDString(size_t{ll} + lr);
    if (!ds) return false;
    CopyPiece(ds->text, left, ll);
    CopyPiece(ds->text + ll, right, lr);
    AssignRecord(v, ds);
    return true;
}

// For a DSTRING with holdsZero the length is measured to the first zero byte: bytes "ab", zero,
// "c" (length 4) give 2. Otherwise the stored length spares a scan. *length is left unset when
// null is returned.
const char* SV_TextAndLength(const ScriptValue* v, uint32_t* length) {
    if (v->tag == VARTYPE_DSTRING) {
        const SV_DString* ds = v->dstring;
        if (!ds || !ds->text) return nullptr;
        *length = ds->holdsZero ? static_cast<uint32_t>(std::strlen(ds->text)) : ds->length;
        return ds->text;
    }
    if (v->tag != VARTYPE_STRING) return nullptr;
    const char* text = SB_String(g_SEContext, v->u);
    *length = static_cast<uint32_t>(std::strlen(text));
    return text;
}

ScriptValue* SV_AssignString(ScriptValue* v, const char* text) {
    // A null text becomes an empty DSTRING.
    return AssignNewDString(v, text ? text : "", text ? std::strlen(text) : 0, false);
}

// Null text or n below 1 gives an empty text. A zero byte within n cuts the text there and logs
// how many bytes were dropped: "ab" then a zero with n 5 gives len 2 and prints 3[5].
ScriptValue* SV_AssignDString(ScriptValue* v, const char* text, int32_t n) {
    size_t len = 0;
    if (text && n >= 1) {
        const void* nul = std::memchr(text, 0, static_cast<size_t>(n));
        if (nul) {
            len = static_cast<size_t>(static_cast<const char*>(nul) - text);
            Qel_DPrintf(0, "SV_AssignDString(%s, %d[%d] string shorter than len\n", text, n - static_cast<int32_t>(len),
                        n);
        } else {
            len = static_cast<size_t>(n);
        }
    }
    return AssignNewDString(v, text ? text : "", len, false);
}

ScriptValue* SV_AssignBytes(ScriptValue* v, const char* bytes, uint32_t n) {
    // All n bytes are copied and holdsZero is set if any is zero; null bytes give an empty text.
    return AssignNewDString(v, bytes ? bytes : "", bytes ? n : 0, true);
}

ScriptValue* SV_AssignArray(ScriptValue* v, SAR* array) {
    // The count is raised before the release, so assigning the array v already holds cannot free
    // it. A null array is stored as an ARRAY with a null payload.
    if (array) array->refCount++;
    SV_Release(v);
    v->tag = VARTYPE_ARRAY;
    v->array = array;
    return v;
}

ScriptValue* SV_AssignObject(ScriptValue* v, StoryInstance* object) {
    // As in SV_Copy, an object without classObject is stored as null; likewise a task with id 0
    // below.
    if (object && !object->classObject) object = nullptr;
    if (object) object->refCount++;
    SV_Release(v);
    v->tag = VARTYPE_OBJECT;
    v->object = object;
    return v;
}

ScriptValue* SV_AssignTask(ScriptValue* v, SE_Task* task) {
    if (task && task->id == 0) task = nullptr;
    if (task) task->refCount++;
    SV_Release(v);
    v->tag = VARTYPE_TASK;
    v->task = task;
    return v;
}

ScriptValue* SV_AssignTable(ScriptValue* v, SV_TableRec* table) {
    // A null table makes a new empty table instead of storing null.
    if (!table) return SV_TableAlloc(v);
    table->refCount++;
    SV_Release(v);
    v->tag = VARTYPE_TABLE;
    v->table = table;
    return v;
}

ScriptValue* SV_TableAlloc(ScriptValue* v) {
    // The record is made before v is released; if creation fails v holds a TABLE with a null
    // payload.
    SV_TableRec* rec = SV_TableCreate();
    if (rec) rec->refCount = 1;
    SV_Release(v);
    v->tag = VARTYPE_TABLE;
    v->table = rec;
    return v;
}

// Both zero kinds give integer 0 and ARRAY a null-payload array. A FLOAT value holds the bits of a
// 32-bit float, copied out with memcpy and widened to double. Unknown kinds leave v undefined.
ScriptValue* SV_InitVariable(ScriptValue* v, const StoryVarDesc* desc) {
    SV_Release(v);
    switch (desc->kind) {
        case STORY_VAR_ZERO:
        case STORY_VAR_ZERO4: return SV_AssignInt(v, 0);
        case STORY_VAR_INTEGER: return SV_AssignInt(v, static_cast<int32_t>(desc->value));
        case STORY_VAR_STRING: return SV_AssignStaticString(v, desc->value);
        case STORY_VAR_ARRAY: return SV_AssignArray(v, nullptr);
        case STORY_VAR_FLOAT: {
            float f;
            std::memcpy(&f, &desc->value, sizeof f);
            return SV_AssignFloat(v, static_cast<double>(f));
        }
        default: return v;
    }
}

// A DSTRING is true by having a record, so an empty text is true while STRING number 0 is false.
// -0.0 equals 0.0 and is false, and NaN is true. UNDEFINED, TASK, USER, ADDRESS and invalid tags
// return 0 here and in SV_IsFalse, so neither test holds for them.
int SV_IsTrue(const ScriptValue* v) {
    switch (v->tag) {
        case VARTYPE_INTEGER: return v->i != 0;
        case VARTYPE_STRING: return v->u != 0;
        case VARTYPE_ARRAY:
        case VARTYPE_TABLE:
        case VARTYPE_DSTRING: return v->ptr != nullptr;
        case VARTYPE_OBJECT: return v->object && v->object->classObject;
        case VARTYPE_FLOAT: return !(v->f == 0.0);
        case VARTYPE_QUAD: return v->q != 0;
        default: return 0;
    }
}

int SV_IsFalse(const ScriptValue* v) {
    switch (v->tag) {
        case VARTYPE_INTEGER: return v->i == 0;
        case VARTYPE_STRING: return v->u == 0;
        case VARTYPE_ARRAY:
        case VARTYPE_TABLE:
        case VARTYPE_DSTRING: return v->ptr == nullptr;
        case VARTYPE_OBJECT: return !v->object || !v->object->classObject;
        case VARTYPE_FLOAT: return v->f == 0.0;
        case VARTYPE_QUAD: return v->q == 0;
        default: return 0;
    }
}

const char* SV_GetString(const ScriptValue* v) {
    if (!v) return nullptr;
    if (v->tag == VARTYPE_STRING) return SB_String(g_SEContext, v->u);
    // A DSTRING's text may hold zero bytes; a C reader of it stops at the first.
    if (v->tag == VARTYPE_DSTRING) return v->dstring ? v->dstring->text : nullptr;
    return nullptr;
}

// A DSTRING gives its stored length, zero bytes included; a STRING is measured with strlen. The
// 31-bit length always fits int32_t.
int32_t SV_GetStringLength(const ScriptValue* v) {
    if (v && v->tag == VARTYPE_DSTRING)
        return v->dstring && v->dstring->text ? static_cast<int32_t>(v->dstring->length) : 0;
    const char* text = SV_GetString(v);
    return text ? static_cast<int32_t>(std::strlen(text)) : 0;
}

// Containers that contain themselves are cut short: a container already being
// printed further out, or nesting deeper than this, prints as "...".
static constexpr size_t kDisplayDepthLimit = 32;

static void Append(std::string& out, const char* fmt, ...) QEL_PRINTF_FMT(2, 3);
// vsnprintf returns the full length it wanted, so output past 63 bytes is cut to what the 64-byte
// buffer holds; a negative return appends nothing.
static void Append(std::string& out, const char* fmt, ...) {
    char buf[64];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0) out.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// open lists the records being printed further out. enter refuses a record already in it, or any
// record once 32 are open, and the value prints as "..."; each accepted record is popped after its
// contents. A DSTRING prints up to its first zero byte. An array with negative size prints only
// its count: size -3 gives "{   3*0}".
static void Display(std::string& out, const ScriptValue* v, std::vector<const void*>& open) {
    auto enter = [&](const void* rec) {
        for (const void* p : open)
            if (p == rec) return false;
        if (open.size() >= kDisplayDepthLimit) return false;
        open.push_back(rec);
        return true;
    };
    switch (v->tag) {
        case VARTYPE_INTEGER: Append(out, "%d", v->i); break;
        case VARTYPE_STRING:
            out += '\'';
            out += SB_String(g_SEContext, v->u);
            out += '\'';
            break;
        case VARTYPE_DSTRING:
            out += '"';
            if (v->dstring && v->dstring->text) out += v->dstring->text;
            out += '"';
            break;
        case VARTYPE_ARRAY: {
            const SAR* a = v->array;
            if (!a) {
                out += "NULLa";
            } else if (a->SAR_Size == 0) {
                out += "{}";
            } else if (a->SAR_Size < 0) {
                Append(out, "{%4d*0}", -a->SAR_Size);
            } else if (!enter(a)) {
                out += "...";
            } else {
                out += '{';
                for (int32_t i = 0; i < a->SAR_Size; ++i) {
                    if (i) out += ',';
                    Display(out, &a->elements[i], open);
                }
                out += '}';
                open.pop_back();
            }
            break;
        }
        case VARTYPE_TABLE: {
            const SV_TableRec* t = v->table;
            if (!t || t->count == 0 || !t->buckets) {
                out += "[]";
            } else if (!enter(t)) {
                out += "...";
            } else {
                out += '[';
                bool first = true;
                // Entries print as key:value, bucket by bucket and each chain in its order.
                for (uint32_t b = 0; b < t->bucketCount; ++b) {
                    for (const SV_TableEntry* e = t->buckets[b]; e; e = e->next) {
                        if (!first) out += ',';
                        first = false;
                        Display(out, &e->cell[0], open);
                        out += ':';
                        Display(out, &e->cell[1], open);
                    }
                }
                out += ']';
                open.pop_back();
            }
            break;
        }
        case VARTYPE_OBJECT:
            // The id is printed whether or not classObject is set.
            if (!v->object) out += "<object null>";
            else Append(out, "<object %d>", v->object->id);
            break;
        case VARTYPE_FLOAT: Append(out, "%g", v->f); break;
        case VARTYPE_QUAD: Append(out, "%" PRId64, v->q); break;
        // TASK, ADDRESS, USER, UNDEFINED and invalid tags print their tag number: a task gives
        // "<type 5>".
        default: Append(out, "<type %d>", v->tag); break;
    }
}

// The whole text is built before dst is assigned, so dst may be the same cell as v. A null v gives
// "". The result lives in dst's record until dst is changed or released; if the allocation fails
// dst is undefined and "" is returned.
const char* SV_ToString(ScriptValue* dst, const ScriptValue* v) {
    std::string text;
    std::vector<const void*> open;
    if (v) Display(text, v, open);
    SV_AssignString(dst, text.c_str());
    const char* result = SV_GetString(dst);
    return result ? result : "";
}
