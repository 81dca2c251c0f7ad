// STANDIN: the call recorder of the stand-ins: every stand-in records the calls
// it receives here, in order, so tests can assert the order in which start-up,
// the game loop and the exit drive the modules still to come.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// The recorder is off unless a test turns it on: a game that runs for hours
// must not keep a text for every call of every frame. Turning it off clears
// both records (the test harness does after each test).
void StandIn_SetRecording(bool on);

// Appends a call ("B3D_Init", "SA_UpdateSpace" ...) while recording, and runs
// the hook either way.
void StandIn_Record(const char* call);
const std::vector<std::string>& StandIn_Calls();
void StandIn_ClearCalls();

// Test seams: a call named here answers failure (0 or null); a hook runs after
// every call (tests use it to request a save, a load or a pause at a chosen
// frame).
void StandIn_SetFailure(const char* call, bool fail);
bool StandIn_Fails(const char* call);
using StandInHook = void (*)(const char* call);
void StandIn_SetHook(StandInHook hook);
// Clears both records, the failures and the hook; recording stays as set.
void StandIn_Reset();

// The calls the space simulation makes into the cockpit and the effects as
// objects leave play, recorded while recording with the object's ID and
// numbers ("INS_RemoveObjectReferences 12", "EO_ObjectDestroyedEffect 12 3 0"
// ...) for the order tests of the kill; the list, clearing it, and recording
// one (its text is made only while recording).
const std::vector<std::string>& StandIn_ObjectCalls();
void StandIn_ClearObjectCalls();
void StandIn_RecordObjectCall(const char* call, std::initializer_list<int64_t> numbers = {});
