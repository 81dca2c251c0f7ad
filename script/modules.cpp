/*
 * Creates and initialises the script context and keeps its table of engine modules. Each module
 * supplies a handler, a null-terminated list of call names indexed by call number, and optional
 * callbacks that deliver answers to waiting callers. SE_InitContext zeroes the context, builds its
 * id tables and registers the engine's own module first, so module numbers start at 1 and each
 * later registration takes the next record. SE_FindCallName turns a call name into a module and
 * call number by scanning each record's list. The SE_CallerReturn functions route an answer to the
 * module that made the call, through the global context.
 */
#include "script/modules.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/log.h"
#include "base/table.h"
#include "script/tasks.h"

namespace {

// Index = call number.
const char* const kCallNames[SE_CALL_NAME_COUNT + 1] = {
    "SE_XMLImportText",
    "SE_ReadText",
    "SE_ExistsText",
    "SE_LoadText",
    "SE_LoadTextPage",
    "SE_GetLanguage",
    "SE_FreeText",
    "SE_StringLen",
    "SE_StringNumChars",
    "SE_StringNextCharPos",
    "SE_StringPrevCharPos",
    "SE_StringReadChar",
    "SE_StringWriteChar",
    "SE_StringStr",
    "SE_StringChr",
    "SE_StringRChr",
    "SE_StringSub",
    "SE_StringToInt",
    "SE_StringSplit",
    "SE_StringSubst",
    "SE_SPrintf",
    "SE_VSPrintf",
    "SE_strcmp",
    "SE_stricmp",
    "SE_CTime",
    "SE_TimeString",
    "SE_ArrayAlloc",
    "SE_ArraySize",
    "SE_ArrayRead",
    "SE_ArrayWrite",
    "SE_ArrayCopy",
    "SE_ArrayClone",
    "SE_ArraySubClone",
    "SE_ArrayInsert",
    "SE_ArrayAppend",
    "SE_ArrayRemove",
    "SE_ArrayResize",
    "SE_TableAlloc",
    "SE_TableSize",
    "SE_TableNew",
    "SE_TableAdd",
    "SE_TableFind",
    "SE_TableExists",
    "SE_TableNext",
    "SE_TableRemove",
    "SE_TableKeys",
    "SE_TableData",
    "SE_TableRandomKey",
    "SE_GetTaskID",
    "SE_TaskExists",
    "SE_KillTask",
    "SE_Run",
    "SE_ObjectExists",
    "SE_ObjectFunctionExists",
    "SE_GetClass",
    "SE_IsClass",
    "SE_GetSuperClass",
    "SE_GetExprType",
    "SE_LinFunc",
    "SE_LogFunc",
    "SE_LinFuncSum",
    "SE_CubicPoly",
    "SE_GGT",
    "SE_KGV",
    "SE_Distance3",
    "SE_DistanceA3",
    "SE_DistanceAA",
    "SE_IsPosInRangeA",
    "SE_IsPosInRange3",
    "SE_CompressRangeData",
    "SE_MulFix",
    "SE_DivFix",
    "SE_MulDivFix",
    "SE_Sqrt",
    "SE_Sin",
    "SE_Cos",
    "SE_Random",
    "SE_RandomLowNorm",
    "SE_GetRotMatrixFromAngles",
    "SE_GetAnglesFromRotMatrix",
    "SE_GetAnglesFromVector",
    "SE_MatrixMultiplySelfRight",
    "SE_MatrixMultiplySelfLeft",
    "SE_MatrixMultiply",
    "SE_MatrixMultiplyInv",
    "SE_RotateVector",
    "SE_RotateVectorInv",
    "SE_ScriptComputeExpression",
    "SE_RegComp",
    "SE_RegExec",
    "SE_RegSub",
    "SE_RegSubGlobal",
    "SE_RegFree",
    "SE_StringXMLEncode",
    "SE_StringXMLEscape",
    "SE_StringXMLQueryDecode",
    "SE_StringXMLQueryToUTF8",
    "SE_XMLExportObject",
    "SE_XMLImportObject",
    "SE_XMLExportValue",
    "SE_XMLImportValue",
    "SE_XMLImport",
    "SE_FOpen",
    "SE_FClose",
    "SE_FPrintf",
    "SE_ReadFile",
    "SE_WriteFile",
    "SE_DeleteFile",
    "SE_MoveFile",
    "SE_FSize",
    "SE_FTime",
    "SE_GetDir",
    "SE_MakeDir",
    "SE_ChangeDir",
    "SE_DMprintf",
    "SE_XDMprintf",
    "SE_Dprintf",
    "SE_XDprintf",
    "SE_Assert",
    "SE_Trace",
    "SE_ExportPrivateInfo",
    "SE_SetProfiling",
    "SE_GetTaskPC",
    "SE_MemStatistics",
    "SE_TaskList",
    "SE_StackDump",
    "SE_CallStackDump",
    "SE_ShowCallStack",
    "SE_CallerNumber",
    "SE_CallerEngine",
    "SE_AutoDoc",
    "SE_DumpValues",
    "SE_AllocatedMem",
    "SE_AllocatedMemGeneral",
    "SE_Time",
    "SE_QSortByName",
    "SE_QSortByInt",
    "SE_ToInt",
    "SE_GetNum",
    "SE_CalcGalaxyEscortOffset",
    "SE_SetMaxOpCount",
    "SE_StringCat",
    "SE_ConvertFormatString",
    "SE_StringMul",
    "SE_VerifyData",
    "SE_SignData",
    "SE_SaveAllTexts",
    "SE_LoadAllTexts",
    "SE_UpdateLocation",
    nullptr,
};

// Call numbers are nine bits wide in a linked call word.
constexpr int32_t kMaxCallNumber = 511;

}  // namespace

