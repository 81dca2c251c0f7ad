/*
 * Keeps one integer answer per module slot. SE_RunForAnswer empties the slot, stamps a fresh
 * caller number and runs the story function. It then reads the answer that SE_AnswerSlotTake
 * stored, but only if that answer carries the same caller number.
 */
#include "script/answers.h"

#include "script/tasks.h"

void SE_AnswerSlotTake(SE_AnswerSlot* slot, uint32_t caller, int32_t value) {
    if (!slot) return;
    SV_Release(&slot->value);
    SV_AssignInt(&slot->value, value);
    slot->arrived = 1;
    slot->answerFor = caller;
}

void SE_AnswerSlotClear(SE_AnswerSlot* slot) {
    if (!slot) return;
    SV_Release(&slot->value);
    slot->value = ScriptValue{};
    slot->arrived = 0;
    slot->answerFor = 0;
}

int32_t SE_RunForAnswer(SE_Context* ctx, int32_t module, SE_AnswerSlot* (*slot)(), uint32_t mark, int32_t objectId,
                        SE_Event name, int32_t argc, const int32_t* args, int32_t unanswered) {
    SE_AnswerSlot* s = slot();
    if (!s || !ctx) return unanswered;
    SE_AnswerSlotClear(s);
    // Never 0: that is the number of the module's runs that nobody reads.
    do {
        // With mark 0x80000000 and asked 0x80000002, the next number is 0x80000003; the OR keeps
        // every number marked.
        s->asked = (s->asked + 1) | mark;
    } while (s->asked == 0);
    const uint32_t caller = s->asked;
    SE_RunIntArgs(ctx, module, caller, objectId, name, SE_RETURN_INT, argc, args);
    s = slot();
    if (!s || !s->arrived || s->answerFor != caller || s->value.tag != VARTYPE_INTEGER) return unanswered;
    return s->value.i;
}
