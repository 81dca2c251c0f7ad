// The icon menus as the player sees them: a cockpit's frame with a menu,
// drawn on a real GL device with the demo's icon square and read back.
#include <gtest/gtest.h>

#include <vector>

#include "cockpit/hud_picture_fixture.h"
#include "cockpit/iconmenus.h"

namespace {

class MenuPicture : public HudPicture {};
INSTANTIATE_FOR_BOTH_STATE_MANAGERS(MenuPicture);

// A menu the story makes while the cockpit's view is off shows its icon once
// the view comes on, and again after the view went off and on.
TEST_P(MenuPicture, AMenuMadeWhileTheViewIsOffShowsOnceItComesOn) {
    B3D_SceneDisableInsts(IC_Scene(c));
    const int32_t values[10] = {7, 40, 40, 2, 2, 1, 1, 0, 0, 1};
    const int32_t entry[IC_ENTRY_WORDS] = {1, IC_ITEM_VISIBLE, 0, kShipIcon, 0, 0, 0, 0, 0};
    ASSERT_EQ(INS_AddIconMenu(c, -1, values, 1, entry), 1);
    EXPECT_EQ(Drawn(Frame(100000)), 0) << "the view is off";
    B3D_SceneEnable(IC_Scene(c));
    EXPECT_EQ(Drawn(Frame(100100)), kIconPixels);
    B3D_SceneDisableInsts(IC_Scene(c));
    EXPECT_EQ(Drawn(Frame(100200)), 0);
    B3D_SceneEnable(IC_Scene(c));
    EXPECT_EQ(Drawn(Frame(100300)), kIconPixels);
}

}  // namespace
