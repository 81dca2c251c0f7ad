/*
 * Saves and restores the script state of a game. The state consists of a header (story name,
 * compile time and each id table's next key), the heads of strings, arrays, tables and instances
 * by saved id, then their contents, the story objects' variables, and the tasks with their stacks.
 * Writing builds the whole image in an Out buffer of big-endian words and writes it once. Reading
 * goes straight from the file through In, which latches the first short read so that every later
 * read fails. A load first loads the named story, then makes the head of every record before any
 * contents, so a value can name a record of any kind. When the save comes from another compile,
 * task positions and return addresses are moved through the story's patch table. A failed load
 * undoes everything it made; a load that succeeds drops its own hold on each record, and records
 * nothing refers to are freed.
 */
#include "script/savegame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/file.h"
#include "base/log.h"
#include "base/table.h"
#include "script/arrays.h"
#include "script/context.h"
#include "script/loader.h"
#include "script/lookup.h"
#include "script/memory.h"
#include "script/opcodes.h"
#include "script/tables.h"
#include "script/tasks.h"
#include "script/values.h"

namespace {

// Four-byte section markers, written and compared as raw bytes without a terminator.
constexpr char kStory[4] = {'S', 'T', 'O', 'R'};
constexpr char kStrings[4] = {'S', 'T', 'R', 'G'};
constexpr char kArrays[4] = {'A', 'R', 'R', 'A'};
constexpr char kTables[4] = {'T', 'A', 'B', 'L'};
constexpr char kInstances[4] = {'I', 'N', 'S', 'T'};
constexpr char kObjects[4] = {'O', 'B', 'J', 'E'};
constexpr char kTasks[4] = {'T', 'A', 'S', 'K'};
constexpr char kTask[4] = {'t', 'a', 's', 'k'};

// The header is 18 big-endian words after the story marker; the load reads only word 0, word 2 and
// words 5 to 10.
constexpr uint32_t kHeaderWords = 18;
// Each task record has 12 words after its marker. The reader uses all of them except words 4, 8
// and 9, so the saved reference count is not restored.
constexpr uint32_t kTaskWords = 12;

// Tags of cells whose id was not found when they were read; they keep the id.
constexpr uint8_t kUnresolvedDString = 15;
constexpr uint8_t kUnresolvedArray = 16;
constexpr uint8_t kUnresolvedTable = 17;
constexpr uint8_t kUnresolvedTask = 18;
constexpr uint8_t kUnresolvedObject = 19;

// Limits a damaged section cannot push a load past: what a record can hold
// and still be booked in the 32-bit memory counters.
constexpr uint32_t kMaxText = 0x7ffffff0u;
// The largest element count whose cells still total less than 2^31 bytes.
constexpr int32_t kMaxElements = static_cast<int32_t>(0x7fffffffu / sizeof(ScriptValue));
// Array cells of all arrays of one load together (256 MB).
constexpr int64_t kMaxLoadCells = int64_t{1} << 24;
// Bounds both a task's saved stack depth and its saved stack size.
constexpr uint32_t kMaxStackSlots = 1u << 20;
constexpr uint32_t kMaxNameLength = 4096;
// Task stacks are rounded up to a multiple of 32 cells, with 32 as the minimum.
constexpr uint32_t kStackStep = 32;

// The story a load reads instead of the saved one.
std::string s_storyOverride;

// ---------------------------------------------------------------- writing

struct Out {
    // The whole save builds up here and is written in a single call.
    std::vector<uint8_t> bytes;
    void Byte(uint8_t b) { bytes.push_back(b); }
    // Words are big-endian whatever the host order: 0x01020304 is written as the bytes 01 02 03
    // 04.
    void U32(uint32_t v) {
        uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        bytes.insert(bytes.end(), b, b + 4);
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void Cookie(const char c[4]) { bytes.insert(bytes.end(), c, c + 4); }
    void Raw(const void* p, size_t n) {
        auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
};

// 16.16 fixed point, saturated to 32 bits; NaN gives 0.
int32_t FixedOf(double d) {
    // Worked values: 1.5 gives 98304; -0.00001 truncates to 0; 40000.0 exceeds the range and
    // saturates to INT32_MAX. Reading divides by 65536, so anything finer than 1/65536 is lost.
    if (std::isnan(d)) return 0;
    double x = std::trunc(d * 65536.0);
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

void PutValue(Out& o, SE_Context* ctx, const ScriptValue* v) {
    // Each value is its tag byte followed, for most tags, by one word. Tags that have no word are
    // written as the tag alone, and LoadValue must agree tag by tag or the stream falls out of
    // step.
    o.Byte(v->tag);
    switch (v->tag) {
        case VARTYPE_INTEGER:
        case VARTYPE_ADDRESS: o.U32(v->u); break;
        case VARTYPE_STRING:
            // A STRING is written as its static string number, which is valid only against the
            // same story's string block.
            Qel_DPrintf(0, "Warning saving static string <<%s>>!\n", SB_String(ctx, v->u));
            o.U32(v->u);
            break;
        // A reference is written as the id of the record it points to, and each record is written
        // once in its own section. A null reference is written as 0, and a null OBJECT as -1.
        case VARTYPE_ARRAY: o.U32(v->array ? v->array->id : 0); break;
        case VARTYPE_TABLE: o.U32(v->table ? v->table->id : 0); break;
        case VARTYPE_TASK: o.U32(v->task ? v->task->id : 0); break;
        case VARTYPE_DSTRING: o.U32(v->dstring ? v->dstring->id : 0); break;
        case VARTYPE_OBJECT: o.I32(v->object ? v->object->id : -1); break;
        // Floats are stored as 16.16 fixed point, not as doubles.
        case VARTYPE_FLOAT: o.I32(FixedOf(v->f)); break;
        case VARTYPE_USER:
            // No operation makes USER values; their record has no word to keep here.
            o.U32(0);
            break;
        case VARTYPE_QUAD:
            Qel_DPrintf(0, "Warning saving 64bit integeres not fully supported!\n");
            // Only the low 32 bits of a QUAD are written. The reader sign-extends the word, so
            // 0x100000005 comes back as 5.
            o.U32(static_cast<uint32_t>(v->q));
            break;
        case kUnresolvedDString:
        case kUnresolvedArray:
        case kUnresolvedTable:
        case kUnresolvedTask:
        case kUnresolvedObject:
            o.U32(v->u);  // kept as read, so it reads back the same
            break;
        default: break;  // 0, 6, 8, 12: the tag alone
    }
}

bool Flush(Out& o, QelFile* file) {
    if (o.bytes.empty()) return true;
    // The write is checked as a whole, and the buffer is emptied whether or not it succeeded.
    bool ok = Qel_fwriteBlock(file, 1, o.bytes.size(), o.bytes.data()) == o.bytes.size();
    o.bytes.clear();
    return ok;
}

// The records of one id table in its enumeration order; false (after the
// line) for an id without record.
template <class T>
bool Records(QelTable* table, const char* kind, std::vector<T*>& out) {
    // Keys are walked from 0 until Qel_TableNext returns 0.
    for (uint32_t key = Qel_TableNext(table, 0); key; key = Qel_TableNext(table, key)) {
        auto* rec = reinterpret_cast<T*>(Qel_TableGet(table, key));
        // A key without a record ends the walk; the records gathered before it stay in out.
        if (!rec) {
            Qel_ErrPrintf("SB_SaveGame() Can't find %s id=%d!\n", kind, static_cast<int>(key));
            return false;
        }
        out.push_back(rec);
    }
    return true;
}

bool Save(SE_Context* ctx, Out& o) {
    const char* name = ctx->storyName ? ctx->storyName : "";
    uint32_t nameLength = static_cast<uint32_t>(std::strlen(name));
    uint32_t header[kHeaderWords] = {};
    // Words 1, 3, 4 and 12 to 17 stay 0.
    header[0] = SB_SAVEGAME_VERSION;
    header[2] = nameLength;
    header[5] = ctx->compileTime;
    // The next keys are saved so that ids made after a load do not collide with saved ones.
    header[6] = Qel_TableGetNextKey(ctx->instanceTable);
    header[7] = Qel_TableGetNextKey(ctx->arrayTable);
    header[8] = Qel_TableGetNextKey(ctx->tableTable);
    header[9] = Qel_TableGetNextKey(ctx->taskTable);
    header[10] = Qel_TableGetNextKey(ctx->stringTable);
    header[11] = ctx->flags;
    o.Cookie(kStory);
    for (uint32_t w : header) o.U32(w);
    // The name is written with its terminating zero, nameLength + 1 bytes.
    o.Raw(name, size_t{nameLength} + 1);
    Qel_DPrintf(0, "SB_SaveGame() NextStringID: %d NextArrayID: %d NextTableID: %d NextInstID: %d NextTaskID: %d\n",
                static_cast<int>(header[10]), static_cast<int>(header[7]), static_cast<int>(header[8]),
                static_cast<int>(header[6]), static_cast<int>(header[9]));

    std::vector<SV_DString*> strings;
    // The section is written even when the walk fails part way, and only then does Save stop;
    // SB_SaveGame still writes what was gathered.
    bool ok = Records(ctx->stringTable, "string", strings);
    o.Cookie(kStrings);
    o.U32(static_cast<uint32_t>(strings.size()));
    for (const SV_DString* s : strings) {
        // A DSTRING without text is written as an empty string.
        const char* text = s->text ? s->text : "";
        uint32_t length = s->text ? s->length : 0;
        // A string nothing refers to is still saved, with a log line.
        if (s->refCount == 0) Qel_ErrPrintf("SB_SaveGame() Saving string with RefCount %d <%s>\n", s->refCount, text);
        o.U32(s->id);
        o.U32(length);
        // The saved length lets embedded zero bytes survive; a zero byte follows every text.
        o.Raw(text, length);
        o.Byte(0);
    }
    if (!ok) return false;

    // The arrays are gathered once, and the same list orders both the head section and the content
    // section; the reader pairs the two by id, not by position.
    std::vector<SAR*> arrays;
    ok = Records(ctx->arrayTable, "array", arrays);
    o.Cookie(kArrays);
    o.U32(static_cast<uint32_t>(arrays.size()));
    for (const SAR* a : arrays) {
        if (a->refCount == 0) Qel_ErrPrintf("SB_SaveGame() Saving array with RefCount %d\n", a->refCount);
        o.U32(a->id);
        o.I32(a->SAR_Size);
        // Size and capacity are signed; a negative size marks an array whose storage does not
        // exist yet.
        o.I32(a->SAR_MaxSize);
    }
    if (!ok) return false;

    std::vector<SV_TableRec*> tables;
    ok = Records(ctx->tableTable, "table", tables);
    o.Cookie(kTables);
    o.U32(static_cast<uint32_t>(tables.size()));
    for (const SV_TableRec* t : tables) {
        if (t->refCount == 0) Qel_ErrPrintf("SB_SaveGame() Saving table with RefCount %d\n", t->refCount);
        o.U32(t->id);
    }
    if (!ok) return false;

    std::vector<StoryInstance*> instances;
    ok = Records(ctx->instanceTable, "inst", instances);
    o.Cookie(kInstances);
    o.U32(static_cast<uint32_t>(instances.size()));
    for (const StoryInstance* inst : instances) o.I32(inst->id);
    if (!ok) return false;

    // Contents come only after every head, so each id a value names already has a record when the
    // contents are read.
    o.Cookie(kArrays);
    o.U32(static_cast<uint32_t>(arrays.size()));
    for (const SAR* a : arrays) {
        o.U32(a->id);
        // A negative size writes no cells, and the reader's loop reads none for it either.
        for (int32_t i = 0; i < a->SAR_Size && a->elements; ++i) PutValue(o, ctx, &a->elements[i]);
    }

    o.Cookie(kTables);
    o.U32(static_cast<uint32_t>(tables.size()));
    for (SV_TableRec* t : tables) {
        o.U32(t->id);
        o.U32(t->nextKey);
        o.U32(t->count);
        // A temporary TABLE cell borrows the record for the key walk; no reference is taken.
        ScriptValue cell{};
        cell.tag = VARTYPE_TABLE;
        cell.table = t;
        // Written as many as counted, so the reader stays in step.
        uint32_t written = 0;
        for (ScriptValue* k = SV_TableNextKey(nullptr, &cell); k && written < t->count;
             k = SV_TableNextKey(k, &cell), ++written) {
            PutValue(o, ctx, k);
            PutValue(o, ctx, SV_TableEntryData(k));
        }
        // If the walk ends early, undefined key and data pairs make up the count, so the reader
        // consumes exactly count pairs.
        for (; written < t->count; ++written) {
            o.Byte(VARTYPE_UNDEFINED);
            o.Byte(VARTYPE_UNDEFINED);
        }
    }

    o.Cookie(kObjects);
    o.U32(ctx->objectCount);
    // Objects are written in story order with their ids, so the reader can match them by id and
    // pass over objects the story added since.
    for (uint32_t i = 0; i < ctx->objectCount; ++i) {
        const StoryObject& obj = ctx->objects[i];
        uint32_t count = obj.variables ? obj.variableCount : 0;
        o.I32(obj.id);
        o.U32(count);
        for (uint32_t v = 0; v < count; ++v) PutValue(o, ctx, &obj.variables[v]);
    }

    o.Cookie(kInstances);
    o.U32(static_cast<uint32_t>(instances.size()));
    for (const StoryInstance* inst : instances) {
        const StoryObject* cls = inst->classObject;
        // An instance without a class or variables saves no cells; without a class it saves class
        // id 0, which ReadInstanceContents does not accept.
        uint32_t count = cls && inst->variables ? cls->variableCount : 0;
        o.I32(inst->id);
        o.I32(cls ? cls->id : 0);
        o.U32(count);
        for (uint32_t v = 0; v < count; ++v) PutValue(o, ctx, &inst->variables[v]);
    }

    std::vector<SE_Task*> tasks;
    ok = Records(ctx->taskTable, "task", tasks);
    o.Cookie(kTasks);
    o.U32(static_cast<uint32_t>(tasks.size()));
    for (const SE_Task* t : tasks) {
        // sp is a negative offset from the stack's end: sp = -3 means three cells are in use, from
        // stackEnd-3 to stackEnd-1. A task without a stack saves depth 0.
        int32_t sp = t->stackEnd ? t->sp : 0;
        o.Cookie(kTask);
        o.U32(t->id);
        o.U32(t->position);
        o.I32(t->callerModule);
        o.U32(t->callerNumber);
        // Words 4 and 9 are written as 0 to keep the record at kTaskWords words.
        o.U32(0);
        o.I32(t->object ? t->object->id : -1);
        o.I32(sp);
        o.U32(t->stackSize);
        // The reference count is saved as a signed 16-bit value; the reader skips it.
        o.I32(static_cast<int16_t>(t->refCount));
        o.U32(0);
        o.I32(t->returnKind);
        o.I32(t->state);
        // The cells are written from the top of the stack, the lowest address, toward its end,
        // which is the order the reader fills them.
        for (int32_t k = sp; k < 0; ++k) PutValue(o, ctx, t->stackEnd + k);
    }
    // Earlier walks have returned already if they failed; only the task walk's result is left to
    // report.
    return ok;
}

// ---------------------------------------------------------------- reading

struct In {
    QelFile* file;
    bool ok = true;
    bool Read(void* p, size_t n) {
        // Once a read fails, ok stays false and every later read fails without touching the file,
        // so a chain of reads needs checking only at its end. A read of 0 bytes succeeds without
        // reading anything.
        if (ok && n && Qel_fread(file, 1, n, p) != n) ok = false;
        return ok;
    }
    bool U32(uint32_t& v) {
        uint8_t b[4];
        if (!Read(b, 4)) return false;
        // Big-endian, the same order Out::U32 writes.
        v = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
        return true;
    }
    bool I32(int32_t& v) {
        uint32_t u;
        if (!U32(u)) return false;
        v = static_cast<int32_t>(u);
        return true;
    }
    bool Cookie(const char c[4]) {
        char b[4];
        // A short read and a wrong marker both return false, but only a short read clears ok, so a
        // caller can tell a truncated file from a wrong marker.
        return Read(b, 4) && std::memcmp(b, c, 4) == 0;
    }
};

// Records made by one load, by the id they were saved under.
template <class T>
struct Made {
    std::vector<T*> list;                      // creation order
    std::vector<uint32_t> keys;                // the key each is entered under
    std::unordered_map<uint32_t, T*> bySaved;  // saved id -> record
    // Null for an id this load has not made.
    T* Find(uint32_t id) const {
        auto it = bySaved.find(id);
        return it == bySaved.end() ? nullptr : it->second;
    }
};

struct Load {
    SE_Context* ctx = nullptr;
    In in{nullptr};
    // Without own, which is the case for a single value read by SB_LoadStoryValue, ids resolve
    // through the context's id tables and the load makes no records.
    bool own = false;  // ids resolve through the records of this load
    Made<SV_DString> strings;
    Made<SAR> arrays;
    Made<SV_TableRec> tables;
    std::vector<StoryInstance*> instances;
    // Needed to free an instance's cells with the size they were taken with.
    std::vector<uint32_t> instanceVariables;  // cells allocated per instance
    std::vector<SE_Task*> tasks;              // entered in the lists and the table
    // The patch record for the saved compile time; it stays null when the compile times match.
    const StoryPatch* patch = nullptr;
    bool relink = false;
    bool patchFailed = false;
    // The lowest code position that could not be moved, kept for the log; it starts at the largest
    // int.
    uint32_t firstFailure = 2147483647u;
    int64_t arrayCells = 0;  // element storage taken ahead of the elements
};

// Enters a record under the id it was saved with; an id taken by a record of
// the running program (held outside the script state) gets a fresh key.
uint32_t Enter(QelTable* table, uint32_t saved, void* rec) {
    auto value = reinterpret_cast<uintptr_t>(rec);
    // The saved id is kept when it is a free key in range. Otherwise (0, too large, or taken) a
    // fresh key is added, and values still reach the record through bySaved. The result is 0 when
    // no key could be had.
    if (saved >= 1 && saved <= QEL_TABLE_MAX_KEY && !Qel_TableFind(table, saved))
        return Qel_TableSet(table, saved, value) == 1 ? saved : 0;
    return Qel_TableAdd(table, value);
}

// With own set, an id resolves only among the records made by this load.
template <class T>
T* Resolve(const Load& l, const Made<T>& made, QelTable* table, uint32_t id) {
    if (l.own) return made.Find(id);
    return reinterpret_cast<T*>(Qel_TableGet(table, id));
}

void SetCell(ScriptValue* target, uint8_t tag, uint64_t bits) {
    // The target's old content is released first, so loading over a live cell drops the reference
    // it held.
    SV_Release(target);
    target->tag = tag;
    target->bits = bits;
}

void SharePointer(ScriptValue* target, uint8_t tag, void* rec) {
    SV_Release(target);
    target->tag = tag;
    // The caller has already counted the reference being stored.
    target->ptr = rec;
}

bool LoadValue(Load& l, ScriptValue* target) {
    SE_Context* ctx = l.ctx;
    uint8_t tag;
    if (!l.in.Read(&tag, 1)) return false;
    uint32_t word = 0;
    switch (tag) {
        case VARTYPE_UNDEFINED: SV_Release(target); return true;
        case VARTYPE_NULL: SetCell(target, VARTYPE_NULL, 0); return true;
        case 6:
        // Tags 6 and 12 are written as the tag alone and carry nothing; the target keeps its
        // value.
        case 12: return true;  // the target stays as it was
        case VARTYPE_INTEGER:
        case VARTYPE_STRING:
        case VARTYPE_ARRAY:
        case VARTYPE_TABLE:
        case VARTYPE_TASK:
        case VARTYPE_OBJECT:
        case VARTYPE_DSTRING:
        case VARTYPE_FLOAT:
        case VARTYPE_USER:
        case VARTYPE_ADDRESS:
        case VARTYPE_QUAD:
        case kUnresolvedDString:
        case kUnresolvedArray:
        case kUnresolvedTable:
        case kUnresolvedTask:
        case kUnresolvedObject: break;
        default:
            // No save holds such a tag: the stream is out of step.
            Qel_ErrPrintf("SB_LoadGame: unknown value type %d\n", tag);
            return false;
    }
    if (!l.in.U32(word)) return false;
    // The signed reading of the word serves integers, floats, quads and object ids.
    auto sword = static_cast<int32_t>(word);
    switch (tag) {
        case VARTYPE_INTEGER: SV_AssignInt(target, sword); return true;
        case VARTYPE_STRING: SV_AssignStaticString(target, word); return true;
        case VARTYPE_ADDRESS: SV_AssignAddress(target, word); return true;
        // Fixed point back to double: 98304 gives 1.5.
        case VARTYPE_FLOAT: SV_AssignFloat(target, sword / 65536.0); return true;
        // A QUAD is rebuilt from the signed low word, so a saved 0xFFFFFFFF gives -1.
        case VARTYPE_QUAD: SV_AssignQuad(target, sword); return true;
        case VARTYPE_USER: return true;  // the target stays as it was
        case VARTYPE_ARRAY:
            // Array id 0 is the null array.
            if (word == 0) {
                SV_AssignArray(target, nullptr);
            } else if (SAR* a = Resolve(l, l.arrays, ctx->arrayTable, word)) {
                a->refCount++;
                SharePointer(target, VARTYPE_ARRAY, a);
            } else {
                // An id that names no record is kept under an unresolved tag, so a later save
                // writes it back as it was.
                SetCell(target, kUnresolvedArray, word);
            }
            return true;
        case VARTYPE_TABLE:
            if (word == 0) {
                SharePointer(target, VARTYPE_TABLE, nullptr);
            } else if (SV_TableRec* t = Resolve(l, l.tables, ctx->tableTable, word)) {
                t->refCount++;
                SharePointer(target, VARTYPE_TABLE, t);
            } else {
                SetCell(target, kUnresolvedTable, word);
            }
            return true;
        case VARTYPE_DSTRING:
            if (word == 0) {
                SharePointer(target, VARTYPE_DSTRING, nullptr);
            } else if (SV_DString* s = Resolve(l, l.strings, ctx->stringTable, word)) {
                s->refCount++;
                SharePointer(target, VARTYPE_DSTRING, s);
            } else {
                SetCell(target, kUnresolvedDString, word);
            }
            return true;
        case VARTYPE_TASK:
            // Tasks are looked up in the context, not in the load's maps. Tasks are read last, so
            // a TASK value read before its task's record exists stays unresolved.
            if (word == 0) {
                SharePointer(target, VARTYPE_TASK, nullptr);
            } else if (SE_Task* t = SE_FindTask(ctx, word)) {
                // Counted, so the task record outlives its end while the value lives.
                t->refCount++;
                SharePointer(target, VARTYPE_TASK, t);
            } else {
                SetCell(target, kUnresolvedTask, word);
            }
            return true;
        case VARTYPE_OBJECT:
            // Object id -1 is the null object; any other id is looked up with SB_FindObject.
            if (sword == -1) {
                SharePointer(target, VARTYPE_OBJECT, nullptr);
            } else if (StoryInstance* o = SB_FindObject(ctx, sword)) {
                // Instances get their class later in the load: shared directly.
                o->refCount++;
                SharePointer(target, VARTYPE_OBJECT, o);
            } else {
                SetCell(target, kUnresolvedObject, word);
            }
            return true;
        default:
            SetCell(target, tag, word);  // an unresolved cell, kept as it was saved
            return true;
    }
}

// Reads a value that has no place to go.
bool SkipValue(Load& l) {
    // The value is read into a scratch cell that is then released, so any reference it took is
    // given back.
    ScriptValue cell{};
    bool ok = LoadValue(l, &cell);
    SV_Release(&cell);
    return ok;
}

bool WrongCookie(const char* name) {
    Qel_ErrPrintf("SB_LoadGame: Wrong %s cookie\n", name);
    return false;
}

bool Bad(const char* what, int32_t n) {
    Qel_ErrPrintf("SB_LoadGame: %s %d\n", what, n);
    return false;
}

bool ReadStrings(Load& l, uint32_t nextKey) {
    SE_Context* ctx = l.ctx;
    if (!l.in.Cookie(kStrings)) return WrongCookie("STRG");
    uint32_t count;
    if (!l.in.U32(count)) return false;
    std::vector<char> text;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t id, length;
        if (!l.in.U32(id) || !l.in.U32(length)) return false;
        // A length over kMaxText is rejected before anything is allocated for it.
        if (length > kMaxText) return Bad("string too long, id", static_cast<int32_t>(id));
        // Saved ids must be unique within the section.
        if (l.strings.Find(id)) return Bad("second string with id", static_cast<int32_t>(id));
        // Read in pieces: a damaged length ends the stream before it costs memory.
        text.clear();
        // Reads length + 1 bytes, the text and its saved zero, in pieces of at most 64 KiB. A
        // false length then fails at the end of the file, having allocated at most what the file
        // held plus one piece.
        for (size_t left = size_t{length} + 1; left;) {
            size_t piece = std::min<size_t>(left, 1u << 16);
            size_t at = text.size();
            text.resize(at + piece);
            if (!l.in.Read(text.data() + at, piece)) return false;
            left -= piece;
        }
        SV_DString* s = SV_AllocDString(length);
        if (!s) return Bad("no memory for string", static_cast<int32_t>(id));
        // Only the length bytes are copied; the saved zero is not.
        std::memcpy(s->text, text.data(), length);
        // Records an embedded zero byte, which would make the C-string view shorter than length.
        s->holdsZero = std::memchr(s->text, 0, length) != nullptr;
        s->refCount = 1;  // the load's own hold, dropped when it ends
        // The record is listed before the key check below, so Abandon frees it even when no key
        // could be had.
        s->id = Enter(ctx->stringTable, id, s);
        l.strings.list.push_back(s);
        l.strings.keys.push_back(s->id);
        l.strings.bySaved[id] = s;
        if (!s->id) return Bad("no key for string", static_cast<int32_t>(id));
    }
    // The saved next key replaces whatever the entries above left the table's next key at.
    Qel_TableSetNextKey(ctx->stringTable, nextKey);
    return true;
}

bool ReadArrayHeads(Load& l, uint32_t nextKey) {
    SE_Context* ctx = l.ctx;
    if (!l.in.Cookie(kArrays)) return WrongCookie("ARRA");
    uint32_t count;
    if (!l.in.U32(count)) return false;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t id;
        int32_t size, max;
        if (!l.in.U32(id) || !l.in.I32(size) || !l.in.I32(max)) return false;
        if (l.arrays.Find(id)) return Bad("second array with id", static_cast<int32_t>(id));
        // Sizes are allowed from -kMaxElements to kMaxElements.
        if (size < -kMaxElements || size > kMaxElements) return Bad("array size out of range", size);
        // A negative size is an array not yet materialised: -5 means five elements, a capacity of
        // 5, and no storage now.
        if (size < 0) {
            max = -size;  // not materialised: the capacity is the element count
        } else if (max < size) {
            // A capacity below the size is raised to the size: size 10 with capacity 4 becomes
            // capacity 10.
            Qel_ErrPrintf("SB_LoadGame: SAR_MaxSize (%d) < SAR_Size (%d) - correcting\n", max, size);
            max = size;
        }
        if (max > kMaxElements) return Bad("array capacity out of range", max);
        // Storage is taken before the elements are read: a few header bytes
        // must not claim gigabytes (and as long to free again).
        if (size >= 0 && (l.arrayCells += max) > kMaxLoadCells) return Bad("array storage out of range", max);
        auto* a = SB_AllocRecord<SAR>(ctx, SE_MEMCAT_ARRAY);
        if (!a) return Bad("no memory for array", static_cast<int32_t>(id));
        a->SAR_Size = size;
        a->SAR_MaxSize = max;
        a->refCount = 1;  // the load's own hold
        // A not-materialised array gets its storage when it is first touched.
        if (size >= 0 && max > 0) {
            // Storage is taken for the whole capacity and zero-filled, so the cells between size
            // and capacity are undefined.
            a->elements = static_cast<ScriptValue*>(
                SB_Alloc(ctx, SE_MEMCAT_ARRAY_VALUES, SE_MEM_ZERO, size_t(max) * SE_SIZE_VALUE));
            if (!a->elements) {
                // The record is freed here because it is not yet listed for Abandon.
                SB_FreeRecord(ctx, SE_MEMCAT_ARRAY, a);
                return Bad("no memory for array elements", static_cast<int32_t>(id));
            }
        }
        // As with strings, the record is listed before the key check, so Abandon frees it on
        // failure.
        a->id = Enter(ctx->arrayTable, id, a);
        l.arrays.list.push_back(a);
        l.arrays.keys.push_back(a->id);
        l.arrays.bySaved[id] = a;
        if (!a->id) return Bad("no key for array", static_cast<int32_t>(id));
    }
    Qel_TableSetNextKey(ctx->arrayTable, nextKey);
    return true;
}

bool ReadTableHeads(Load& l, uint32_t nextKey) {
    SE_Context* ctx = l.ctx;
    if (!l.in.Cookie(kTables)) return WrongCookie("TABL");
    uint32_t count;
    if (!l.in.U32(count)) return false;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t id;
        if (!l.in.U32(id)) return false;
        if (l.tables.Find(id)) return Bad("second table with id", static_cast<int32_t>(id));
        auto* t = SB_AllocRecord<SV_TableRec>(ctx, SE_MEMCAT_TABLE);
        if (!t) return Bad("no memory for table", static_cast<int32_t>(id));
        // A table starts with four buckets and no entries; its entries come from the content
        // section.
        t->bucketCount = 4;
        t->refCount = 1;  // the load's own hold
        t->id = Enter(ctx->tableTable, id, t);
        l.tables.list.push_back(t);
        l.tables.keys.push_back(t->id);
        l.tables.bySaved[id] = t;
        if (!t->id) return Bad("no key for table", static_cast<int32_t>(id));
    }
    Qel_TableSetNextKey(ctx->tableTable, nextKey);
    return true;
}

bool ReadInstanceHeads(Load& l, uint32_t nextKey) {
    SE_Context* ctx = l.ctx;
    if (!l.in.Cookie(kInstances)) return WrongCookie("INST");
    uint32_t count;
    if (!l.in.U32(count)) return false;
    for (uint32_t k = 0; k < count; ++k) {
        int32_t id;
        if (!l.in.I32(id)) return false;
        // Instances have ids -2 and below (key -id-1 from 1 on).
        uint32_t key = id < -1 ? static_cast<uint32_t>(-(static_cast<int64_t>(id) + 1)) : 0;
        // The key is -id-1, computed in 64 bits so that INT32_MIN cannot overflow: -2 gives key 1
        // and -5 gives key 4. Ids of -1 and above, and keys past the table's maximum, are
        // rejected.
        if (key == 0 || key > QEL_TABLE_MAX_KEY) return Bad("invalid instance id", id);
        // Unlike other records, an instance whose key is taken fails the load instead of getting a
        // fresh key, because OBJECT values reach instances through SB_FindObject by id.
        if (Qel_TableFind(ctx->instanceTable, key)) return Bad("second instance with id", id);
        auto* inst = SB_AllocRecord<StoryInstance>(ctx, SE_MEMCAT_INSTANCES);
        if (!inst) return Bad("no memory for instance", id);
        inst->id = id;
        inst->refCount = 1;  // the load's own hold: it has no class yet
        l.instances.push_back(inst);
        // No cells until the class is known.
        l.instanceVariables.push_back(0);
        // The instance is listed before the table entry is set, so Abandon frees it even if
        // setting fails.
        if (Qel_TableSet(ctx->instanceTable, key, reinterpret_cast<uintptr_t>(inst)) != 1)
            return Bad("no key for instance", id);
    }
    Qel_TableSetNextKey(ctx->instanceTable, nextKey);
    return true;
}

bool ReadArrayContents(Load& l) {
    if (!l.in.Cookie(kArrays)) return WrongCookie("ARRA");
    uint32_t count;
    if (!l.in.U32(count)) return false;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t id;
        if (!l.in.U32(id)) return false;
        // Contents are paired with heads by saved id.
        SAR* a = l.arrays.Find(id);
        if (!a) {
            // Its cells cannot be told from what follows: the rest is out of step.
            Qel_ErrPrintf("SB_LoadGame() Unable to find array id=%d\n", static_cast<int>(id));
            return false;
        }
        // Exactly SAR_Size cells are read into the storage; a negative size reads none.
        for (int32_t i = 0; i < a->SAR_Size; ++i)
            if (!LoadValue(l, &a->elements[i])) return false;
    }
    return true;
}

