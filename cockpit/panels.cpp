/*
 * Keeps a cockpit's HUD panels: a message display and a navigation map animated by cuts, a delayed
 * tooltip drawn into its own texture, a camera message box and the target bodies. The
 * CockpitPanels record is made on first use by INS_Panels and freed with its instances by
 * INS_FreePanels. The setters open or close a panel, and the per-frame steps run
 * INS_UpdateMessageDisplay, which only moves a panel on once every slot's job has ended. A
 * tooltip's show time lies on the wrapping game clock: INS_ShowTooltipAt sets it, INS_DrawTooltip
 * builds the piece and its texture, and INS_TooltipStep reveals the piece once that time has
 * passed.
 */
#include "cockpit/panels.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "base/general.h"
#include "cockpit/ticker.h"
#include "scene/allocs.h"
#include "scene/caches.h"
#include "scene/geometry.h"
#include "scene/instcoll.h"
#include "scene/jobs.h"
#include "scene/lists.h"
#include "scene/names.h"
#include "scene/records.h"
#include "scene/smallops.h"
#include "scene/state.h"
#include "scene/takes.h"
#include "scene/texanim.h"
#include "scene/texdraw.h"
#include "scene/trees.h"
#include "system/clock.h"

namespace {

constexpr int32_t kClockWrap = 32400000;  // the game clock runs modulo this
constexpr const char* kTooltipBackground = "effects/menugfx/gui_background";
constexpr uint32_t kTargetBodyFlags = 24;
constexpr uint32_t kPanelFill = 0x010101, kTextColour = 0xffffff;
constexpr int32_t kTooltipSize = 256;
// Height in pixels of each background strip copied from the tooltip's source picture.
constexpr int32_t kPieceHeight = 23;

int32_t Now() { return g_SystemState ? g_SystemState->gameClock : 0; }
// Milliseconds from t to now on the wrapping clock; negative while t still lies ahead, which is
// how a pending tooltip stays hidden.
int32_t Since(int32_t t) { return S_ClockDiff(Now(), t); }

// now + ms on the wrapping game clock.
int32_t Later(int32_t now, int32_t ms) { return kClockWrap - now <= ms ? now + ms - kClockWrap : now + ms; }

// The hidden flag goes down the whole child tree, so every part of a piece hides or shows
// together.
void SetHidden(Inst3D* inst, bool hidden) {
    if (hidden) inst->flags |= INS_TOOLTIP_HIDDEN;
    else inst->flags &= ~INS_TOOLTIP_HIDDEN;
    for (Inst3D* c = B3D_First<Inst3D>(&inst->children); c; c = B3D_Next(c)) SetHidden(c, hidden);
}

// ---------------------------------------------------------------- panels

bool Done(const PanelRecord& p) {
    // Slots without an instance count as finished, so a panel whose instances are gone never
    // blocks its state machine.
    for (const InstSlot& slot : p.slots) {
        const Inst3D* inst = IC_FindInst(slot.inst);
        if (inst && (inst->jobFlags & JOB_RUNNING) && !(inst->jobFlags & JOB_STOPPED)) return false;
    }
    return true;
}

void StartAll(PanelRecord* p, int32_t cut) {
    // Slot i runs the cut as job i + 1.
    for (int32_t i = 0; i < 3; ++i) INS_PanelStartCut(&p->slots[i], cut, i + 1);
}

void Enter(PanelRecord* p, int32_t state) {
    p->state = state;
    // The state's start time is what the OPEN state measures the duration against.
    p->stateTime = Now();
}

void Close(PanelRecord* p) {
    Enter(p, INS_PANEL_CLOSING);
    for (InstSlot& slot : p->slots)
        if (Inst3D* inst = IC_FindInst(slot.inst)) J3D_JobStop(inst);
    StartAll(p, INS_PANEL_CLOSE_CUT);
}

void Open(Cockpit* c, PanelRecord* p) {
    Enter(p, INS_PANEL_OPENING);
    Scene3D* scene = IC_Scene(c);
    // A slot whose instance cannot be had is skipped: it gets no body, no scene and no cut, and
    // keeps its unshown state.
    for (int32_t i = 0; i < 3; ++i) {
        InstSlot& slot = p->slots[i];
        Inst3D* inst = IC_SlotGetInst(&slot);
        if (!inst) continue;
        B3D_InstSetBody(inst, INS_PANEL_BODIES[i]);
        if (scene) B3D_InstAddToScene(inst, scene);
        // Shown tests the first slot's state, so this marks the panel as on screen.
        slot.state = 1;
        INS_PanelStartCut(&slot, INS_PANEL_OPEN_CUT, i + 1);
    }
}

// The frame is hit-tested by the pointer: its bodies' collision models.
void BuildModels(const PanelRecord& p) {
    for (const InstSlot& slot : p.slots)
        if (Inst3D* inst = IC_FindInst(slot.inst)) B3D_CollBuildModel(inst, 0);
}

// Judged by the first slot only; the other two are not consulted.
bool Shown(const PanelRecord& p) { return p.slots[0].state != 0; }

// The panel's text texture cleared to its background, and the text in it.
void PanelText(const char* text, int32_t x, int32_t y) {
    // A texture of zero width draws nothing; null text or a missing font leaves only the fill,
    // which is how the map clears the text.
    const int32_t w = B3D_TexGetWidth(INS_PANEL_TEXT_TEXTURE), h = B3D_TexGetHeight(INS_PANEL_TEXT_TEXTURE);
    if (w <= 0) return;
    B3D_TexRectFill(INS_PANEL_TEXT_TEXTURE, 0, 0, w, h, kPanelFill);
    const int32_t font = INS_HudFont();
    if (text && font >= 0) B3D_TexText(INS_PANEL_TEXT_TEXTURE, text, font, x, y, w, kTextColour, 0);
}

// ---------------------------------------------------------------- tooltip

int32_t ScreenWidth() { return g_B3DState ? g_B3DState->screenWidth : 0; }
int32_t ScreenHeight() { return g_B3DState ? g_B3DState->screenHeight : 0; }

// A length in pixels as the 16.16 share of the tooltip texture's side.
int32_t TextureShare(int32_t pixels) {
    // Each pixel is QEL_FIX_ONE / 256 of the side: 128 pixels give half of QEL_FIX_ONE. Negative
    // lengths count as 0.
    return INS_Clamp32(std::max<int64_t>(pixels, 0) * (QEL_FIX_ONE / kTooltipSize));
}

void TooltipTexture(const TooltipRecord& t) {
    B3D_TexRectFill(INS_TOOLTIP_TEXTURE, 0, 0, kTooltipSize, kTooltipSize, 0xff000000);
    const int32_t source = B3D_GetTextureID(kTooltipBackground);
    const auto piece = [&](int32_t sx, int32_t w, int32_t dx) {
        B3D_TexCookie(source, INS_TOOLTIP_TEXTURE, sx, 7, dx, 0, w, kPieceHeight, -1, 1);
    };
    // A 3-pixel left edge, a 3-pixel right edge at width - 3, and 8-pixel tiles between. Width 33
    // gives a middle of 27: tiles at 3, 11 and 19, then a 3-pixel tile at 27.
    piece(488, 3, 0);
    piece(503, 3, t.width - 3);
    const int32_t middle = std::max(t.width - 6, 0);
    int32_t x = 3;
    for (int32_t i = 0; i < middle / 8; ++i, x += 8) piece(493, 8, x);
    if (middle % 8) piece(493, middle % 8, x);
    const int32_t font = INS_HudFont();
    // The text starts inside the 3-pixel border, which is why the shown width is the text's width
    // plus 6.
    if (font >= 0) B3D_TexText(INS_TOOLTIP_TEXTURE, t.text.c_str(), font, 3, 3, kTooltipSize, 0xffffffff, 0);
}

}  // namespace

