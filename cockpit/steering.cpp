/*
 * Turns each frame's raw input into steering of the player's ship or of a turret view. STS_Set
 * first reports buttons, wheel, hat and keys to the story ("TranslateKey", "Input"), and each
 * translated steering code is marked in g_STSPressed. It then refills the channels in
 * g_SteeringState from the ship, lets keys, sticks and mouse set channel targets through the
 * control matrix, and ramps the ship's rotation, strafe velocity and turret angles toward those
 * targets. A latched channel keeps the value a key set, so the order of reads matters: digital
 * stick and keys come before analog axes. Speed input writes the ship's desired speed directly,
 * and any channel change while game time runs at other than 1.0 asks the story to stop fast
 * forward.
 */
#include "cockpit/steering.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "base/fixmath.h"
#include "base/general.h"
#include "base/log.h"
#include "cockpit/cockpits.h"
#include "cockpit/controlmatrix.h"
#include "program/gameloop.h"
#include "program/main.h"
#include "scene/records.h"
#include "script/passes.h"
#include "script/tasks.h"
#include "space/objects.h"
#include "space/queries.h"
#include "system/clock.h"
#include "system/input.h"
#include "system/window.h"

// Lives across frames: the lever mark, mouse sums and turret cockpit ids carry over, SetUpChannels
// refills the rest each frame, and STS_Reset zeroes it all.
SteeringState g_SteeringState;
// One byte per steering code. It is cleared at the start of every STS_Set and set when a key,
// button or hat translates to that code.
uint8_t g_STSPressed[STS_STEERING_CODES];
// Real-clock time at which a key began to be held, or 0 while it is not held; ReadKeys compares it
// on release to tell short from long presses.
int32_t g_STSPressTime[STS_KEYS];
// A nonzero entry keeps the joystick button of that index from being reported while it is down.
int32_t g_STSButtonHold[STS_JOY_BUTTONS];