bool ReadTableContents(Load& l) {
    if (!l.in.Cookie(kTables)) return WrongCookie("TABL");
    uint32_t count;
    if (!l.in.U32(count)) return false;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t id, nextKey, entries;
        if (!l.in.U32(id) || !l.in.U32(nextKey) || !l.in.U32(entries)) return false;
        SV_TableRec* t = l.tables.Find(id);
        if (!t) {
            Qel_ErrPrintf("SB_LoadGame() Unable to find array id=%d\n", static_cast<int>(id));
            return false;
        }
        // The table's own next key for new entries.
        t->nextKey = nextKey;
        ScriptValue table{};
        table.tag = VARTYPE_TABLE;
        table.table = t;  // borrowed: no reference is taken or dropped
        for (uint32_t e = 0; e < entries; ++e) {
            ScriptValue key{}, data{};
            // Both cells are read before the entry is made, so the stream stays in step even when
            // adding fails.
            bool ok = LoadValue(l, &key) && LoadValue(l, &data);
            if (ok) {
                // The data is moved in rather than copied: instances read so far
                // have no class yet, and a copy of such an OBJECT would be null.
                ScriptValue none{};
                // If the add fails or the key is not found again, the data goes with the release
                // below.
                if (SV_TableAdd(&table, &key, &none))
                    if (ScriptValue* slot = SV_TableFind(&table, &key)) SV_Move(&data, slot);
            }
            SV_Release(&key);
            SV_Release(&data);
            if (!ok) return false;
        }
    }
    return true;
}

