// The answer slot of a module that starts story functions and reads their
// integer answer at once (the space module's root, the cockpit system). Each
// run gets a caller number of its own: the story may start another run of
// the module meanwhile, whose answer comes first, and is not this run's
// while this one waits.
#pragma once

#include <cstdint>

#include "script/callouts.h"
#include "script/values.h"

struct SE_Context;

struct SE_AnswerSlot {
    ScriptValue value;   // the integer answer
    uint16_t arrived;    // 1 once it holds an answer
    uint32_t answerFor;  // the caller number of the run the answer is for
    uint32_t asked;      // the caller number of the last run started
};

// The module's ReturnInt: the run with caller number `caller` answered.
void SE_AnswerSlotTake(SE_AnswerSlot* slot, uint32_t caller, int32_t value);
// Empties the slot (its value released).
void SE_AnswerSlotClear(SE_AnswerSlot* slot);

// Starts the function as SE_RunIntArgs does, for the module with a caller
// number of its own (`mark` set in it, so that the module's ReturnInt tells
// these runs from its other callers), and answers its integer answer, or
// `unanswered` when none came for this run (it waits, or is missing). The
// slot is asked for before and after the run: the story may free the record
// that holds it.
int32_t SE_RunForAnswer(SE_Context* ctx, int32_t module, SE_AnswerSlot* (*slot)(), uint32_t mark, int32_t objectId,
                        SE_Event name, int32_t argc, const int32_t* args, int32_t unanswered);
