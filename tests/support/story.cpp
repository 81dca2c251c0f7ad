/*
 * Builds a bare script context by hand, with empty task lists and tables, and installs it as
 * g_SEContext. The destructor frees the story location only when something was loaded or started,
 * then frees the static strings and the tables. It clears the global only if it still points at
 * this context. The helpers assemble story text into images, load them, and add up the context's
 * per-category memory books.
 */
#include "story.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "base/table.h"
#include "script/loader.h"
#include "script/lookup.h"
#include "script/memory.h"
#include "tools/lib/storyasm.h"

ScriptTestContext::ScriptTestContext() {
    ctx_ = static_cast<SE_Context*>(std::calloc(1, sizeof(SE_Context)));
    SE_ListInit(&ctx_->ready);
    SE_ListInit(&ctx_->waiting);
    for (QelTable** t : {&ctx_->taskTable, &ctx_->instanceTable, &ctx_->fileTable, &ctx_->patchTable,
                         &ctx_->regexpTable, &ctx_->stringTable, &ctx_->arrayTable, &ctx_->tableTable})
        *t = Qel_TableCreate();
    Qel_TableHoldAdds(ctx_->stringTable);  // as SE_InitContext does
    ctx_->nextModule = 1;
    g_SEContext = ctx_;
}

ScriptTestContext::~ScriptTestContext() {
    // The location is freed only when a story name or any task, instance or patch exists; a
    // context that was never loaded skips this step.
    if (ctx_->storyName || Qel_TableGetCount(ctx_->taskTable) || Qel_TableGetCount(ctx_->instanceTable) ||
        Qel_TableGetCount(ctx_->patchTable))
        SB_FreeLocation(ctx_);
    // Static strings given by SetStaticStrings without a story.
    if (ctx_->staticStrings) SB_Free(ctx_, SE_MEMCAT_CODE, ctx_->staticStrings, size_t{ctx_->staticSize} + 1);
    for (QelTable* t : {ctx_->taskTable, ctx_->instanceTable, ctx_->fileTable, ctx_->patchTable, ctx_->regexpTable,
                        ctx_->stringTable, ctx_->arrayTable, ctx_->tableTable})
        Qel_TableFree(t);
    if (g_SEContext == ctx_) g_SEContext = nullptr;
    std::free(ctx_);
}

void SetStaticStrings(SE_Context* ctx, const std::string& block) {
    // The size freed, staticSize + 1, matches the allocation below, which keeps one extra byte for
    // the terminating zero.
    if (ctx->staticStrings) SB_Free(ctx, SE_MEMCAT_CODE, ctx->staticStrings, size_t{ctx->staticSize} + 1);
    ctx->staticStrings = static_cast<char*>(SB_Alloc(ctx, SE_MEMCAT_CODE, 0, block.size() + 1));
    std::memcpy(ctx->staticStrings, block.data(), block.size());
    ctx->staticStrings[block.size()] = '\0';
    ctx->staticSize = static_cast<uint32_t>(block.size());
}

std::vector<uint8_t> AssembleStory(const std::string& text) {
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(StoryAsm_Build(text, image, &error)) << error;
    return image;
}

// The image is taken by value, so its buffer lives for the whole load. The same name is passed as
// both name arguments.
int LoadStoryImage(SE_Context* ctx, std::vector<uint8_t> image, const char* name) {
    return SB_LoadStoryImage(ctx, name, name, image.data(), static_cast<uint32_t>(image.size()));
}

int64_t BookedBytes(const SE_Context* ctx) {
    int64_t sum = 0;
    // The per-category counts are int32_t, but they are summed in int64_t, so the total cannot
    // overflow 32 bits.
    for (int32_t b : ctx->memBytes) sum += b;
    return sum;
}

int64_t BookedBlocks(const SE_Context* ctx) {
    int64_t sum = 0;
    for (int32_t b : ctx->memBlocks) sum += b;
    return sum;
}

StoryObject* FindStoryObject(SE_Context* ctx, int32_t id) {
    StoryInstance* o = SB_FindObject(ctx, id);
    // A negative id gives null even when SB_FindObject finds an instance.
    return o && id >= 0 ? static_cast<StoryObject*>(o) : nullptr;
}

std::string FunctionName(SE_Context* ctx, const StoryFunction& f) { return SB_String(ctx, f.name); }