// Sets an object's or instance's variables to the story's initial values,
// along its class's super chain.
void InitVariables(ScriptValue* vars, uint32_t count, const StoryObject* cls) {
    SB_InitObjectVariables(vars, count, cls);
}

bool ReadVariables(Load& l, ScriptValue* vars, uint32_t count, uint32_t saved) {
    for (uint32_t i = 0; i < saved; ++i) {
        // Values beyond the class's count (it lost variables since) are dropped.
        if (!(i < count ? LoadValue(l, &vars[i]) : SkipValue(l))) return false;
    }
    return true;
}

bool ReadObjects(Load& l) {
    SE_Context* ctx = l.ctx;
    if (!l.in.Cookie(kObjects)) return WrongCookie("OBJE");
    uint32_t count;
    if (!l.in.U32(count)) return false;
    // A different count is only logged; objects are matched by id below.
    if (count != ctx->objectCount)
        Qel_ErrPrintf(
            "SB_LoadGame: Num static objects in savegame (%d) different from num objects in current story (%d)\n",
            static_cast<int>(count), static_cast<int>(ctx->objectCount));
    uint32_t from = 0;
    for (uint32_t k = 0; k < count; ++k) {
        int32_t id;
        uint32_t saved;
        if (!l.in.I32(id) || !l.in.U32(saved)) return false;
        // Matching goes in story order. Current objects whose id the save lacks are passed over as
        // new: with current ids 1, 2, 3, 4 and saved ids 1, 3, object 2 is passed over and object
        // 4 keeps its values. A saved id out of order, or missing from the story, fails the load.
        while (from < ctx->objectCount && ctx->objects[from].id != id) {
            Qel_DPrintf(0, "skipping object %d in current story, must be new!\n", ctx->objects[from].id);
            ++from;
        }
        if (from >= ctx->objectCount) {
            Qel_ErrPrintf("SB_LoadGame: Couldn't find savegame static object %d in current story static objects!\n",
                          id);
            return false;
        }
        StoryObject& obj = ctx->objects[from++];
        // An object without variable storage takes none of its saved values; they are all read and
        // dropped.
        if (!ReadVariables(l, obj.variables, obj.variables ? obj.variableCount : 0, saved)) return false;
    }
    return true;
}

