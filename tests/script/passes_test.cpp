// Releases asked for while a pass is open wait for the outermost pass to end.
#include "script/passes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

int s_records[5];
int s_releasedByB[5];  // where ReleaseB notes that it released s_records[i]
std::vector<const void*> s_released;

void ReleaseA(void* record) {
    s_released.push_back(record);
    // A release that frees another record: it joins the same drain.
    if (record == &s_records[3]) SE_ReleaseAfterPass(ReleaseA, &s_records[4]);
}
void ReleaseB(void* record) { s_released.push_back(&s_releasedByB[static_cast<int*>(record) - s_records]); }

TEST(Passes, ReleasesWaitForTheOutermostPassOnceEachInTheirOrder) {
    s_released.clear();
    EXPECT_EQ(SE_InPass(), 0);
    SE_ReleaseAfterPass(ReleaseA, &s_records[0]);  // nothing open: at once
    EXPECT_EQ(s_released, (std::vector<const void*>{&s_records[0]}));
    s_released.clear();
    {
        SE_Pass outer;
        {
            SE_Pass inner;
            EXPECT_EQ(SE_InPass(), 1);
            SE_ReleaseAfterPass(ReleaseA, &s_records[1]);
            SE_ReleaseAfterPass(ReleaseA, &s_records[1]);
            SE_ReleaseAfterPass(ReleaseB, &s_records[1]);
        }
        EXPECT_TRUE(s_released.empty());
        SE_ReleaseAfterPass(ReleaseA, &s_records[3]);
    }
    EXPECT_EQ(s_released, (std::vector<const void*>{&s_records[1], &s_releasedByB[1], &s_records[3], &s_records[4]}));
    EXPECT_EQ(SE_InPass(), 0);
}

// A record released once may come back at the same address before the
// queue is empty: its second free is released too.
void ReleaseAgain(void* record) {
    s_released.push_back(record);
    if (s_released.size() == 1) {
        SE_Pass pass;
        SE_ReleaseAfterPass(ReleaseAgain, record);
    }
}

TEST(Passes, AnAddressReleasedOnceIsReleasedAgainWhenFreedAgain) {
    s_released.clear();
    {
        SE_Pass pass;
        SE_ReleaseAfterPass(ReleaseAgain, &s_records[2]);
    }
    EXPECT_EQ(s_released, (std::vector<const void*>{&s_records[2], &s_records[2]}));
}

}  // namespace