// Made on first use; on allocation failure null is returned and every caller returns without doing
// anything.
CockpitPanels* INS_Panels(Cockpit* c) {
    if (c->panels) return c->panels;
    auto* p = new (std::nothrow) CockpitPanels{};
    if (!p) return nullptr;
    p->message.duration = INS_MESSAGE_DURATION;
    p->targets.enable = 1;
    for (InstSlot& slot : p->targets.slots) {
        IC_SlotInit(&slot, 0, 0);
        // Only a slot that already has an instance after its init gets the target body flags.
        if (Inst3D* inst = IC_FindInst(slot.inst)) inst->flags |= kTargetBodyFlags;
    }
    c->panels = p;
    return p;
}

void INS_FreePanels(Cockpit* c) {
    CockpitPanels* p = c->panels;
    if (!p) return;
    // Cleared before anything is freed, so a later INS_Panels call makes a fresh record.
    c->panels = nullptr;
    // The tooltip's instance has no slot and is freed directly.
    if (Inst3D* inst = IC_FindInst(p->tooltip.inst)) B3D_InstFree(inst);
    for (PanelRecord* panel : {&p->message, &p->navMap})
        for (InstSlot& slot : panel->slots) IC_SlotFree(&slot);
    IC_SlotFree(&p->box.slot);
    for (InstSlot& slot : p->targets.slots) IC_SlotFree(&slot);
    delete p;
}