bool ReadInstanceContents(Load& l) {
    SE_Context* ctx = l.ctx;
    if (!l.in.Cookie(kInstances)) return WrongCookie("INST");
    uint32_t count;
    if (!l.in.U32(count)) return false;
    for (uint32_t k = 0; k < count; ++k) {
        int32_t id, classId;
        uint32_t saved;
        if (!l.in.I32(id) || !l.in.I32(classId) || !l.in.U32(saved)) return false;
        // The instance is found among this load's heads by a linear search, so n instances cost
        // about n²/2 comparisons.
        auto at =
            std::find_if(l.instances.begin(), l.instances.end(), [&](const StoryInstance* i) { return i->id == id; });
        // An instance id missing from the head section, or given contents twice (it already has a
        // class), fails the load.
        if (at == l.instances.end() || (*at)->classObject) return Bad("instance without its record", id);
        StoryInstance* inst = *at;
        // Classes are story objects; an instance made from a class the story
        // no longer has cannot be rebuilt.
        StoryInstance* found = classId > 0 ? SB_FindObject(ctx, classId) : nullptr;
        // The class id must be positive and name a story object; 0 or a negative id gives no class
        // and fails the load.
        if (!found) {
            Qel_ErrPrintf("SB_LoadGame: Can't find class %d of instance %d\n", classId, id);
            return false;
        }
        auto* cls = static_cast<StoryObject*>(found);
        uint32_t vars = cls->variableCount;
        // A class without variables gives the instance no storage.
        if (vars) {
            inst->variables = static_cast<ScriptValue*>(
                SB_Alloc(ctx, SE_MEMCAT_INSTANCES, SE_MEM_ZERO, size_t{vars} * SE_SIZE_VALUE));
            if (!inst->variables) return Bad("no memory for the variables of instance", id);
            // Remembered so that Abandon frees the cells with the same size, even after the class
            // changes.
            l.instanceVariables[static_cast<size_t>(at - l.instances.begin())] = vars;
        }
        inst->classObject = cls;
        // Initial values go in first and saved values over them, so variables the class gained
        // since the save keep their initial values.
        InitVariables(inst->variables, vars, cls);
        if (!ReadVariables(l, inst->variables, vars, saved)) return false;
    }
    // Every instance head must have received contents.
    for (const StoryInstance* inst : l.instances)
        if (!inst->classObject) return Bad("no variables saved for instance", inst->id);
    return true;
}