// The returned list ends in a null entry; each name's index is the call number the engine's own
// module handles.
const char* const* SE_GetCallNames() { return kCallNames; }

SE_Context* SE_Create() {
    // The record is taken from the C heap, outside the booked categories; if calloc fails, null is
    // returned.
    auto* ctx = static_cast<SE_Context*>(std::calloc(1, sizeof(SE_Context)));
    if (!ctx) return nullptr;
    // SE_InitContext zeroes the record again, so nothing depends on the zeroing done by calloc.
    SE_InitContext(ctx);
    return ctx;
}

void SE_InitContext(SE_Context* ctx) {
    if (!ctx) return;
    // Nothing the context held before is freed here; tables it already had are released only by
    // SB_FreeTables, which must be called before initialising it again.
    std::memset(ctx, 0, sizeof *ctx);
    SE_ListInit(&ctx->ready);
    SE_ListInit(&ctx->waiting);
    // One fresh id table for each kind of record; SB_FreeTables frees the same eight.
    for (QelTable** t : {&ctx->taskTable, &ctx->instanceTable, &ctx->fileTable, &ctx->patchTable, &ctx->regexpTable,
                         &ctx->stringTable, &ctx->arrayTable, &ctx->tableTable})
        *t = Qel_TableCreate();
    // A story makes and drops texts by the thousand.
    Qel_TableHoldAdds(ctx->stringTable);
    // Registration starts at record 1, so record 0 keeps null call names and SE_FindCallName skips
    // it.
    ctx->nextModule = 1;
    // The engine's own calls are registered first, so on a fresh context ownModule is 1.
    ctx->ownModule = SB_RegisterEngineModule(ctx, SE_ModuleSysCall, kCallNames, SE_ReturnIntCallback,
                                             SE_ReturnStringCallback, SE_ReturnValueCallback);
    // This becomes the context that the global entry points use (system calls, answer routing,
    // save and load); the context initialised last wins.
    g_SEContext = ctx;
}

void SB_FreeTables(SE_Context* ctx) {
    if (!ctx) return;
    for (QelTable** t : {&ctx->taskTable, &ctx->instanceTable, &ctx->fileTable, &ctx->patchTable, &ctx->regexpTable,
                         &ctx->stringTable, &ctx->arrayTable, &ctx->tableTable}) {
        // Each pointer is cleared after freeing, so the context keeps no pointer to a freed table.
        Qel_TableFree(*t);
        *t = nullptr;
    }
}

