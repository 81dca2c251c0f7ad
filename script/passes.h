// Passes of engine operations that run story code in the middle of their
// work (an event function, a notice, a callback). While one is open, a free
// that story code asks for is queued and carried out when the outermost pass
// ends, so an operation never finds what it holds freed under it. Passes nest;
// every kind of record that story code frees has one function freeing it by
// id, which is what the queue holds.
#pragma once

#include <cstdint>

class SE_Pass {
public:
    SE_Pass();
    ~SE_Pass();
    SE_Pass(const SE_Pass&) = delete;
    SE_Pass& operator=(const SE_Pass&) = delete;
};

// 1 while a pass is open.
int SE_InPass();

// The free of one kind of record by its id.
using SE_FreeById = void (*)(uint32_t id);

// Inside a pass: queues free(id) for the end of the outermost pass (once for
// each free and id) and answers 1. Outside one: answers 0, and the caller
// frees at once.
int SE_DeferFree(SE_FreeById free, uint32_t id);
// The free a story asks for: queued while a pass is open, carried out at once
// otherwise.
void SE_FreeNowOrAfterPass(SE_FreeById free, uint32_t id);
// A record that its free path takes away leaves the queue: its id may name
// another record by the time the pass ends.
void SE_ForgetDeferredFree(SE_FreeById free, uint32_t id);