// ---------------------------------------------------------------- tooltip

void INS_ShowTooltipAt(Cockpit* c, uint32_t owner, const char* text, int32_t x, int32_t y) {
    if (!text) {
        INS_HideTooltipOf(owner, c);
        return;
    }
    CockpitPanels* p = INS_Panels(c);
    if (!p) return;
    TooltipRecord& t = p->tooltip;
    const int32_t now = Now();
    // Calling again with the same text leaves the show time as it is, so repeating the call every
    // frame does not push the show back.
    if (t.shown && t.hasText) {
        // Moving from one item to the next changes the text at once; a
        // tooltip still waiting for its first show keeps waiting.
        if (t.text != text) t.showTime = S_ClockDiff(t.showTime, now) > 0 ? Later(now, INS_TOOLTIP_DELAY) : now;
    } else {
        t.showTime = Later(now, INS_TOOLTIP_DELAY);
    }
    t.text = text;
    t.hasText = true;
    t.shown = 1;
    t.owner = owner;
    const int32_t font = INS_HudFont();
    // The 6 leaves room for the 3-pixel border on each side.
    t.width = (font >= 0 ? B3D_TexTextWidth(font, 0, text) : 0) + 6;
    t.lineHeight = font >= 0 ? B3D_TexTextHeight(font, 0) : 0;
    // In 64 bits: a story may point anywhere.
    const int64_t half = (int64_t{t.lineHeight} + 6) / 2, halfWidth = t.width / 2;
    int64_t tx = int64_t{x} + 8, ty = int64_t{y} + 32;
    if (tx + halfWidth > ScreenWidth()) tx = ScreenWidth() - halfWidth;
    else if (tx - halfWidth < 2) tx = halfWidth + 2;
    if (ty + half > ScreenHeight()) ty = ty - 35 - half;
    else if (ty - half < 2) ty = half + 2;
    t.x = INS_Clamp32(tx);
    t.y = INS_Clamp32(ty);
    INS_DrawTooltip(c);
}

void INS_HideTooltipOf(uint32_t owner, Cockpit* c) {
    CockpitPanels* p = c->panels;
    if (!p) return;
    TooltipRecord& t = p->tooltip;
    // Owner 0 hides whatever tooltip is showing; any other owner hides only its own.
    if (owner != 0 && owner != t.owner) return;
    t.shown = 0;
    // The piece is only hidden, not freed, so the next show reuses it.
    if (Inst3D* inst = IC_FindInst(t.inst)) SetHidden(inst, true);
    t.owner = 0;
}

void INS_ShowTooltipCall(Cockpit* c, int32_t owner, const char* text, int32_t x, int32_t y) {
    // The owner's bits are kept as they are, so a negative owner still matches its own tooltip
    // later.
    INS_ShowTooltipAt(c, static_cast<uint32_t>(owner), text, x, y);
}

void INS_HideTooltipCall(Cockpit* c, uint32_t owner) { INS_HideTooltipOf(owner, c); }