// A code position of the saved compile moved to the loaded one; false when
// its pair leads to 0. *fallback: where a failed task is left.
bool Shift(const Load& l, uint32_t pos, uint32_t* out, uint32_t* fallback) {
    *out = pos;
    *fallback = pos;
    // With no patch or no pairs, a position stays as it is.
    const StoryPatch* p = l.patch;
    if (!p || !p->pairs) return true;
    const StoryPatchPair* begin = p->pairs;
    const StoryPatchPair* end = begin + p->pairCount;
    // Pairs are sorted by oldPosition, and the last pair at or below pos applies. With pairs
    // (100→120), (200→0), (300→350): pos 150 becomes 170, pos 250 meets a removed range and fails,
    // and pos 310 becomes 360.
    const StoryPatchPair* at =
        std::upper_bound(begin, end, pos, [](uint32_t v, const StoryPatchPair& q) { return v < q.oldPosition; });
    // A position before the first pair is unchanged.
    if (at == p->pairs) return true;
    const StoryPatchPair* pair = at - 1;
    // The fallback moves the failing pair's old position by the previous pair's shift: for pos 250
    // it is 200 - 100 + 120 = 220. Without a previous pair it is the pair's old position.
    const StoryPatchPair* before = pair == p->pairs ? nullptr : pair - 1;
    *fallback = before ? pair->oldPosition - before->oldPosition + before->newPosition : pair->oldPosition;
    // A new position of 0 marks code that no longer exists.
    if (pair->newPosition == 0) return false;
    *out = pos - pair->oldPosition + pair->newPosition;
    return true;
}