namespace {

constexpr int32_t kStoryObject = 2100;
constexpr int32_t kFixOne = QEL_FIX_ONE;

// Reported codes and the flags added to them.
constexpr int32_t kModifier = 0x1000;
constexpr int32_t kShortPress = 0x2000;
constexpr int32_t kLongPress = 0x4000;
// A key held longer than this is reported with kLongPress. For example, pressed at clock 1000 and
// released at 1700 gives 700 ms, so the code is key | 0x4000.
constexpr int32_t kLongPressMs = 500;
constexpr int32_t kMouseButtonBase = 280;
constexpr int32_t kMouseButtons = 8;
constexpr int32_t kJoyButtonBase = 296;
constexpr int32_t kWheelUp = 294;
constexpr int32_t kWheelDown = 295;
// Keys that ReadKeys never reports on release.
constexpr int32_t kUnreportedKeys[] = {413, 414};
struct HatCode {
    int32_t angle, code;
};
// Compared for exact equality with the hat's reported angle, so an angle not in the table reports
// nothing.
constexpr HatCode kHatCodes[] = {{0, 320},     {18000, 321}, {27000, 322}, {9000, 323},
                                 {31500, 324}, {4500, 325},  {22500, 326}, {13500, 327}};

// Steering codes.
constexpr int32_t kTurn2Plus = 524, kTurn2Minus = 525;
constexpr int32_t kTurn1Plus = 526, kTurn1Minus = 527;
constexpr int32_t kTurn3Plus = 528, kTurn3Minus = 529;
constexpr int32_t kSpeedUp = 531, kSpeedDown = 532;
constexpr int32_t kFullSpeed = 534;
constexpr int32_t kStrafe1Plus = 540, kStrafe1Minus = 541;
constexpr int32_t kStrafe2Plus = 542, kStrafe2Minus = 543;
constexpr int32_t kStop = 544;
constexpr int32_t kAction = 560;
// Codes whose press cancels the autopilot.
constexpr int32_t kManualCodes[] = {524, 525, 526, 527, 528, 529, 531, 532, 540, 541, 542, 543, 544};

// Input codes of the control matrix.
constexpr int32_t kStickX = 256, kStickY = 257, kSecondX = 258, kSecondY = 259, kTwist = 260, kLever = 261;
constexpr int32_t kMouseX = 512, kMouseY = 513;

// Steering actions (the values of the control matrix).
enum : int32_t {
    kTurn1 = 1,
    kTurn2,
    kTurn3,
    kTurret1,
    kTurret2,
    kStrafe1,
    kStrafe2,
    kSpeed,
    kGestureX,
    kGestureY,
    kMouseSum1,
    kMouseSum2
};

constexpr uint32_t kInvertTurn1Axis = 0x20;
constexpr uint32_t kInvertTurn2 = 0x80;
constexpr uint32_t kInvertMouseY = 0x800000;
constexpr uint32_t kFlags2SecondX = 0x4;
constexpr uint32_t kFlags2SecondY = 0x10;
constexpr uint32_t kSecondStick = INPUT_JOYSTICK2 | INPUT_THROTTLE_ANALOG;
constexpr uint32_t kButton10 = 0x400, kButton11 = 0x800;
constexpr uint32_t kModeNoManual = 0x2, kModeNoManualWithModifier = 0x1;

// The lever counts as moved past 1/64 of its range (-65535..65535).
constexpr int32_t kLeverMove = 2 * 65535 / 64;
// The lowest desired speed that speed keys, stick axes and the lever can set.
constexpr int32_t kReverseSpeed = -5000;
// A desired-speed change larger than this marks the speed channel changed.
constexpr int32_t kSpeedChange = 250;
constexpr int32_t kRotationChange = 327;
constexpr int32_t kTurretAngleChange = 1310;
// A 16.16 rate: 37355520 / 65536 = 570.
constexpr int64_t kTurretRate = 37355520;  // 570.0 a second
constexpr int32_t kStrafeRate = 20000;
// Mouse movement within one frame, in raw units, that counts as a gesture flick along x and y.
constexpr int32_t kGestureKeyX = 15, kGestureKeyY = 12;
constexpr int32_t kGestureThreshold = 0x4000;
constexpr int32_t kGestureCodes[8] = {718, 723, 720, 724, 717, 721, 719, 722};
constexpr uint32_t kRootLevelsRoll = 2, kRootHoldsRoll = 4;

// Saturates rather than wraps, so 64-bit intermediate sums can be stored in 32-bit fields.
int32_t ClampToInt(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Moves current toward target by at most step, never past it.
int32_t Toward(int32_t current, int32_t target, int64_t step) {
    // A negative step is taken as 0, so Toward can never move away from the target.
    step = std::max<int64_t>(step, 0);
    if (current < target) return ClampToInt(std::min<int64_t>(int64_t{current} + step, target));
    return ClampToInt(std::max<int64_t>(int64_t{current} - step, target));
}

// An axis value of -65535..65535 as a 16.16 fraction of -1.0..1.0.
int32_t AxisFraction(int32_t v) { return ClampToInt(int64_t{v} * kFixOne / 65535); }

// A story function started through the shell's module; its integer answer.
int32_t ShellFunction(SE_Event name, int32_t code) {
    // The answer is read back from the program state after the run, and an answer that is not an
    // integer counts as 0.
    ProgramState* ps = g_ProgramState;
    if (!ps) return 0;
    P_RunStoryFunction(kStoryObject, name, 1, code);
    return ps->result.tag == VARTYPE_INTEGER ? ps->result.i : 0;
}

// A story function whose answer nobody waits for.
void Notify(SE_Event name, int32_t argc, int32_t a0 = 0, int32_t a1 = 0) {
    // The story function is started with up to two integer arguments, and no result is read.
    SE_Run(0, 0, kStoryObject, name, 1, argc, a0, a1);
}

// Per-frame context built by STS_Set and passed to every step.
struct Frame {
    InputState* in;
    SectorObject* ship;
    int32_t step;  // ms
    bool turret;
    Cockpit* cockpit;  // the active control cockpit

    bool Autopilot() const { return ship->flags & SA_FLAG_AUTOPILOT; }
    bool Pressed(int32_t code) const { return g_STSPressed[code] != 0; }
    // Channels 0, 1 and 2 take the ship's scaled type values 2, 3 and 4, the most the rotation
    // channel may reach.
    int32_t TypeLimit(int32_t channel) const {
        switch (channel) {
            case 0: return SA_GetScaledTypeValue2(ship);
            case 1: return SA_GetScaledTypeValue3(ship);
            default: return SA_GetScaledTypeValue4(ship);
        }
    }
};

SteeringState& S() { return g_SteeringState; }

// One reported code: translated, handed to "Input", its key byte marked when
// it has one; the translation marks its steering code pressed.
void Report(InputState* in, int32_t code, int32_t key) {
    // The translation is asked before "Input". An "Input" answer of -1 raises the game's stop
    // flag.
    const int32_t translated = ShellFunction("TranslateKey", code);
    if (ShellFunction("Input", code) == -1) g_StopFlag = 1;
    if (key >= 0 && key < STS_KEYS) in->keyDown[key] = 1;
    g_KeyHandled = 1;
    // Only translations inside the steering-code range are marked, so a negative or oversized
    // answer is ignored.
    if (translated >= 0 && translated < STS_STEERING_CODES) g_STSPressed[translated] = 1;
}

void ReadButtonsWheelAndHat(InputState* in, int32_t modifier) {
    // Buttons are reported on every frame they are down, not only on the press, unless their hold
    // entry is set.
    for (int32_t i = 0; i < STS_JOY_BUTTONS; ++i)
        if (!g_STSButtonHold[i] && (in->joyButtons & (1u << i)))
            Report(in, (kJoyButtonBase + i) | modifier, kJoyButtonBase + i);
    for (int32_t i = 0; i < kMouseButtons; ++i)
        if (in->mouseButtons & (1u << i)) Report(in, (kMouseButtonBase + i) | modifier, kMouseButtonBase + i);
    // The wheel has no key byte and is always reported as a short press.
    if (in->mouseDZ > 0) Report(in, kWheelUp | kShortPress | modifier, -1);
    else if (in->mouseDZ < 0) Report(in, kWheelDown | kShortPress | modifier, -1);
    // The hat is read only when the device has a hat and it was read this frame.
    if ((in->flags & INPUT_POV) && (in->flags & INPUT_POV_READ))
        for (const HatCode& h : kHatCodes)
            if (h.angle == in->pov) Report(in, h.code | modifier, h.code);
}

void ReadKeys(InputState* in, int32_t modifier) {
    const int32_t now = g_SystemState ? g_SystemState->realClock : 0;
    for (int32_t key = 0; key < STS_KEYS; ++key) {
        int32_t& pressTime = g_STSPressTime[key];
        if (in->keyDown[key]) {
            // A held key is translated with the modifier every frame.
            const int32_t translated = ShellFunction("TranslateKey", key | modifier);
            // A key that translates to another steering code steers while held and starts no
            // timer, so its release is never reported. Other held keys start their press timer
            // once.
            if (translated >= 1 && translated < STS_STEERING_CODES && translated != key) g_STSPressed[translated] = 1;
            else if (pressTime == 0) pressTime = now;
            continue;
        }
        if (pressTime == 0 ||
            std::find(std::begin(kUnreportedKeys), std::end(kUnreportedKeys), key) != std::end(kUnreportedKeys))
            continue;
        // The hold time is measured from the first frame the key was seen down to the first frame
        // it is seen up.
        const int32_t held = S_ClockDiff(now, pressTime);
        const int32_t code = key | (held > kLongPressMs ? kLongPress : kShortPress) | modifier;
        if (ShellFunction("Input", code) == -1) g_StopFlag = 1;
        pressTime = 0;
        g_KeyHandled = 1;
    }
}

void SetRotationTarget(const Frame& fr, int32_t channel, int32_t target, bool changed) {
    // Under the autopilot keys do not steer; ManualSteering clears the autopilot first when the
    // player takes over.
    if (fr.Autopilot()) return;
    RotationChannel& r = S().rotation[channel];
    r.target = target;
    // The latch makes AxisDispatch skip this channel for the rest of the frame, so a key beats an
    // analog axis.
    r.latched = 1;
    if (changed) r.changed = 1;
}

void SetTurretDrive(int32_t channel, int32_t sign) {
    TurretChannel& t = S().turret[channel];
    // A channel with no cockpit id is ignored. This covers a turret view not set up and a cockpit
    // dropped by STS_ForgetCockpit.
    if (!t.cockpitId) return;
    t.drive = sign * t.limit;
    t.latched = 1;
}

void SetStrafeTarget(int32_t channel, int32_t sign) {
    StrafeChannel& c = S().strafe[channel];
    c.target = sign * c.maximum;
    // A zero sign clears the target without latching, so an analog axis can still set it this
    // frame.
    if (sign) c.latched = 1;
}

// The size of a speed step this frame.
int32_t SpeedStepSize(const Frame& fr, int32_t maxSpeed) {
    // The step size grows with the current speed. With maxSpeed 6000 and a 20 ms frame the base is
    // 6000 * 20 / 1500 = 80, which becomes 80 * 1500 / 6000 = 20 at standstill and 80 * 7500 /
    // 6000 = 100 at full speed. Frames longer than 100 ms count as 100.
    int64_t step = int64_t{maxSpeed} * std::min(fr.step, 100) / 1500;
    if (maxSpeed != 0) step = step * (maxSpeed / 4 + std::llabs(fr.ship->speed)) / maxSpeed;
    return ClampToInt(step);
}

void SpeedStep(const Frame& fr, int32_t direction) {
    if (fr.Autopilot()) return;
    SectorObject* ship = fr.ship;
    const int32_t maxSpeed = O_GetMaxSpeed(ship);
    const int32_t step = SpeedStepSize(fr, maxSpeed);
    SpeedChannel& c = S().speed;
    if (step > kSpeedChange) c.changed = 1;
    c.latched = 1;
    // Hands speed back from the lever. The lever must move again past kLeverMove before it
    // overrides this change.
    STS_ReleaseLever();
    // The step is at least 1, so very short frames still move the desired speed.
    const int64_t by = std::max(step, 1);
    if (direction > 0) ship->desiredSpeed = ClampToInt(std::min<int64_t>(ship->desiredSpeed + by, maxSpeed));
    else if (direction < 0) ship->desiredSpeed = ClampToInt(std::max<int64_t>(ship->desiredSpeed - by, kReverseSpeed));
    else ship->desiredSpeed = 0;
}

void SpeedAxis(const Frame& fr, int32_t value) {
    if (fr.Autopilot()) return;
    SectorObject* ship = fr.ship;
    const int32_t maxSpeed = O_GetMaxSpeed(ship);
    const int32_t step = SpeedStepSize(fr, maxSpeed);
    // The step is computed before this check, but a centred axis neither marks a change nor
    // releases the lever.
    if (value == 0) return;
    if (step > kSpeedChange) S().speed.changed = 1;
    STS_ReleaseLever();
    // The axis value is subtracted, so pushing the axis to negative values raises the desired
    // speed.
    const int64_t desired = int64_t{ship->desiredSpeed} - Qel_FixMul(step, value);
    ship->desiredSpeed = ClampToInt(std::max<int64_t>(std::min<int64_t>(desired, maxSpeed), kReverseSpeed));
}

// The throttle lever sets the desired speed: full speed pushed forward,
// reverse pulled back, stop around the middle.
void SpeedLever(const Frame& fr, int32_t value) {
    if (fr.Autopilot()) return;
    SectorObject* ship = fr.ship;
    int32_t desired = 0;
    // Pulled back past 32767 the lever maps toward kReverseSpeed, and pushed below 26215 it maps
    // toward full speed. The band 26215..32767 between them gives a desired speed of 0.
    if (value > 32767) desired = INS_Interpolate(0, kReverseSpeed, value, 32767, 64225);
    else if (value < 26215) desired = INS_Interpolate(O_GetMaxSpeed(ship), 0, value, -64225, 26215);
    if (std::llabs(int64_t{desired} - ship->desiredSpeed) > kSpeedChange) S().speed.changed = 1;
    ship->desiredSpeed = desired;
}

void Boost(const Frame& fr) {
    if (fr.Autopilot()) return;
    SectorObject* ship = fr.ship;
    STS_ReleaseLever();
    const int32_t maxSpeed = O_GetMaxSpeed(ship);
    if (ship->speed < maxSpeed) {
        // Boost also raises the actual speed at once, by ship value 18 per 150 ms of frame, but
        // never past the top speed.
        const int64_t gain = int64_t{SA_GetShipValue18(ship)} * fr.step / 150;
        ship->speed = ClampToInt(
            std::min<int64_t>(ship->speed + std::min<int64_t>(int64_t{maxSpeed} - ship->speed, gain), maxSpeed));
    }
    ship->desiredSpeed = maxSpeed;
    S().speed.boost = 1;
    S().speed.changed = 1;
}

int32_t Action(const Frame& fr, int32_t code) {
    // The second stick's axes choose their row with button 11 and every other input with button
    // 10. The turret flag picks the turret's rows.
    const uint32_t button = (code == kSecondX || code == kSecondY) ? kButton11 : kButton10;
    return STS_GetControlMatrix(code, (fr.in->joyButtons & button) ? 1 : 0, fr.turret ? 1 : 0);
}

void KeyDispatch(const Frame& fr, int32_t code, int32_t d) {
    const uint32_t flags = fr.in->flags;
    const int32_t action = Action(fr, code);
    switch (action) {
        // Pitch takes the opposite sign of d, so a digital stick pushed up (d = 1) sets a negative
        // pitch target.
        case kTurn1: SetRotationTarget(fr, 0, -d * fr.TypeLimit(0), true); break;
        case kTurn2: SetRotationTarget(fr, 1, (flags & kInvertTurn2 ? -d : d) * fr.TypeLimit(1), false); break;
        case kTurn3: SetRotationTarget(fr, 2, d * fr.TypeLimit(2), false); break;
        case kTurret1:
        case kTurret2: SetTurretDrive(action - kTurret1, d); break;
        case kStrafe1:
        case kStrafe2:
            if (!fr.turret) SetStrafeTarget(action - kStrafe1, d);
            break;
        case kSpeed: SpeedStep(fr, d); break;
        case kGestureX:
        case kGestureY: {
            GestureChannel& g = S().gesture;
            (action == kGestureX ? g.x : g.y) = d * kFixOne;
            // The latch keeps an analog gesture axis from overwriting this value.
            g.latched = 1;
            break;
        }
        default: break;
    }
}

void AxisDispatch(const Frame& fr, int32_t code, int32_t raw) {
    const uint32_t flags = fr.in->flags;
    const int32_t v = AxisFraction(raw);
    const int32_t action = Action(fr, code);
    SteeringState& s = S();
    switch (action) {
        case kTurn1:
        case kTurn2:
        case kTurn3: {
            const int32_t channel = action - kTurn1;
            RotationChannel& r = s.rotation[channel];
            // An axis cannot override a channel a key has latched, and roll from an axis is
            // ignored under the autopilot.
            if (r.latched || (action == kTurn3 && fr.Autopilot())) break;
            // Sensitivity is a percentage turned into 16.16 and capped at the type limit. For
            // example, 50 gives 32768, and a full axis of 65536 then turns at 32768.
            const int32_t sensitivity = ClampToInt(int64_t{S_GetJoystickSensitivity()} * kFixOne / 100);
            const int32_t turn = Qel_FixMul(v, std::min(sensitivity, fr.TypeLimit(channel)));
            // axisTarget keeps what the axis asked for apart from the target itself.
            if (action == kTurn1) r.target = r.axisTarget = (flags & kInvertTurn1Axis) ? turn : -turn;
            else if (action == kTurn2) r.target = r.axisTarget = (flags & kInvertTurn2) ? -turn : turn;
            else r.target = -turn;
            break;
        }
        case kTurret1:
        case kTurret2: {
            TurretChannel& t = s.turret[action - kTurret1];
            if (t.latched) break;
            // Turret axis 0 is always negated, and axis 1 is negated only with the turn-2
            // inversion flag.
            const int32_t w = action == kTurret1 ? -v : ((flags & kInvertTurn2) ? -v : v);
            t.drive = Qel_FixMul(t.limit, w);
            break;
        }
        case kStrafe1:
        case kStrafe2: {
            StrafeChannel& c = s.strafe[action - kStrafe1];
            if (fr.turret || c.latched) break;
            const int32_t w = (action == kStrafe2 && (flags & kInvertTurn2)) ? -v : v;
            c.target = Qel_FixMul(c.maximum, w);
            break;
        }
        case kSpeed: SpeedAxis(fr, v); break;
        case kGestureX:
        case kGestureY:
            if (s.gesture.latched) break;
            (action == kGestureX ? s.gesture.x : s.gesture.y) = v;
            s.gesture.axisSeen = 1;
            break;
        default: break;
    }
}

void MouseDispatch(const Frame& fr, int32_t code, int32_t m) {
    const uint32_t flags = fr.in->flags;
    // Unlike Action, this lookup passes the turret flag second and 0 third, so buttons 10 and 11
    // do not change the mouse's row.
    const int32_t action = STS_GetControlMatrix(code, fr.turret ? 1 : 0, 0);
    SteeringState& s = S();
    // A frame of 0 ms is treated as 1 ms, so the divisions below cannot divide by zero.
    const int64_t f = fr.step ? fr.step : 1;
    switch (action) {
        case kTurn1:
        case kTurn2:
        case kTurn3: {
            if (m == 0 || fr.Autopilot()) break;
            const int32_t channel = action - kTurn1;
            // Movement per frame becomes a rate: 3 units in a 20 ms frame gives 3 * 32768 / 20 =
            // 4915.
            int64_t turn = int64_t{m} * 32768 / f;
            if (action == kTurn1 || (action == kTurn2 && (flags & kInvertMouseY))) turn = -turn;
            const int64_t limit = std::llabs(fr.TypeLimit(channel));
            // The rate is clamped first to the channel's type limit, then to ±1.0.
            turn = std::clamp<int64_t>(std::clamp(turn, -limit, limit), -kFixOne, kFixOne);
            RotationChannel& r = s.rotation[channel];
            r.target = r.axisTarget = static_cast<int32_t>(turn);
            // The mouse overwrites targets whether or not a key latched them, and then latches the
            // channel itself.
            r.latched = 1;
            break;
        }
        case kTurret1:
        case kTurret2: {
            int64_t w = action == kTurret1 ? -int64_t{m} : ((flags & kInvertMouseY) ? -int64_t{m} : m);
            if (w == 0) break;
            TurretChannel& t = s.turret[action - kTurret1];
            const int64_t limit = std::llabs(t.limit);
            // The turret drive is clamped to its limit and then to ±0.5 (32768).
            w = std::clamp<int64_t>(std::clamp(w * 32768 / f, -limit, limit), -32768, 32768);
            t.drive = static_cast<int32_t>(w);
            break;
        }
        case kGestureX:
            // A flick shorter than the threshold leaves the gesture untouched, and a longer one
            // sets a full ±1.0.
            if (std::abs(m) >= kGestureKeyX) {
                s.gesture.x = m > 0 ? kFixOne : -kFixOne;
                s.gesture.latched = 1;
            }
            break;
        case kGestureY: {
            const int32_t w = (flags & kInvertMouseY) ? -m : m;
            if (std::abs(w) >= kGestureKeyY) {
                // Mouse y grows the other way from gesture y, hence the negation.
                s.gesture.y = -w > 0 ? kFixOne : -kFixOne;
                s.gesture.latched = 1;
            }
            break;
        }
        // Summed and sent once per frame by MouseSums.
        case kMouseSum1: s.mouseSums[0] += m; break;
        case kMouseSum2: s.mouseSums[1] += m; break;
        default: break;
    }
}

void SetUpChannels(Frame& fr) {
    SteeringState& s = S();
    SectorObject* ship = fr.ship;
    // Rotation channels restart from the ship's actual rotation speeds, with a zero target and no
    // latch.
    for (int32_t c = 0; c < 3; ++c) {
        RotationChannel& r = s.rotation[c];
        r.changed = 0;
        r.current = ship->rotSpeed[c];
        r.latched = 0;
        r.target = 0;
        r.frameWord = 1;
    }
    for (TurretChannel& t : s.turret) t.changed = 0;
    s.speed.changed = 0;
    s.gesture.changed = 0;

    // Strafing: the ship's strafe velocity along its x axis (negated) and its y axis.
    const QelMatrix* m = ship->instance ? &ship->instance->matrix : nullptr;
    for (int32_t c = 0; c < 2; ++c) {
        StrafeChannel& sc = s.strafe[c];
        sc.changed = 0;
        int64_t projection = 0;
        if (m)
            for (int i = 0; i < 3; ++i) projection += Qel_FixMul(ship->flight[i], m->m[c * 4 + i]);
        if (c == 0) projection = -projection;
        sc.maximum = O_GetMaxStrafeSpeed(ship);
        // A zero maximum logs and leaves current at 0. StrafeStep then does nothing for the
        // channel.
        if (sc.maximum == 0) {
            Qel_ErrPrintf("STS_Set() MaxStrafe == 0!\n");
            sc.current = 0;
        } else {
            // Current is stored as a 16.16 fraction of the maximum strafe speed.
            sc.current = Qel_FixDiv(ClampToInt(projection), sc.maximum);
        }
        sc.target = 0;
        sc.latched = 0;
    }

    // Turrets: the active control cockpit with a cockpit number above 0 looks
    // out of a turret of its ship.
    fr.cockpit = INS_ActiveControlCockpit();
    // Only a cockpit whose number is above 0 steers a turret, and then keys and axes drive turrets
    // instead of the ship.
    fr.turret = fr.cockpit && fr.cockpit->cockpitNumber > 0;
    // Turret channels are set up only in view mode 1 and keep their previous contents otherwise.
    if (fr.turret && fr.cockpit->viewMode == 1) {
        int32_t limits[2] = {0x8000, 0x8000};
        // When the laser position gives no limits, both limits are 0x8000.
        if (!O_GetLaserPosition(ship, fr.cockpit->cockpitNumber, &limits[0], &limits[1]))
            limits[0] = limits[1] = 0x8000;
        // The most the view may turn from centre on each turret axis, in the units of viewAngles.
        const int32_t bounds[2] = {16384, 13107};
        for (int32_t c = 0; c < 2; ++c) {
            TurretChannel& t = s.turret[c];
            t.cockpitId = fr.cockpit->id;
            t.drive = 0;
            t.angleBound = bounds[c];
            t.limit = limits[c];
            // A zero limit makes current 0 rather than dividing by zero.
            t.current = limits[c] ? Qel_FixDiv(fr.cockpit->viewAngleSpeeds[c + 1], limits[c]) : 0;
            t.latched = 0;
            t.lowLimit = limits[c] < 0x1999 ? 1 : 0;
        }
    }
    // The gesture is re-armed each frame, so a gesture fires only on frames with new input.
    s.gesture.axisSeen = 0;
    s.gesture.latched = 0;
    s.gesture.word3 = 0;
}

// Under the autopilot the player steers only after pressing a steering key,
// which hands the ship back to him.
bool ManualSteering(const Frame& fr, int32_t modifier) {
    const uint32_t mask = g_SystemState ? g_SystemState->inputModeMask : 0;
    // The player never steers the ship from a turret, or when the input mode mask forbids it (bit
    // 1 only together with the shift modifier).
    if (fr.turret || (mask & kModeNoManual) || ((mask & kModeNoManualWithModifier) && modifier)) return false;
    if (!fr.Autopilot()) return true;
    // Under the autopilot only a press of one of kManualCodes takes the ship back.
    if (std::none_of(std::begin(kManualCodes), std::end(kManualCodes), [&](int32_t c) { return fr.Pressed(c); }))
        return false;
    // The story is told before the flag is cleared. Because this runs before ReadSticks and
    // SpeedKeys, the same frame's input already steers.
    Notify("SetAutopilot", 2, 1, 0);
    fr.ship->flags &= ~SA_FLAG_AUTOPILOT;
    return true;
}

void SteeringKeys(const Frame& fr) {
    const uint32_t flags = fr.in->flags;
    // Of two keys of a pair held together, one wins.
    auto pair = [&](int32_t plus, int32_t minus, bool firstWins) {
        // When both keys of a pair are held, firstWins picks the plus key and otherwise the minus
        // key.
        const bool p = fr.Pressed(plus), n = fr.Pressed(minus);
        if (p && n) return firstWins ? 1 : -1;
        return p ? 1 : n ? -1 : 0;
    };
    const int32_t turn2 = pair(kTurn2Plus, kTurn2Minus, true);
    const int32_t turn1 = pair(kTurn1Plus, kTurn1Minus, false);
    // In a turret, turn keys drive the turret axes and the strafe and roll keys do nothing.
    if (fr.turret) {
        if (turn2) SetTurretDrive(1, turn2);
        if (turn1) SetTurretDrive(0, turn1);
        return;
    }
    if (const int32_t d = pair(kStrafe2Plus, kStrafe2Minus, true)) SetStrafeTarget(1, d);
    if (const int32_t d = pair(kStrafe1Plus, kStrafe1Minus, false)) SetStrafeTarget(0, d);
    if (turn2) SetRotationTarget(fr, 1, (flags & kInvertTurn2 ? -turn2 : turn2) * fr.TypeLimit(1), false);
    if (turn1) SetRotationTarget(fr, 0, turn1 * fr.TypeLimit(0), true);
    if (const int32_t d = pair(kTurn3Plus, kTurn3Minus, true)) SetRotationTarget(fr, 2, d * fr.TypeLimit(2), false);
}

void ReadSticks(const Frame& fr) {
    InputState* in = fr.in;
    const uint32_t flags = in->flags;
    const bool joystick = flags & INPUT_JOYSTICK;
    // A digital stick acts like keys, and stick up (-1) counts as d = 1.
    if (joystick && !(flags & INPUT_STICK_ANALOG) && (flags & INPUT_STICK_DIGITAL)) {
        if (in->joyY == -1) KeyDispatch(fr, kStickY, 1);
        else if (in->joyY == 1) KeyDispatch(fr, kStickY, -1);
        if (in->joyX == 1) KeyDispatch(fr, kStickX, 1);
        else if (in->joyX == -1) KeyDispatch(fr, kStickX, -1);
    }
    // Keys are read before the analog axes so that their latches make AxisDispatch skip those
    // channels.
    SteeringKeys(fr);
    if (joystick && (flags & INPUT_STICK_ANALOG)) {
        AxisDispatch(fr, kStickX, in->joyX);
        AxisDispatch(fr, kStickY, in->joyY);
    }
    // The second stick is read only when both its flag and the analog throttle flag are set.
    if ((flags & kSecondStick) == kSecondStick) {
        if (in->flags2 & kFlags2SecondX) AxisDispatch(fr, kSecondX, in->throttle);
        if (in->flags2 & kFlags2SecondY) AxisDispatch(fr, kSecondY, in->secondY);
    }
    if (flags & INPUT_TWIST) AxisDispatch(fr, kTwist, in->twist);
    if ((flags & INPUT_RUDDER) && (flags & INPUT_RUDDER_RANGED)) {
        SteeringState& s = S();
        // A lever mapped to speed sets the desired speed absolutely. Otherwise it feeds its mapped
        // action like any axis.
        if (Action(fr, kLever) != kSpeed) {
            AxisDispatch(fr, kLever, in->rudder);
        } else {
            // The lever takes over only after moving past kLeverMove (2047) from its mark. With a
            // mark of 0, a lever at 1500 does nothing and one at 2100 drives the speed.
            if (!s.leverDrives && std::llabs(int64_t{in->rudder} - s.leverMark) > kLeverMove) s.leverDrives = 1;
            if (s.leverDrives) SpeedLever(fr, AxisFraction(in->rudder));
        }
    }
}

void SpeedKeys(const Frame& fr) {
    // Only one speed key acts per frame, in the order up, down, stop, full.
    if (fr.Pressed(kSpeedUp)) SpeedStep(fr, 1);
    else if (fr.Pressed(kSpeedDown)) SpeedStep(fr, -1);
    else if (fr.Pressed(kStop)) SpeedStep(fr, 0);
    else if (fr.Pressed(kFullSpeed)) {
        // Full speed boosts only when the story's equipment check answers nonzero. Otherwise it
        // just sets the desired speed to the maximum.
        if (ShellFunction("CheckEquipment", 40)) {
            Boost(fr);
        } else {
            STS_ReleaseLever();
            fr.ship->desiredSpeed = O_GetMaxSpeed(fr.ship);
        }
    }
}

void RotationRamps(const Frame& fr) {
    if (fr.Autopilot()) return;
    SectorObject* ship = fr.ship;
    const bool isShip = ship->mainType == SA_MT_SHIP;
    // Ships ramp at a rate from the sum of their three type limits. Other objects use a fixed
    // 52428 a second.
    const int64_t sum = isShip ? int64_t{fr.TypeLimit(0)} + fr.TypeLimit(1) + fr.TypeLimit(2) : 0;
    for (int32_t c = 0; c < 3; ++c) {
        RotationChannel& r = S().rotation[c];
        const int64_t factor = c < 2 ? 31129 : 16384;
        // The factor is 31129 for yaw and pitch and 16384 for roll, rounded to nearest. A sum of
        // 196608 gives 93387 a second, which is 1867 per 20 ms frame.
        const int64_t rate = isShip ? (sum * factor + 32768) >> 16 : 52428;
        const int32_t old = r.current;
        r.current = Toward(r.current, r.target, rate * fr.step / 1000);
        // A ramp of more than kRotationChange in one frame counts as a change.
        if (std::llabs(int64_t{r.current} - old) > kRotationChange) r.changed = 1;
        if (c < 2) {
            ship->rotSpeed[c] = r.current;
            continue;
        }
        // The roll may be held level: near level only a turn of the roll writes it.
        SpaceRoot* root = g_SpaceRoot;
        if (!root || !(root->game.steering & kRootLevelsRoll)) {
            ship->rotSpeed[2] = r.current;
            continue;
        }
        // Within 1/8 turn of level (below 8192 or above 57344) the roll speed is written only
        // while the player rolls, and the root's hold flag records it.
        const int32_t angle = ship->rot[1] & 0xFFFF;
        if (angle >= 8192 && angle <= 57344) {
            ship->rotSpeed[2] = r.current;
        } else if (r.target != 0) {
            ship->rotSpeed[2] = r.current;
            root->game.steering |= static_cast<int32_t>(kRootHoldsRoll);
        } else {
            // With no roll input near level, rotSpeed[2] is left untouched and the hold flag is
            // cleared.
            root->game.steering &= ~static_cast<int32_t>(kRootHoldsRoll);
        }
    }
}

int32_t StrafeStep(StrafeChannel& c, int32_t step) {
    // StrafeStep returns the velocity to add this frame, not a new level. Any nonzero target marks
    // the channel changed.
    if (c.maximum == 0 || c.target == 0) return 0;
    // The change is limited to 20000 a second. With a 20 ms frame and a maximum of 10000 the limit
    // is 400 / 10000 = 2621 in 16.16, so a full target adds about 399.
    const int32_t limit = std::abs(Qel_FixDiv(ClampToInt(int64_t{kStrafeRate} * step / 1000), c.maximum));
    const int32_t fraction = std::clamp(Qel_FixDiv(c.target, c.maximum), -limit, limit);
    c.changed = 1;
    return Qel_FixMul(fraction, c.maximum);
}

void StrafeRamp(const Frame& fr) {
    SteeringState& s = S();
    // The channel results are computed before the instance check, so change flags are set even for
    // a ship with no instance.
    const int32_t a = StrafeStep(s.strafe[1], fr.step);
    const int32_t b = StrafeStep(s.strafe[0], fr.step);
    const Inst3D* inst = fr.ship->instance;
    if (!inst) return;
    const int32_t* m = inst->matrix.m;
    // Strafe 0 is added against matrix row 0 and strafe 1 along row 1, matching the negation in
    // SetUpChannels.
    for (int i = 0; i < 3; ++i)
        fr.ship->flight[i] = ClampToInt(int64_t{fr.ship->flight[i]} + Qel_FixMul(-b, m[i]) + Qel_FixMul(a, m[4 + i]));
}

void TurretRamp(const Frame& fr, int32_t channel) {
    TurretChannel& t = S().turret[channel];
    // The cockpit is found again by id, so a cockpit freed and forgotten through STS_ForgetCockpit
    // is skipped.
    Cockpit* cockpit = INS_TableGet(g_CockpitSystem, t.cockpitId);
    if (!cockpit) return;
    // The drive becomes a 16.16 fraction of the limit, and current ramps toward it at most
    // kTurretRate a second.
    const int32_t target = t.limit ? Qel_FixDiv(t.drive, t.limit) : 0;
    t.current = Toward(t.current, target, kTurretRate * fr.step / 1000);
    const int32_t axis = channel + 1;
    int32_t& speed = cockpit->viewAngleSpeeds[axis];
    speed = Qel_FixMul(t.current, t.limit);
    const int64_t increment = int64_t{speed} * fr.step / 1000;
    // A turn of more than kTurretAngleChange in one frame counts as a change.
    if (std::llabs(increment) > kTurretAngleChange) t.changed = 1;
    const int64_t angle = cockpit->viewAngles[axis] + increment;
    const int64_t bounded = std::clamp<int64_t>(angle, -t.angleBound, t.angleBound);
    cockpit->viewAngles[axis] = static_cast<int32_t>(bounded);
    // At the bound the angle stops and the speed is zeroed, so the next frame does not start from
    // a speed pushing outward.
    if (bounded != angle) speed = 0;
}

void Ramps(const Frame& fr) {
    RotationRamps(fr);
    StrafeRamp(fr);
    Cockpit* cockpit = fr.cockpit;
    // Only in turret view mode 1 do turrets ramp, and then the view is locked to the turret's
    // angles.
    if (fr.turret && cockpit->viewMode == 1) {
        TurretRamp(fr, 0);
        TurretRamp(fr, 1);
        // The view takes the turret's angles at once.
        cockpit->targetViewAngles[1] = cockpit->viewAngles[1];
        cockpit->targetViewAngles[2] = cockpit->viewAngles[2];
        cockpit->viewAngleSpeeds[0] = 0;
        cockpit->viewLock = 1;
    }
    // Outside a sector container the rotation speeds that RotationRamps wrote are zeroed again.
    const SectorObject* container = fr.ship->container;
    if (!container || container->mainType != SA_MT_SECTOR)
        for (int32_t& speed : fr.ship->rotSpeed) speed = 0;
}

void Gesture() {
    GestureChannel& g = S().gesture;
    // A gesture fires only when an axis or flick touched it this frame and x or y exceeds a
    // quarter of full scale.
    if (!(g.axisSeen || g.latched) || (std::abs(g.x) <= kGestureThreshold && std::abs(g.y) <= kGestureThreshold))
        return;
    const double angle = std::atan2(static_cast<double>(g.y), static_cast<double>(g.x));
    // Rounds the angle to the nearest of 8 sectors of 45 degrees. With x > 0 and y = 0 the angle
    // is 0, 8.5 truncates to 8 and 8 % 8 = 0, giving code 718. With only y > 0 the result is 10.5
    // → 10 % 8 = 2, giving 720.
    const int32_t sector = static_cast<int32_t>(angle / (2 * std::numbers::pi) * 8 + 8.5) % 8;
    Notify("InputAction", 1, kGestureCodes[sector]);
    g.changed = 1;
}

bool AnyChanged() {
    const SteeringState& s = S();
    bool changed = s.speed.changed || s.gesture.changed;
    for (const RotationChannel& r : s.rotation) changed = changed || r.changed;
    for (const TurretChannel& t : s.turret) changed = changed || t.changed;
    for (const StrafeChannel& c : s.strafe) changed = changed || c.changed;
    return changed;
}

void MouseSums() {
    int32_t* sums = S().mouseSums;
    // The sums are sent only when nonzero but are reset every frame.
    if (sums[0] || sums[1]) Notify("InputMouseDelta", 2, sums[0], sums[1]);
    sums[0] = sums[1] = 0;
}

}  // namespace

int STS_Set(SectorObject* ship, int32_t enable) {
    // Every story function started here may free the ship or the active
    // control cockpit: the frees wait for the end of the frame's steering.
    SE_Pass pass;
    // Without an input state, a zeroed static state stands in, so the readers below need no null
    // checks.
    static InputState none;
    InputState* in = g_InputState;
    if (!in) {
        none = InputState{};
        in = &none;
    }
    // Steering marks from the last frame are dropped before any input is read.
    std::fill(std::begin(g_STSPressed), std::end(g_STSPressed), 0);
    const int32_t modifier = in->shiftDown ? kModifier : 0;
    ReadButtonsWheelAndHat(in, modifier);
    ReadKeys(in, modifier);

    SteeringState& s = S();
    // With no ship, only mouse sums are kept and reported.
    if (!ship) {
        for (int32_t code : {kMouseX, kMouseY}) {
            const int32_t m = code == kMouseX ? in->mouseDX : in->mouseDY;
            const int32_t action = STS_GetControlMatrix(code, 0, 0);
            if (action == kMouseSum1) s.mouseSums[0] += m;
            else if (action == kMouseSum2) s.mouseSums[1] += m;
        }
        MouseSums();
        return 1;
    }

    // With no system state the frame lasts 0 ms, so ramps do not move that frame.
    Frame fr{in, ship, g_SystemState ? g_SystemState->gameFrameDelta : 0, false, nullptr};
    SetUpChannels(fr);
    // Must follow SetUpChannels, which sets the turret flag it reads.
    const bool manual = ManualSteering(fr, modifier);
    if (enable) ReadSticks(fr);
    MouseDispatch(fr, kMouseX, in->mouseDX);
    MouseDispatch(fr, kMouseY, in->mouseDY);
    // Speed keys act only when the player steers manually. Analog speed input was read above
    // regardless.
    if (enable && manual) SpeedKeys(fr);
    if (enable && fr.Pressed(kAction)) Notify("InputAction", 1, kAction);
    Ramps(fr);
    Gesture();
    // A story notice is sent only when time runs at other than 1.0.
    if (AnyChanged() && g_SystemState && g_SystemState->gameTimeScale != kFixOne) Notify("StopFastForward", 0);
    MouseSums();
    return 1;
}

void STS_ReleaseLever() {
    g_SteeringState.leverDrives = 0;
    // The current lever position becomes the mark the lever must leave by kLeverMove before it
    // drives the speed again.
    g_SteeringState.leverMark = g_InputState ? g_InputState->rudder : 0;
}

void STS_ForgetCockpit(uint32_t cockpitId) {
    // Turret channels pointing at a freed cockpit are cleared, so SetTurretDrive and TurretRamp
    // stop using it.
    for (TurretChannel& t : g_SteeringState.turret)
        if (t.cockpitId == cockpitId) t.cockpitId = 0;
}

void STS_Reset() {
    // Clears the lever takeover and the turret cockpit ids along with every channel.
    g_SteeringState = SteeringState{};
    std::fill(std::begin(g_STSPressed), std::end(g_STSPressed), 0);
    std::fill(std::begin(g_STSPressTime), std::end(g_STSPressTime), 0);
    std::fill(std::begin(g_STSButtonHold), std::end(g_STSButtonHold), 0);
}