void INS_DrawTooltip(Cockpit* c) {
    CockpitPanels* p = c->panels;
    if (!p) return;
    TooltipRecord& t = p->tooltip;
    Inst3D* inst = IC_FindInst(t.inst);
    // The piece is made only when the tooltip scene exists; without one nothing is drawn and
    // t.inst stays empty, so the next draw tries again.
    if (!inst) {
        Scene3D* scene = c->tooltip ? IC_FindScene(c->tooltip->scene) : nullptr;
        if (!scene || !(inst = B3D_AllocInst())) return;
        B3D_InstSetBody(inst, g_CockpitSystem ? g_CockpitSystem->tooltipBody : B3D_GetBodyID(INS_TOOLTIP_BODY));
        inst->flags |= IC_HUD_PIECE_FLAGS;
        // A piece of the HUD placed in pixels, as the menus' icons are; made
        // again by play, never saved.
        inst->flags2 |= INST2_SCREEN_PLACED | INST2_NOT_SAVED;
        B3D_InstSetSize(inst, IC_HUD_PIECE_HALF);
        B3D_InstAddToScene(inst, scene);
        t.inst = inst->id;
    }
    // The texture's top left corner, as large as the tooltip, and the piece
    // that shows it as large on the screen.
    QelMatrix window{};
    Qel_MatIdentity(&window);
    // A 64-pixel tooltip gives 64 * 256, a quarter of the texture's width.
    window.m[0] = TextureShare(t.width);
    window.m[5] = TextureShare(t.lineHeight + 6);
    B3D_InstSetExtraMatrix(inst, INS_TOOLTIP_TEXTURE, &window);
    B3D_InstSetScale(inst, window.m[0], window.m[5], QEL_FIX_ONE);
    // The tooltip's point is on the screen; the piece is placed from the
    // middle of the screen, where its camera looks.
    inst->pos =
        QelVector{INS_Clamp32(int64_t{t.x} - ScreenWidth() / 2), INS_Clamp32(int64_t{t.y} - ScreenHeight() / 2), 0, 0};
    // A tooltip just shown by INS_ShowTooltipAt is drawn hidden until its delay ends.
    SetHidden(inst, S_ClockDiff(Now(), t.showTime) < 0);
    // The texture is redrawn on every draw, so new text is seen at once.
    TooltipTexture(t);
}

void INS_TooltipStep(Cockpit* c) {
    // The tooltip shows over its cockpit's view: once it has a piece, its
    // scene is in the renderer while the cockpit's scene is.
    CockpitPanels* p = c->panels;
    // The tooltip scene is enabled only while the cockpit's own scene is enabled and the tooltip
    // has a piece; otherwise its instances are disabled.
    if (Scene3D* scene = c->tooltip ? IC_FindScene(c->tooltip->scene) : nullptr) {
        const Scene3D* own = IC_Scene(c);
        const bool on = own && (own->flags & SCENE_ENABLED) && p && IC_FindInst(p->tooltip.inst);
        if (on && !(scene->flags & SCENE_ENABLED)) B3D_SceneEnable(scene);
        else if (!on && (scene->flags & SCENE_ENABLED)) B3D_SceneDisableInsts(scene);
    }
    if (!p || !p->tooltip.shown) return;
    // Runs every frame while shown, which reveals the piece as soon as its show time passes.
    if (Inst3D* inst = IC_FindInst(p->tooltip.inst)) SetHidden(inst, Since(p->tooltip.showTime) < 0);
}

// ---------------------------------------------------------------- message display and map

void INS_PanelStartCut(InstSlot* slot, int32_t cutId, int32_t job) {
    // A missing cut leaves the slot as it is.
    J3D_Cut* cut = J3D_GetCut(cutId);
    if (!cut) return;
    if (Inst3D* inst = IC_SlotGetInst(slot)) J3D_JobStartInst(inst, 0, job, cut, 0, 0);
}