bool OpcodeAt(const SE_Context* ctx, uint32_t pos, uint32_t back, uint16_t op) {
    // Checks the code word `back` words before pos; the first test keeps pos - back from wrapping
    // below 0.
    return pos >= back && pos - back < ctx->codeWords && ctx->code[pos - back] == op;
}

void Failed(Load& l, uint32_t pos) {
    l.patchFailed = true;
    if (pos < l.firstFailure) l.firstFailure = pos;
}

void RelinkTask(Load& l, SE_Task* task) {
    SE_Context* ctx = l.ctx;
    char where[50];
    uint32_t to, fallback;
    // A task's position must come right after a linked system call, which is the word three back.
    // Otherwise the task is set to the fallback, and the load fails at the end of ReadTasks.
    if (Shift(l, task->position, &to, &fallback) && to != 0 && OpcodeAt(ctx, to, 3, SE_OP_SYSL)) {
        task->position = to;
        Qel_DPrintf(4, "Patched Task %d PC %08x - %s\n", static_cast<int>(task->id), to - 3,
                    SE_GetDebugAddress(ctx, where, sizeof where, to - 3, task->object));
    } else {
        task->position = fallback;
        Failed(l, fallback);
    }
    // Each nonzero ADDRESS cell on the stack is a return address and must follow a method or call
    // instruction, three or five words back.
    for (ScriptValue* v = task->stackEnd - 1; v >= task->stackEnd + task->sp; --v) {
        if (v->tag != VARTYPE_ADDRESS || v->u == 0) continue;
        if (Shift(l, v->u, &to, &fallback) &&
            (OpcodeAt(ctx, to, 3, SE_OP_METHODL) || OpcodeAt(ctx, to, 5, SE_OP_CALLATL) ||
             OpcodeAt(ctx, to, 5, SE_OP_METHODATL))) {
            // Only the bits change; the cell keeps its ADDRESS tag.
            v->bits = to;
            Qel_DPrintf(4, "SB_LoadGame()   Task %d Function return address %08x - %s\n", static_cast<int>(task->id),
                        to, SE_GetDebugAddress(ctx, where, sizeof where, to, nullptr));
        } else {
            Failed(l, fallback);
        }
    }
    // The stack grows only while every position so far could be moved; a failed load is undone at
    // the end of ReadTasks anyway.
    if (!l.patchFailed) {
        uint32_t need = SE_TaskStackNeed(task);
        if (need > task->stackSize) {
            Qel_DPrintf(0, "SB_LoadGame() Task %d [%06x]: stack size %d too small, increasing!\n",
                        static_cast<int>(task->id), task->position, static_cast<int>(task->stackSize));
            SE_GrowTaskStack(ctx, task, need);
        }
    }
}

