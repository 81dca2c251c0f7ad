// The scenes of a cockpit, its instance slots, the sway of the cockpit body,
// the HUD's target searches and the hit tests on the target overlay.
#include "cockpit/scenes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cockpit/cockpit_fixture.h"
#include "cockpit/iconmenus.h"
#include "scene/allocs.h"
#include "scene/state.h"
#include "scene/trees.h"
#include "space/queries.h"
#include "support/logcapture.h"

namespace {

using CockpitScenes = CockpitTest;

// Resolves the camera id that the engine stores for a scene; a null scene yields null instead of
// being passed to B3D_SceneGetCamera.
const Camera3D* FirstCamera(const Scene3D* scene) { return scene ? IC_FindCamera(B3D_SceneGetCamera(scene)) : nullptr; }

// Every scene must have its expected name, bit 8 of its flags, a system scale of 0.01 and a camera
// at the origin. Only the cockpit scene has bit 8 clear and priority 0; the overlay, icon menu and
// tooltip scenes have bit 8 set and camera priorities 30, 95 and 98.
TEST_F(CockpitScenes, ANewCockpitHasItsFourScenes) {
    Cockpit* c = AddCockpit();
    const struct {
        uint32_t scene, camera;
        const char* name;
        uint32_t flags;
        int32_t priority;
    } cases[] = {
        {c->scene, c->camera, "Cockpit Scene", 0, 0},
        {c->overlay->scene, c->overlay->camera, "Cockpit Target Overlay Scene", 8, 30},
        {c->iconMenus->scene, c->iconMenus->camera, "Icon Menu Scene", 8, 95},
        {c->tooltip->scene, c->tooltip->camera, "Tooltip Scene", 8, 98},
    };
    for (const auto& k : cases) {
        const Scene3D* scene = IC_FindScene(k.scene);
        ASSERT_NE(scene, nullptr) << k.name;
        EXPECT_EQ(std::string(scene->name), k.name);
        EXPECT_EQ(scene->flags & 8u, k.flags) << k.name;
        EXPECT_FLOAT_EQ(scene->systemScale, 0.01f);
        const Camera3D* camera = IC_FindCamera(k.camera);
        ASSERT_NE(camera, nullptr) << k.name;
        EXPECT_EQ(FirstCamera(scene), camera) << k.name;
        EXPECT_EQ(camera->priority, k.priority) << k.name;
        // The OR of the three coordinates is zero only when each coordinate is zero, so one
        // comparison checks the whole position.
        EXPECT_EQ(camera->inst.pos.x | camera->inst.pos.y | camera->inst.pos.z, 0);
    }
    // Both bits 0x04 and 0x20 must be set; comparing the masked value with 0x24 rejects a camera
    // that has only one of them.
    EXPECT_EQ(IC_Camera(c)->camFlags & 0x24u, 0x24u);
    EXPECT_EQ(c->overlay->cockpit, c);
    EXPECT_EQ(c->iconMenus->menus[0], &c->iconMenus->menus[1]);  // an empty list
    // Each cockpit light is a directional light in the cockpit scene, placed one fixed-point unit
    // along z, with colour channels 0 and 2 at 128.
    for (uint32_t id : c->lights) {
        const Inst3D* light = IC_FindInst(id);
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(light->scene, IC_Scene(c));
        EXPECT_TRUE(light->flags & INST_LIGHT);
        EXPECT_TRUE(light->flags & INST_DIRECTIONAL_LIGHT);
        EXPECT_EQ(light->pos.z, QEL_FIX_ONE);
        EXPECT_EQ(light->lightColor[0], 128);
        EXPECT_EQ(light->lightColor[2], 128);
    }
}

// The cockpit keeps ids, so once the engine frees the scene behind its back, IC_Scene and
// IC_Camera resolve to null. Freeing the cockpit afterwards must cope with that.
TEST_F(CockpitScenes, ScenesTheEngineFreedAreSeenAsGone) {
    Cockpit* c = AddCockpit();
    B3D_SceneFree(IC_Scene(c));  // a location reset frees every scene
    EXPECT_EQ(IC_Scene(c), nullptr);
    EXPECT_EQ(IC_Camera(c), nullptr);
    INS_FreeCockpit(g_CockpitSystem, c->id);  // nothing freed twice
}

// The first IC_SlotGetInst makes an instance and sets kind to -1. Later calls return the same
// instance until the engine frees it.
TEST_F(CockpitScenes, SlotsMakeAndRestoreTheirInstances) {
    InstSlot slot{};
    Inst3D* inst = IC_SlotGetInst(&slot);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(slot.kind, -1);
    EXPECT_EQ(IC_SlotGetInst(&slot), inst);
    B3D_InstFree(inst);
    // A nonzero state here shows that remaking the instance resets state to 0.
    slot.state = 5;
    Inst3D* again = IC_SlotGetInst(&slot);  // freed by the engine: made anew
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(slot.state, 0u);

    InstSlot light{};
    // Initialising with extra 9 creates a light instance and keeps 9 in extra.
    IC_SlotInit(&light, -1, 9);
    ASSERT_NE(IC_FindInst(light.inst), nullptr);
    EXPECT_TRUE(IC_FindInst(light.inst)->flags & INST_LIGHT);
    EXPECT_EQ(light.extra, 9u);

    // Restored: the instance while the engine holds it, else a new one.
    const InstSlot saved{3, again->id, 7, 11, 0};
    InstSlot dst{};
    IC_SlotRestore(&dst, &saved);
    EXPECT_EQ(dst.inst, again->id);
    EXPECT_EQ(dst.state, 3u);
    EXPECT_EQ(dst.kind, 7);
    EXPECT_EQ(dst.extra, 11u);
    EXPECT_TRUE(again->flags & 128u);
    // This id has no live instance. Restore then makes a new instance with flag 128, resets state
    // to 0 and kind to -1, and still copies extra 12.
    const InstSlot gone{3, 0x7ffffff0, 7, 12, 0};
    IC_SlotRestore(&dst, &gone);
    EXPECT_NE(dst.inst, again->id);
    ASSERT_NE(IC_FindInst(dst.inst), nullptr);
    EXPECT_TRUE(IC_FindInst(dst.inst)->flags & 128u);
    EXPECT_EQ(dst.state, 0u);
    EXPECT_EQ(dst.kind, -1);
    EXPECT_EQ(dst.extra, 12u);

    IconMenuItem item{};
    // Slot index 6 and a null item both yield null here, while index 5 gets an instance.
    EXPECT_EQ(IC_IconSlotGetInst(&item, 6), nullptr);
    EXPECT_EQ(IC_IconSlotGetInst(nullptr, 0), nullptr);
    EXPECT_NE(IC_IconSlotGetInst(&item, 5), nullptr);
    // Each instance the test created is freed through its id, including the one made for the
    // item's slot 5.
    for (const InstSlot& s : {slot, light, dst, item.slots[5].slot}) B3D_InstFree(IC_FindInst(s.inst));
}

// With the turn rate unchanged and no turn, offset and jitter scale by (500 - dt) / 500 in
// integers. dt 499 leaves 1000 * 1 / 500 = 2 and 40 * 1 / 500 = 0, dt 250 halves them, and dt 500
// clears them. While turning, both keep their start values.
TEST_F(CockpitScenes, TheSwayClearsAfterHalfASecondAndDecaysWhileStill) {
    SectorObject* ship = Ship();
    const CockpitSway start{{1000, -1000, 500}, {40, -40, 20, 10}, {}, 0, 0};
    const struct {
        int32_t dt;
        int32_t rot;
        int32_t x, jitterA;
    } cases[] = {
        {500, 0, 0, 0},  // cleared
        {499, 0, 1000 * 1 / 500, 40 * 1 / 500},
        {250, 0, 500, 20},   // half
        {100, 1000, 0, 40},  // turning: no decay (the offset moves with the turn)
    };
    for (const auto& k : cases) {
        CockpitSway sway = start;
        ship->rotSpeed[0] = k.rot;
        sway.lastRotSpeed[0] = k.rot;  // no change of the turn
        IC_CockpitSway(&sway, ship, k.dt);
        if (k.rot == 0) {
            EXPECT_EQ(sway.offset[0], k.x) << k.dt;
            EXPECT_EQ(sway.jitter[0], k.jitterA) << k.dt;
        } else {
            EXPECT_EQ(sway.jitter[0], k.jitterA) << k.dt;
            EXPECT_EQ(sway.offset[0], 1000);
        }
    }
    // Offsets and jitter are held within their limits.
    CockpitSway wild{{100000, -100000, 100000}, {900, -900, 900, 0}, {}, 0, 0};
    ship->rotSpeed[0] = 0;
    IC_CockpitSway(&wild, ship, 0);
    EXPECT_EQ(wild.offset[0], 1638);
    EXPECT_EQ(wild.offset[1], -1638);
    EXPECT_EQ(wild.offset[2], 983);
    EXPECT_EQ(wild.jitter[0], 50);
    EXPECT_EQ(wild.jitter[1], -50);
}

// A ship speeding up shakes the cockpit body by a fresh random amount in
// -n..n each time, drawn from the whole 0..32767 range without complaint.
TEST_F(CockpitScenes, TheSwayJittersRandomlyWhileTheShipSpeedsUp) {
    SectorObject* ship = Ship();
    // The override raises the top speed so that a desired speed of 100000 above the current 10000
    // makes the ship accelerate.
    O_ShipData(ship)->maxSpeedOverride = 100000;
    ship->desiredSpeed = 100000;
    ship->speed = 10000;
    LogCapture log;
    std::set<int32_t> jitters;
    for (int i = 0; i < 20; ++i) {
        CockpitSway sway{};
        IC_CockpitSway(&sway, ship, 100);  // an acceleration of 100,000: n = 20
        EXPECT_GE(sway.jitter[0], -20);
        EXPECT_LE(sway.jitter[0], 20);
        jitters.insert(sway.jitter[0]);
    }
    // More than three distinct values across 20 draws shows that the jitter is drawn afresh on
    // each call.
    EXPECT_GT(jitters.size(), 3u);
    // LogCapture gathers log output during the loop; no message naming Qel_LongRandom may appear.
    EXPECT_FALSE(log.Contains("Qel_LongRandom")) << log.Text();
}

// Puts the player's ship, in group 3, into a sector with a foe mask that marks group 5 as hostile.
// The cockpit measures from that ship. Enemy adds group 5 ships whose size serves as their radius.
class CockpitSearches : public CockpitTest {
protected:
    void SetUp() override {
        CockpitTest::SetUp();
        sector_ = New(SA_MT_SECTOR);
        ship_ = Ship();
        Into(sector_, ship_);
        ship_->group = 3;
        O_RelationWords(ship_)->foeMask = 1u << 5;
        cockpit_ = AddCockpit();
        cockpit_->refObject = cockpit_->cockpitRefObject = ship_;
        cockpit_->sectorSpace = sector_;
    }
    SectorObject* Enemy(int32_t x, int32_t y, int32_t z, int32_t radius = 100) {
        SectorObject* o = Ship(x, y, z);
        o->group = 5;
        o->size = radius;
        Into(sector_, o);
        return o;
    }
    SectorObject* sector_ = nullptr;
    SectorObject* ship_ = nullptr;
    Cockpit* cockpit_ = nullptr;
};

// Empty space and an enemy at 2,500,000 both give null. The enemies at +1000 and -1000 tie, and
// the one added first wins. The friendly ship at 10 is nearer but is ignored because its group is
// outside the foe mask.
TEST_F(CockpitSearches, TheNearestEnemyKeepsTheFirstOfEqualDistances) {
    EXPECT_EQ(IC_FindNearestEnemy(cockpit_), nullptr);
    Enemy(0, 0, 2500000);  // not below the limit
    EXPECT_EQ(IC_FindNearestEnemy(cockpit_), nullptr);
    SectorObject* a = Enemy(1000, 0, 0);
    Enemy(-1000, 0, 0);
    SectorObject* friendly = Ship(10, 0, 0);
    Into(sector_, friendly);
    EXPECT_EQ(IC_FindNearestEnemy(cockpit_), a);
    // The search measures from refObject; without it there is no result.
    cockpit_->refObject = nullptr;
    EXPECT_EQ(IC_FindNearestEnemy(cockpit_), nullptr);
}

// Ahead is +z, so z -1000 is behind. At x 5000 a radius of 100 cannot reach the cone. At x 70 the
// enemy lies within 75, three quarters of its radius, and counts. The enemy straight ahead is then
// chosen over it.
TEST_F(CockpitSearches, TheTargetAheadLiesInTheConeOrWithinItsRadius) {
    Enemy(0, 0, -1000);          // behind
    Enemy(5000, 0, 10000, 100);  // outside the cone, far from its radius
    EXPECT_EQ(IC_FindTargetAhead(cockpit_), nullptr);
    SectorObject* wide = Enemy(70, 0, 10000, 100);  // outside the cone, |x| within 3/4 of its radius
    EXPECT_EQ(IC_FindTargetAhead(cockpit_), wide);
    SectorObject* ahead = Enemy(0, 0, 5000);
    EXPECT_EQ(IC_FindTargetAhead(cockpit_), ahead);
}

TEST_F(CockpitSearches, AFarTargetCountsWithinTwentyRadii) {
    // Twenty radii of 150,000 reach exactly 3,000,000, so the target counts. At 149,999 they reach
    // 2,999,980, short of the distance, and the target is dropped.
    SectorObject* big = Enemy(0, 0, 3000000, 150000);  // 3,000,000 <= 20 x 150,000
    EXPECT_EQ(IC_FindTargetAhead(cockpit_), big);
    big->size = 149999;
    EXPECT_EQ(IC_FindTargetAhead(cockpit_), nullptr);
}

class OverlayHits : public CockpitTest {
protected:
    void SetUp() override {
        CockpitTest::SetUp();
        cockpit_ = AddCockpit();
        // A full viewport on a 200 x 100 screen makes overlay x equal screen x - 100 and overlay y
        // equal screen y - 50.
        Camera3D* camera = IC_FindCamera(cockpit_->overlay->camera);
        ASSERT_NE(camera, nullptr);
        camera->viewport[0] = camera->viewport[2] = 0;
        camera->viewport[1] = camera->viewport[3] = QEL_FIX_ONE;
        g_B3DState->screenWidth = 200;
        g_B3DState->screenHeight = 100;
    }
    // An entry with its icon at (x, y), 10 wide and 10 high (scale 1.0 and 2.0, size 10).
    static OverlayEntry Icon(uint32_t object, int32_t x, int32_t y) {
        OverlayEntry e{};
        e.object = object;
        // State 1 makes the icon take part in hit tests; the hidden case below sets it to 0.
        e.icon.state = 1;
        e.iconX = x;
        e.iconY = y;
        e.iconScaleX = QEL_FIX_ONE;
        e.iconScaleY = 2 * QEL_FIX_ONE;
        e.iconSize = 10;
        return e;
    }
    // Stores the top-left, top-right and bottom-left corners, so the bracket spans x0..x1 and
    // y0..y1.
    static OverlayEntry Bracket(uint32_t object, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        OverlayEntry e{};
        e.object = object;
        e.bracket.state = 1;
        e.corners[0][0] = x0;
        e.corners[0][1] = y0;
        e.corners[1][0] = x1;
        e.corners[1][1] = y0;
        e.corners[2][0] = x0;
        e.corners[2][1] = y1;
        return e;
    }
    Cockpit* cockpit_ = nullptr;
};

// Screen (109, 59) maps to (9, 9), inside the icon, while (110, 50) maps to x 10, on its edge, and
// falls to bracket 8. Screen (140, 90) is bracket 8's corner (40, 40) and counts, while (141, 50)
// misses everything and returns 0. Screen (125, 75) maps to (25, 25), which lies inside both
// brackets, and the narrower bracket 9 is chosen.
TEST_F(OverlayHits, IconsAreStrictAndBracketEdgesCount) {
    // Screen (100, 50) is the overlay's centre.
    const OverlayEntry entries[] = {Icon(7, 0, 0), Bracket(8, -40, -40, 40, 40), Bracket(9, 20, 20, 30, 30)};
    const struct {
        int32_t x, y;
        int32_t object;
    } cases[] = {
        {100, 50, 7}, {109, 59, 7},  // inside the icon
        {110, 50, 8},                // on the icon's edge: not the icon, the bracket around it
        {140, 90, 8}, {60, 10, 8},   // a bracket's corners
        {141, 50, 0},                // outside every bracket
        {125, 75, 9}, {120, 70, 9},  // the narrowest bracket wins
    };
    for (const auto& k : cases) EXPECT_EQ(IC_ObjectAtOverlayPos(cockpit_, entries, 3, k.x, k.y), k.object) << k.x;
    OverlayEntry hidden = Icon(7, 0, 0);
    hidden.icon.state = 0;
    EXPECT_EQ(IC_ObjectAtOverlayPos(cockpit_, &hidden, 1, 100, 50), 0);
}

TEST_F(OverlayHits, MenusOpenAtTheIconTheBracketOrThePointer) {
    int32_t out[5] = {};
    const OverlayEntry icon = Icon(7, -30, 10);
    // The pointer at (70, 60) maps to (-30, 10), the icon's own position, so the menu opens there.
    ASSERT_EQ(IC_MenuPosAtOverlayPos(cockpit_, &icon, 1, 70, 60, out), 1);
    EXPECT_EQ(out[0], -30);
    EXPECT_EQ(out[1], 10);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(out[3], -1);
    EXPECT_EQ(out[4], 0);  // 30 / 200 is not below 10 / 100

    // Without icon type 280 the threshold is 21: a bracket 21 wide opens at its centre.
    const OverlayEntry narrow = Bracket(8, 10, -20, 31, 0);
    // The 21 wide bracket opens at its integer centre: (10 + 31) / 2 = 20 and (-20 + 0) / 2 = -10.
    ASSERT_EQ(IC_MenuPosAtOverlayPos(cockpit_, &narrow, 1, 125, 40, out), 1);
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(out[1], -10);
    EXPECT_EQ(out[2], -1);
    EXPECT_EQ(out[3], 1);
    // At 22 wide the menu opens at the pointer's x: 125 - 100 = 25. The y is -10 whether taken
    // from the pointer or from the centre.
    const OverlayEntry wide = Bracket(8, 10, -20, 32, 0);
    ASSERT_EQ(IC_MenuPosAtOverlayPos(cockpit_, &wide, 1, 125, 40, out), 1);
    EXPECT_EQ(out[0], 25);  // at the pointer
    EXPECT_EQ(out[1], -10);

    // Icon type 280 of 30 x 12: the 22 wide bracket now opens at its centre.
    B3DIconRow row{280, 0, 0, 0, 30, 12};
    B3DIconList& list = g_B3DState->icons[0];
    // Keeping a copy lets the icon list be restored after the test, so the row added here does not
    // reach later tests.
    const B3DIconList kept = list;
    list.rows = &row;
    list.rowCount = 1;
    ASSERT_EQ(IC_MenuPosAtOverlayPos(cockpit_, &wide, 1, 125, 40, out), 1);
    // The row widens the threshold, so the 22 wide bracket opens at its centre: (10 + 32) / 2 =
    // 21.
    EXPECT_EQ(out[0], 21);
    list = kept;

    // Screen (0, 0) maps to (-100, -50), outside the bracket, so no menu position is found and the
    // call returns 0.
    EXPECT_EQ(IC_MenuPosAtOverlayPos(cockpit_, &wide, 1, 0, 0, out), 0);
}

}  // namespace