void INS_SetMessageDisplay(Cockpit* c, const char* text) {
    CockpitPanels* p = INS_Panels(c);
    if (!p) return;
    PanelRecord& m = p->message;
    // Every set resets the duration; INS_MessageCall sets its own duration afterwards.
    m.duration = INS_MESSAGE_DURATION;
    if (!text) {
        if (Shown(m)) Close(&m);
        return;
    }
    if (!Shown(m)) Open(c, &m);
    else if (m.state == INS_PANEL_CLOSING) m.state = INS_PANEL_REOPENING;
    // The models are rebuilt on every set, also for a panel that is already open.
    BuildModels(m);
    PanelText(text, 2, 2);
}

void INS_MessageCall(Cockpit* c, const char* text, int32_t duration) {
    INS_SetMessageDisplay(c, text);
    // c->panels stays null when INS_Panels failed, and then the duration is not set.
    if (CockpitPanels* p = c->panels) p->message.duration = duration;
}

void INS_SetNavMap(Cockpit* c, int32_t on) {
    CockpitPanels* p = INS_Panels(c);
    if (!p) return;
    PanelRecord& map = p->navMap;
    if (!on) {
        if (Shown(map)) Close(&map);
        return;
    }
    // A map that is already shown is left alone, even while it is closing; the message display
    // reopens in that case instead.
    if (Shown(map)) return;
    Open(c, &map);
    BuildModels(map);
    PanelText(nullptr, 0, 0);
}

void INS_UpdateMessageDisplay(PanelRecord* p) {
    switch (p->state) {
        case INS_PANEL_OPENING:
            // Each state waits until every slot's job has ended before it moves on.
            if (!Done(*p)) return;
            StartAll(p, INS_PANEL_LOOP_CUT);
            Enter(p, INS_PANEL_OPEN);
            return;
        case INS_PANEL_OPEN:
            // The duration counts from the start of the last loop pass.
            if (p->duration != 0 && Since(p->stateTime) > p->duration) {
                Close(p);
                return;
            }
            if (!Done(*p)) return;
            StartAll(p, INS_PANEL_LOOP_CUT);
            Enter(p, INS_PANEL_OPEN);
            return;
        case INS_PANEL_CLOSING:
            if (!Done(*p)) return;
            Enter(p, INS_PANEL_CLOSED);
            // The slots are taken out only after the close cut has ended on all of them.
            for (InstSlot& slot : p->slots) IC_SlotTakeOut(&slot);
            return;
        case INS_PANEL_REOPENING:
            if (!Done(*p)) return;
            StartAll(p, INS_PANEL_OPEN_CUT);
            Enter(p, INS_PANEL_OPENING);
            return;
        // The closed state and unknown states do nothing.
        default: return;
    }
}

void INS_MessageDisplayStep(Cockpit* c) {
    // A cockpit without a panel record has nothing to step.
    if (c->panels) INS_UpdateMessageDisplay(&c->panels->message);
}

void INS_NavMapStep(Cockpit* c) {
    if (c->panels) INS_UpdateMessageDisplay(&c->panels->navMap);
}

// ---------------------------------------------------------------- box and target bodies

void INS_SetCameraMessageBox(Cockpit* c, const char* text) {
    CockpitPanels* p = INS_Panels(c);
    if (!p) return;
    CameraMessageBox& box = p->box;
    if (!text) {
        // The slot is taken out only when the box was shown; the shown word is cleared in any
        // case.
        if (box.shown) IC_SlotTakeOut(&box.slot);
        box.shown = 0;
        return;
    }
    box.shown = 1;
    // Draws into the same text texture as the message display, replacing whatever text is there.
    PanelText(text, 2, 2);
}

void INS_EnableTargetBodies(Cockpit* c, int32_t on) {
    CockpitPanels* p = INS_Panels(c);
    if (!p) return;
    TargetBodies& t = p->targets;
    t.enable = on;
    if (on) return;
    // Turning the bodies off takes out every target slot and hides the target overlay's entries;
    // turning them on only stores the flag.
    for (InstSlot& slot : t.slots) IC_SlotTakeOut(&slot);
    if (c->overlay) IC_HideOverlayEntries(c->overlay, 0);
}