bool ReadTasks(Load& l, uint32_t nextKey) {
    SE_Context* ctx = l.ctx;
    if (!l.in.Cookie(kTasks)) return WrongCookie("TASK");
    uint32_t count;
    if (!l.in.U32(count)) return false;
    for (uint32_t k = 0; k < count; ++k) {
        if (!l.in.Cookie(kTask)) {
            // Only a wrong marker is reported here; a short read is reported once by LoadSection.
            if (l.in.ok) Qel_ErrPrintf("SB_LoadGame: Wrong task cookie\n");
            return false;
        }
        uint32_t w[kTaskWords];
        for (uint32_t& word : w)
            if (!l.in.U32(word)) return false;
        // The state is truncated to 16 bits.
        auto sp = static_cast<int32_t>(w[6]);
        auto state = static_cast<int16_t>(w[11]);
        // depth is -sp, so an sp of 0 gives depth 0; a positive sp is made over the limit so that
        // the check below rejects it.
        uint32_t depth = sp <= 0 ? static_cast<uint32_t>(-static_cast<int64_t>(sp)) : kMaxStackSlots + 1;
        if (depth > kMaxStackSlots || w[7] > kMaxStackSlots)
            return Bad("stack out of range in task", static_cast<int32_t>(w[0]));

        // A task in any other state gets no record, but its stack cells are read and dropped so
        // the stream stays in step.
        if (state != SE_TASK_READY && state != SE_TASK_WAITING) {
            Qel_ErrPrintf("SB_LoadGame: task in unknown state %d, ignoring!\n", state);
            for (uint32_t i = 0; i < depth; ++i)
                if (!SkipValue(l)) return false;
            continue;
        }
        // Task ids are kept exactly; 0, a key past the maximum, or an id already present fails the
        // load.
        if (w[0] == 0 || w[0] > QEL_TABLE_MAX_KEY || SE_FindTask(ctx, w[0]))
            return Bad("invalid task id", static_cast<int32_t>(w[0]));
        // Rounded up to a multiple of 32: a saved size up to 32 gives 32, 33 gives 64, and 100
        // gives 128.
        uint32_t size = w[7] <= kStackStep ? kStackStep : (w[7] + kStackStep - 1) / kStackStep * kStackStep;
        // The depth must fit in the rounded size.
        if (depth > size) return Bad("stack deeper than its size in task", static_cast<int32_t>(w[0]));

        auto* task = SB_AllocRecord<SE_Task>(ctx, SE_MEMCAT_TASKS);
        if (!task) {
            Qel_ErrPrintf("SB_LoadGame: Cant alloc task struct\n");
            return false;
        }
        auto* stack =
            static_cast<ScriptValue*>(SB_Alloc(ctx, SE_MEMCAT_TASK_STACKS, SE_MEM_ZERO, size_t{size} * SE_SIZE_VALUE));
        if (!stack) {
            SB_FreeRecord(ctx, SE_MEMCAT_TASKS, task);
            return Bad("no memory for the stack of task", static_cast<int32_t>(w[0]));
        }
        task->id = w[0];
        task->position = w[1];
        task->callerModule = static_cast<int32_t>(w[2]);
        task->callerNumber = w[3];
        task->returnKind = static_cast<int16_t>(w[10]);
        task->state = state;
        task->stackSize = size;
        task->stackEnd = stack + size;
        task->sp = 0;
        auto objectId = static_cast<int32_t>(w[5]);
        // -1 means no object. An id that is gone from the story is logged and left null, but the
        // task is kept.
        if (objectId != -1) {
            task->object = SB_FindObject(ctx, objectId);
            if (!task->object) Qel_ErrPrintf("SB_LoadGame: Can't find Object %d\n", objectId);
        }
        // Unread cells stay undefined, so a failure releases exactly what was read.
        task->sp = sp;
        // Listed before its stack is read, so Abandon frees it together with the cells read so
        // far.
        l.tasks.push_back(task);
        // Fills from stackEnd+sp up to stackEnd-1, in the order they were written.
        for (uint32_t i = 0; i < depth; ++i)
            if (!LoadValue(l, task->stackEnd + sp + static_cast<int32_t>(i))) return false;
        if (l.relink) RelinkTask(l, task);  // may grow (and so move) the stack
        if (state == SE_TASK_WAITING && depth > 0) {
            // The pending engine call: its count on top, its arguments below;
            // the answer that wakes the task replaces them.
            const ScriptValue* top = task->stackEnd + sp;
            // The top cell must be an integer count below the depth; otherwise no pending
            // arguments are recorded. With depth 4 and a top of 2, the arguments are the two cells
            // after the count.
            if (top->tag == VARTYPE_INTEGER && top->i >= 0 && static_cast<uint32_t>(top->i) < depth) {
                task->pendingArgc = static_cast<uint16_t>(top->i);
                task->pendingArgs = task->stackEnd + sp + 1;
            }
        }
        // Linked into the ready or waiting list before the table entry is set; FreeLoadedTask
        // removes it from the list if the load fails.
        SE_ListAddTail(state == SE_TASK_READY ? &ctx->ready : &ctx->waiting, &task->link);
        if (Qel_TableSet(ctx->taskTable, task->id, reinterpret_cast<uintptr_t>(task)) != 1)
            return Bad("no key for task", static_cast<int32_t>(task->id));
    }
    Qel_TableSetNextKey(ctx->taskTable, nextKey);
    // A failed move fails the whole load, but only after every task has been read, so the lowest
    // failing position is logged once.
    if (l.patchFailed) {
        Qel_DPrintf(4, "SB_LoadGame() first code position that could not be moved: %06x\n", l.firstFailure);
        Qel_ErrPrintf("Error patching loaded save game!\n");
        return false;
    }
    return true;
}

// Ends the load's own hold on its records; those that no value refers to go.
// Records are only touched before their hold ends: after it, freeing one
// may free others through the values it holds.
void Release(Load& l) {
    for (SV_DString* s : l.strings.list) {
        // A count that reaches 0 means no value refers to the record.
        if (--s->refCount != 0) continue;
        Qel_DPrintf(0, "SB_LoadGame() Removing string with RefCount %d <%s>\n", s->refCount, s->text);
        SV_DStringFree(s);
    }
    for (SAR* a : l.arrays.list) {
        if (--a->refCount != 0) continue;
        Qel_DPrintf(0, "SB_LoadGame() Removing array with RefCount %d size %d\n", a->refCount, a->SAR_Size);
        ScriptValue cell{};
        cell.tag = VARTYPE_ARRAY;
        cell.array = a;
        SV_ArrayFree(&cell);
    }
    for (SV_TableRec* t : l.tables.list) {
        if (--t->refCount != 0) continue;
        Qel_DPrintf(0, "SB_LoadGame() Removing table with RefCount %d\n", t->refCount);
        SV_TableFree(t);
    }
    // An instance stays in the instance table without references.
    for (StoryInstance* inst : l.instances) inst->refCount--;
}

// Moves the cells of a run into `keep` (released later) and empties them.
// Only cells that hold something are kept: a count read from the file sizes
// the run, but only the values the load read fill it, so `keep` never grows
// by more than the file holds.
void Take(ScriptValue* cells, size_t n, std::vector<ScriptValue>& keep) {
    for (size_t i = 0; i < n; ++i) {
        if (cells[i].tag == VARTYPE_UNDEFINED) continue;
        keep.push_back(cells[i]);
        // The cell is emptied to undefined, so a later free of the run releases nothing a second
        // time.
        cells[i] = ScriptValue{};
    }
}

void FreeLoadedTask(SE_Context* ctx, SE_Task* task, std::vector<ScriptValue>& keep) {
    SE_ListRemove(&task->link);
    // The entry is removed only if it still points to this task; a failed Qel_TableSet can leave
    // another record under that id.
    if (task->id && Qel_TableGet(ctx->taskTable, task->id) == reinterpret_cast<uintptr_t>(task))
        Qel_TableRemove(ctx->taskTable, task->id);
    if (task->stackEnd) {
        // The -sp cells in use, from the top of the stack.
        Take(task->stackEnd + task->sp, static_cast<size_t>(-task->sp), keep);
        // The storage begins stackSize cells before the stack's end.
        SB_Free(ctx, SE_MEMCAT_TASK_STACKS, task->stackEnd - task->stackSize, size_t{task->stackSize} * SE_SIZE_VALUE);
    }
    task->stackEnd = nullptr;
    task->stackSize = 0;
    task->sp = 0;
    task->id = 0;
    task->object = nullptr;
    // A TASK value still counted on it frees the record with its last release.
    if (task->refCount == 0) SB_FreeRecord(ctx, SE_MEMCAT_TASKS, task);
}

