// The tooltip as the player sees it: the frame of a cockpit with a tooltip,
// drawn on a real GL device with the demo's tooltip piece and read back.
#include <gtest/gtest.h>

#include <vector>

#include "cockpit/hud_picture_fixture.h"
#include "cockpit/panels.h"
#include "support/golden_image.h"

namespace {

class TooltipPicture : public HudPicture {};
INSTANTIATE_FOR_BOTH_STATE_MANAGERS(TooltipPicture);

// A tooltip shown by the story (call 126) waits a second, then stands
// centred on its point (8 right of and 32 below the one asked for): its
// background's edges, its middle and its text, nothing else over the view.
TEST_P(TooltipPicture, AShownTooltipIsDrawnAtItsPlaceFromItsShowTimeOn) {
    sys->gameClock = 100000;
    INS_ShowTooltipCall(c, 7, "1234", 40, 20);
    EXPECT_EQ(Drawn(Frame(100500)), 0) << "before its show time";
    const std::vector<uint32_t> shown = Frame(101100);
    const TooltipRecord& t = INS_Panels(c)->tooltip;
    ASSERT_EQ(t.x, 48);
    ASSERT_EQ(t.y, 52);
    const Box box = Bounds(shown);
    const int high = t.lineHeight + 6;
    EXPECT_EQ(box.left, t.x - t.width / 2);
    EXPECT_EQ(box.right, t.x + t.width / 2 - 1);
    // The renderer places pieces by whole pixels from their middle: an odd
    // height takes a row more.
    EXPECT_NEAR(box.top, t.y - high / 2, 1);
    EXPECT_NEAR(box.bottom - box.top + 1, high, 1);
    // Filtered: the edges orange, the middle blue.
    const auto orange = [](uint32_t p) { return (p >> 16) > 0xA0 && (p & 0xFF) < 0x60; };
    const auto blue = [](uint32_t p) { return (p & 0xFF) > 0xA0 && (p >> 16) < 0x60; };
    const int middle = (box.top + box.bottom) / 2;
    EXPECT_TRUE(orange(At(shown, box.left, middle)));
    EXPECT_TRUE(orange(At(shown, box.right, middle)));
    EXPECT_TRUE(blue(At(shown, box.left + 4, box.bottom - 1)));
    int text = 0;
    for (int y = box.top; y <= box.bottom; ++y)
        for (int x = box.left; x <= box.right; ++x) text += At(shown, x, y) == 0xFFFFFF;
    EXPECT_GT(text, 40) << "the digits in white";
    EXPECT_EQ(GoldenCompare("tests/cockpit/golden/tooltip_frame.png", kWide, kHigh, shown), "");
}

// The tooltip goes with call 127 (any owner, 0) or its owner's hide, stays
// for another owner's, and shows only over its cockpit's view.
TEST_P(TooltipPicture, HiddenByItsOwnerOrCall127AndWithItsCockpitsView) {
    sys->gameClock = 100000;
    INS_ShowTooltipCall(c, 7, "1234", 40, 20);
    const int shown = Drawn(Frame(101100));
    ASSERT_GT(shown, 0);
    INS_HideTooltipOf(8, c);
    EXPECT_EQ(Drawn(Frame(101200)), shown) << "another owner's hide";
    INS_HideTooltipOf(7, c);
    EXPECT_EQ(Drawn(Frame(101300)), 0) << "its owner's hide";
    INS_ShowTooltipCall(c, 7, "1234", 40, 20);
    EXPECT_EQ(Drawn(Frame(102400)), shown);
    INS_HideTooltipCall(c, 0);
    EXPECT_EQ(Drawn(Frame(102500)), 0) << "call 127";
    INS_ShowTooltipCall(c, 7, "1234", 40, 20);
    EXPECT_EQ(Drawn(Frame(103600)), shown);
    B3D_SceneDisableInsts(IC_Scene(c));
    EXPECT_EQ(Drawn(Frame(103700)), 0) << "the cockpit's view is off";
    B3D_SceneEnable(IC_Scene(c));
    EXPECT_EQ(Drawn(Frame(103800)), shown) << "and on again";
}

}  // namespace
