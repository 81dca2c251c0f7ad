/*
 * Every block the script engine takes is booked to one of the context's memory categories, and the
 * blocks themselves come from the base heap under the engine's tag. For each category the context
 * keeps running byte and block counts and their peaks. SB_Alloc and SB_Free pair on one category
 * and size. SB_AllocWithText and SB_FreeWithText take a single heap block but book it as two
 * entries, record and text, so the sizes given back must be the ones it was taken with. A
 * process-wide text budget can refuse a text block before the heap is asked. Static strings
 * resolve as offsets into the loaded story's string block.
 */
#include "script/memory.h"

#include "base/log.h"
#include "base/memory.h"
#include "script/lookup.h"

// SB_AllocWithText passes the script's no-clear flag straight to the heap, so the two flag values
// must agree.
static_assert(SE_MEM_UNZEROED == INT_MEM_UNZEROED, "the script's flag is the heap's");

namespace {
// The largest text block granted; negative: no bound.
int64_t s_textBudget = -1;
}  // namespace

void SE_SetTextBudget(int64_t bytes) { s_textBudget = bytes; }

// Books a block of `size` bytes to a category.
static void BookBlock(SE_Context* ctx, int category, size_t size) {
    // A null context or an out-of-range category books nothing, but the block is still handed out.
    if (!ctx || category < 0 || category >= SE_MEM_CATEGORIES) return;
    // The books are 32-bit: they wrap rather than overflow.
    ctx->memBytes[category] = static_cast<int32_t>(static_cast<uint32_t>(ctx->memBytes[category]) + size);
    // Peaks are only ever raised here; unbooking never lowers them.
    if (ctx->memBytes[category] > ctx->memPeakBytes[category]) ctx->memPeakBytes[category] = ctx->memBytes[category];
    ctx->memBlocks[category] += 1;
    if (ctx->memBlocks[category] > ctx->memPeakBlocks[category])
        ctx->memPeakBlocks[category] = ctx->memBlocks[category];
}

static void UnbookBlock(SE_Context* ctx, int category, size_t size) {
    if (!ctx || category < 0 || category >= SE_MEM_CATEGORIES) return;
    // Unbooking mirrors booking with the same 32-bit wrap, so a size other than the one booked
    // leaves the category's count off by the difference.
    ctx->memBytes[category] = static_cast<int32_t>(static_cast<uint32_t>(ctx->memBytes[category]) - size);
    ctx->memBlocks[category] -= 1;
}

// Only the text category is checked. A size equal to the budget passes: with a budget of 100, 100
// bytes are granted and 101 are refused.
static bool OverTextBudget(int category, size_t size) {
    return category == SE_MEMCAT_TEXT && s_textBudget >= 0 && size > static_cast<uint64_t>(s_textBudget);
}

void* SB_Alloc(SE_Context* ctx, int category, uint32_t flags, size_t size) {
    if (OverTextBudget(category, size)) return nullptr;
    // The caller's flags are combined with the engine tag, so the heap sees both the tag and any
    // no-clear request.
    void* block = Int_AllocMem(size, SE_MEM_TAG | flags);
    // Only a granted block is booked, so a failed allocation leaves the books unchanged.
    if (block) BookBlock(ctx, category, size);
    return block;
}

void SB_Free(SE_Context* ctx, int category, void* block, size_t size) {
    // The category and size must match the SB_Alloc that took the block, or the books drift.
    UnbookBlock(ctx, category, size);
    Int_FreeMem(block, size, SE_MEM_TAG);
}

void* SB_AllocWithText(SE_Context* ctx, int category, size_t recordSize, size_t textSize) {
    // Only the text part is held against the budget; the record part is never checked.
    if (OverTextBudget(SE_MEMCAT_TEXT, textSize)) return nullptr;
    // Texts are made and dropped by the thousand: a small one's block is
    // kept for the next when given back.
    auto* block = static_cast<char*>(Int_AllocMem(recordSize + textSize, SE_MEM_TAG | SE_MEM_UNZEROED | INT_MEM_KEEP));
    if (!block) return nullptr;
    // The one heap block raises the block count of the record's category by one and the text count
    // by one.
    BookBlock(ctx, category, recordSize);
    BookBlock(ctx, SE_MEMCAT_TEXT, textSize);
    return block;
}

void SB_FreeWithText(SE_Context* ctx, int category, void* block, size_t recordSize, size_t textSize) {
    UnbookBlock(ctx, category, recordSize);
    UnbookBlock(ctx, SE_MEMCAT_TEXT, textSize);
    // The combined size and the keep flag must match the allocation for the heap to take the block
    // back.
    Int_FreeMem(block, recordSize + textSize, SE_MEM_TAG | INT_MEM_KEEP);
}

const char* SB_String(SE_Context* ctx, uint32_t n) {
    // Id 0 yields a fixed marker text rather than the block's first byte.
    if (n == 0) return "SB_String(0)";
    // A nonzero id is a byte offset into the static string block and must lie below its size.
    if (ctx && ctx->staticStrings && n < ctx->staticSize) return ctx->staticStrings + n;
    Qel_BannerPrintf("SB_String: %s invalid static string %d!\n", SE_PositionText(), static_cast<int>(n));
    // A blank rather than null, so a caller can print the result without checking it.
    return " ";
}

const char* SB_ArgumentText(const ScriptValue* args, int32_t i, int32_t n) {
    // With a negative n only a null run or a negative index is rejected; no upper bound is
    // checked.
    if (!args || i < 0 || (n >= 0 && i >= n)) return "<invalid>";
    const char* text = SV_GetString(&args[i]);
    // A null from SV_GetString (an argument that has no text) also reads as "<invalid>".
    return text ? text : "<invalid>";
}
