// Frees asked for while a pass is open wait for the outermost pass to end.
#include "script/passes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint32_t> s_freed;

void FreeA(uint32_t id) {
    s_freed.push_back(id);
    // A free that asks for another one: it joins the same drain.
    if (id == 3) SE_DeferFree(FreeA, 30);
}
void FreeB(uint32_t id) { s_freed.push_back(100 + id); }

TEST(Passes, FreesWaitForTheOutermostPassOnceEach) {
    s_freed.clear();
    EXPECT_EQ(SE_InPass(), 0);
    EXPECT_EQ(SE_DeferFree(FreeA, 1), 0);  // nothing open: the caller frees at once
    {
        SE_Pass outer;
        {
            SE_Pass inner;
            EXPECT_EQ(SE_DeferFree(FreeA, 1), 1);
            EXPECT_EQ(SE_DeferFree(FreeA, 1), 1);
            EXPECT_EQ(SE_DeferFree(FreeB, 1), 1);
        }
        EXPECT_TRUE(s_freed.empty());
        EXPECT_EQ(SE_DeferFree(FreeA, 3), 1);
        EXPECT_EQ(SE_DeferFree(FreeA, 4), 1);
        SE_ForgetDeferredFree(FreeA, 4);  // freed meanwhile by its own path
    }
    EXPECT_EQ(s_freed, (std::vector<uint32_t>{3, 30, 101, 1}));
    EXPECT_EQ(SE_InPass(), 0);
}

}  // namespace