// Undoes a failed load: every record it made goes, and the story's objects
// get their initial values back. The contents of all records are taken out
// first and released after; the load's own hold keeps every record alive
// until then, so records that refer to each other, or to themselves, are
// freed exactly once.
void Abandon(Load& l) {
    SE_Context* ctx = l.ctx;
    std::vector<ScriptValue> keep;
    for (SE_Task* task : l.tasks) FreeLoadedTask(ctx, task, keep);
    for (size_t i = 0; i < l.instances.size(); ++i) {
        StoryInstance* inst = l.instances[i];
        auto key = static_cast<uint32_t>(-(static_cast<int64_t>(inst->id) + 1));
        // The same key rule as in ReadInstanceHeads.
        if (Qel_TableGet(ctx->instanceTable, key) == reinterpret_cast<uintptr_t>(inst))
            Qel_TableRemove(ctx->instanceTable, key);
        if (inst->variables) {
            Take(inst->variables, l.instanceVariables[i], keep);
            // Freed with the count recorded when the cells were taken, not with the class's
            // current count.
            SB_Free(ctx, SE_MEMCAT_INSTANCES, inst->variables, size_t{l.instanceVariables[i]} * SE_SIZE_VALUE);
            inst->variables = nullptr;
        }
        // Deleted: the last OBJECT value to let go frees it.
        inst->classObject = nullptr;
        inst->id = -1;
    }
    // Every story object is reset, including any the load never reached, and its old values are
    // released with the rest.
    for (uint32_t i = 0; i < ctx->objectCount; ++i) {
        StoryObject& obj = ctx->objects[i];
        if (!obj.variables) continue;
        Take(obj.variables, obj.variableCount, keep);
        InitVariables(obj.variables, obj.variableCount, &obj);
    }
    for (SAR* a : l.arrays.list) {
        if (a->elements) {
            // Only the cells up to the size hold values, but the storage is freed for the whole
            // capacity.
            if (a->SAR_Size > 0) Take(a->elements, static_cast<size_t>(a->SAR_Size), keep);
            SB_Free(ctx, SE_MEMCAT_ARRAY_VALUES, a->elements, size_t(a->SAR_MaxSize) * SE_SIZE_VALUE);
        }
        a->elements = nullptr;
        a->SAR_Size = a->SAR_MaxSize = 0;
    }
    // Entries are handed over in pairs, key then data, and moved into keep.
    for (SV_TableRec* t : l.tables.list)
        SV_TableEmpty(
            t, [](ScriptValue* cells, void* arg) { Take(cells, 2, *static_cast<std::vector<ScriptValue>*>(arg)); },
            &keep);
    // Released only now: releasing a value can drop another of the load's records to its own hold,
    // which keeps that record alive until the loops below.
    for (ScriptValue& v : keep) SV_Release(&v);
    // Only the load's own hold is left on each record now.
    for (SV_DString* s : l.strings.list)
        if (--s->refCount == 0) SV_DStringFree(s);
    for (SAR* a : l.arrays.list) {
        if (--a->refCount != 0) continue;
        ScriptValue cell{};
        cell.tag = VARTYPE_ARRAY;
        cell.array = a;
        SV_ArrayFree(&cell);
    }
    for (SV_TableRec* t : l.tables.list)
        if (--t->refCount == 0) SV_TableFree(t);
    // An instance is freed here only if no OBJECT value still counts on it.
    for (StoryInstance* inst : l.instances)
        if (--inst->refCount == 0) SB_FreeRecord(ctx, SE_MEMCAT_INSTANCES, inst);
}

int LoadSection(Load& l) {
    SE_Context* ctx = l.ctx;
    uint32_t header[kHeaderWords];
    for (uint32_t& w : header)
        if (!l.in.U32(w)) return 0;
    if (header[0] != SB_SAVEGAME_VERSION) {
        Qel_BannerPrintf("SB_LoadGame(): unknown savegame version %d\n", static_cast<int>(header[0]));
        return 0;
    }
    if (header[2] > kMaxNameLength) {
        Qel_ErrPrintf("SB_LoadGame: story name of %u bytes\n", header[2]);
        return 0;
    }
    // The name is read with its saved zero and then cut at its first zero byte.
    std::string name(size_t{header[2]} + 1, '\0');
    if (!l.in.Read(name.data(), name.size())) return 0;
    name.resize(std::strlen(name.c_str()));
    // The story is loaded before any record is made, since values and objects resolve against it;
    // if it fails, nothing of the save has been made.
    if (!SB_LoadLocation(ctx, s_storyOverride.empty() ? name.c_str() : s_storyOverride.c_str())) return 0;

    uint32_t saved = header[5];
    // Matching compile times clear the flag. Otherwise the patch record is looked up by the saved
    // compile time, with 0 looked up as key 1.
    if (saved == ctx->compileTime) {
        ctx->flags &= ~SE_FLAG_OTHER_COMPILE;
    } else {
        Qel_ErrPrintf("Compile Time of save game %d different from story file compile time %d!\n",
                      static_cast<int>(saved), static_cast<int>(ctx->compileTime));
        ctx->flags |= SE_FLAG_OTHER_COMPILE;
        l.patch = reinterpret_cast<const StoryPatch*>(Qel_TableGet(ctx->patchTable, saved ? saved : 1));
        if (!l.patch) {
            Qel_ErrPrintf("Unknown compile time - no entry in patch table\n");
            return 0;
        }
        l.relink = true;
    }

    // The order must match Save: every head before any contents, and tasks last.
    bool ok = ReadStrings(l, header[10]) && ReadArrayHeads(l, header[7]) && ReadTableHeads(l, header[8]) &&
              ReadInstanceHeads(l, header[6]) && ReadArrayContents(l) && ReadTableContents(l) && ReadObjects(l) &&
              ReadInstanceContents(l) && ReadTasks(l, header[9]);
    if (!ok) {
        // A short read is reported here, once.
        if (!l.in.ok) Qel_ErrPrintf("SB_LoadGame: save game section ends early\n");
        Abandon(l);
        return 0;
    }
    Release(l);
    return 1;
}

}  // namespace

int SB_SaveGame(QelFile* file) {
    SE_Context* ctx = g_SEContext;
    if (!ctx || !file) return 0;
    Out o;
    // Whatever Save gathered is written even if it returned false.
    bool ok = Save(ctx, o);
    // A failed enumeration still leaves what was written before it.
    if (!Flush(o, file)) {
        Qel_ErrPrintf("SB_SaveGame() Error writing the save game\n");
        return 0;
    }
    return ok ? 1 : 0;
}

int SB_LoadGame(QelFile* file) {
    SE_Context* ctx = g_SEContext;
    if (!ctx || !file) return 0;
    Load l;
    l.ctx = ctx;
    l.in.file = file;
    // A whole game resolves ids through the records this load makes.
    l.own = true;
    // A missing story marker returns 0 without a log line.
    if (!l.in.Cookie(kStory)) return 0;
    return LoadSection(l);
}

int SB_SaveStoryValue(QelFile* file, const ScriptValue* cell) {
    if (!file || !cell) return 0;
    Out o;
    // The global context serves only to print the text of a static string in the warning.
    PutValue(o, g_SEContext, cell);
    return Flush(o, file) ? 1 : 0;
}

int SB_LoadStoryValue(SE_Context* ctx, ScriptValue* target, QelFile* file) {
    if (!ctx || !target || !file) return 0;
    Load l;
    l.ctx = ctx;
    // own stays false, so ids resolve through the context's tables and no records are made; an id
    // that names no record is kept under an unresolved tag.
    l.in.file = file;
    return LoadValue(l, target) ? 1 : 0;
}

void SB_SetLoadGameStory(const char* name) { s_storyOverride = name ? name : ""; }
