// How objects leave play: the kill (killed flag, destruction effects and
// sound, a missile's area damage, the unlink), the unlink that removes every
// reference to an object, the free of everything an object owns, and the
// passes over objects, in which a freed object keeps its memory until they end.
#pragma once

#include <cstdint>

#include "script/callouts.h"
#include "script/passes.h"
#include "space/records.h"

// A pass over objects: the frame's space update, the deletion of killed
// objects, a kill, an unlink, a free, a move into a container, and every
// engine call but the frees (script/passes). An object freed while one is
// open ("SA_FreeObject", or any free of the engine's) is out of play at once;
// its memory is released when the outermost pass ends.
using SA_Pass = SE_Pass;

// Kills an object: kind is the cause (0 plain, 2 bullet, 5 missile; 14 and
// 16..21 are quiet removals), killer may be null. A second kill is logged and
// changes nothing. The object is freed later, with its sector's killed children.
void SS_KillObject(SectorObject* object, int16_t kind, SectorObject* killer, int32_t extra);
// The area damage of an exploding bomb in a sector: every child but the
// excluded one and those with flag 0x400 inside the radius takes damage by
// distance, and is killed (or told "KilledBy") when its hull is gone.
void O_KillObjectEvents(SectorObject* sector, SectorObject* bomb, int32_t damage, int32_t radius,
                        SectorObject* excluded);
// Detonates the ship's remote-detonation missiles in its container; 1 when it found one.
int O_RemoteDetonateMissile(SectorObject* ship);
// Removes every reference to the object: from every other object (dependants
// get "SelfDestruct" 19 or are killed in turn), the cockpits, the takes, a
// ship's laser slot and the effects. Mode 1 when the object only leaves a
// sector, 0 on a kill or free. The dependants' "SelfDestruct" is a call-out
// of the unlink's caller (its place names it).
void O_UnlinkObject(SectorObject* object, int mode, SE_Event event = "SelfDestruct");
// The end of an object that depends on another: with an event object it
// runs "SelfDestruct" with the reason (its place the caller's), else it is
// killed and unlinked (once).
constexpr int32_t SA_SELF_DESTRUCT_DEPENDANT = 19;  // what it depended on went
constexpr int32_t SA_SELF_DESTRUCT_EMPTIED = 20;    // a debris field with no smaller form left
void O_SelfDestructOrKill(SectorObject* object, int32_t reason, SE_Event event = "SelfDestruct");
// The kill-sound test, also for launch sounds: the object is in a sector that
// plays sounds everywhere, or the player's object is none or in that sector.
int O_KillSoundPlays(const SectorObject* object);
// Starts the story function "CreateWreck" / "CreateDebris" of a story object
// (the call-out's place is the caller's).
void O_CreateWreck(uint32_t eventObject, SE_Event event = "CreateWreck");
void O_CreateDebris(uint32_t eventObject, SE_Event event = "CreateDebris");

// The damage an object takes from an attacker (kind -1 for area damage); the
// combat code fills it. Nothing until then.
using SA_DamageFn = void (*)(SectorObject* object, SectorObject* attacker, int32_t amount, int32_t kind);
extern SA_DamageFn g_SADamageObject;
void O_DamageObject(SectorObject* object, SectorObject* attacker, int32_t amount, int32_t kind);

// Starts a story function of a story object with integer arguments, as the
// space module (caller 0, integer result). A call-out: the story may free
// anything, what the caller holds is found again after it (SA_FindAgain).
void SA_RunStory(uint32_t storyObject, SE_Event name, int32_t argc, const int32_t* args);
// The same, and its integer answer (in the root's slot, for this run only),
// or `unanswered` when none came (the function waits, or is missing).
int32_t SA_RunForAnswer(uint32_t storyObject, SE_Event name, int32_t argc, const int32_t* args, int32_t unanswered = 0);