int32_t SB_RegisterEngineModule(SE_Context* ctx, SE_ModuleHandler handler, const char* const* callNames,
                                SE_ReturnIntFn returnInt, SE_ReturnStringFn returnString,
                                SE_ReturnValueFn returnValue) {
    if (!ctx) return 0;
    int32_t n = ctx->nextModule;
    // Numbers run from 1 to SE_MODULE_RECORDS-1. Once nextModule reaches the limit, each further
    // registration logs and returns 0, the same value a null context gives, so 0 means no module
    // was registered.
    if (n < 1 || n >= SE_MODULE_RECORDS) {
        Qel_BannerPrintf("SB_RegisterEngineModule() no free module record (%d modules registered)!\n",
                         SE_MODULE_RECORDS - 1);
        return 0;
    }
    // No module is ever unregistered; a record stays filled until the context is initialised
    // again.
    EngineModuleEntry& e = ctx->modules[n];
    e.handler = handler;
    e.ReturnInt = returnInt;
    e.ReturnString = returnString;
    e.ReturnValue = returnValue;
    // The list of names is kept by pointer, not copied, so it must outlive its use by the context.
    e.callNames = callNames;
    e.reserved = 0;
    ctx->nextModule = n + 1;
    // Names that no module had may belong to this one.
    ctx->registryGeneration++;
    return n;
}

int32_t SB_RegisterEngineModuleShort(SE_Context* ctx, SE_ModuleHandler handler, const char* const* callNames) {
    // A module registered this way has null answer callbacks, and SE_CallerReturn* pass over it
    // without delivering anything.
    return SB_RegisterEngineModule(ctx, handler, callNames, nullptr, nullptr, nullptr);
}

int SE_FindCallName(const SE_Context* ctx, const char* name, int32_t* module, int32_t* call) {
    if (!ctx || !name) return 0;
    // Records are scanned from 0 in registration order, so a name listed by two modules resolves
    // to the lower number, and within one list the first match wins.
    for (int32_t m = 0; m < SE_MODULE_RECORDS; ++m) {
        const char* const* names = ctx->modules[m].callNames;
        if (!names) continue;
        // A list is read until its null entry or up to call kMaxCallNumber; names at higher
        // indexes are never matched.
        for (int32_t j = 0; j <= kMaxCallNumber && names[j]; ++j) {
            if (std::strcmp(names[j], name) == 0) {
                *module = m;
                *call = j;
                return 1;
            }
        }
    }
    // The outputs are written only on a match; when 0 is returned, the caller's values stay as
    // they were.
    return 0;
}

int32_t SE_ModuleSysCall(int32_t callerModule, SE_Task* task, int32_t call, int32_t argc, ScriptValue* args) {
    // Dispatches to the global context, the one set by the last SE_InitContext.
    return SE_SysCall(g_SEContext, callerModule, task, call, argc, args);
}

// The record of a module that may be told an answer now, or null.
static const EngineModuleEntry* AnswerRecord(int32_t module) {
    SE_Context* ctx = g_SEContext;
    // No answer is delivered while no story is loaded, or for a module number outside the record
    // array. A record in range that was never registered has null callbacks, and the callers skip
    // it.
    if (!ctx || !ctx->storyName || module < 0 || module >= SE_MODULE_RECORDS) return nullptr;
    return &ctx->modules[module];
}

void SE_CallerReturnInt(int32_t module, int32_t value, uint32_t callerNumber) {
    const EngineModuleEntry* e = AnswerRecord(module);
    // If the module has no callback for this kind of answer, the answer is dropped without a
    // message.
    if (e && e->ReturnInt) e->ReturnInt(callerNumber, value);
}

void SE_CallerReturnString(int32_t module, const char* text, uint32_t callerNumber) {
    const EngineModuleEntry* e = AnswerRecord(module);
    if (e && e->ReturnString) e->ReturnString(callerNumber, text);
}

void SE_CallerReturnValue(int32_t module, ScriptValue* value, uint32_t callerNumber) {
    const EngineModuleEntry* e = AnswerRecord(module);
    if (e && e->ReturnValue) e->ReturnValue(callerNumber, value);
}
