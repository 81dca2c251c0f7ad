// Passes of engine operations that run story code in the middle of their
// work (an event function, a notice, a callback). While one is open, a free
// that story code asks for is queued and carried out when the outermost pass
// ends, or, for a record that its free takes out of reach at once, only the
// release of its memory waits; so an operation never finds what it holds
// freed under it. Passes nest.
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

// The release of the memory of a record that its free path has already taken
// out of reach.
using SE_Release = void (*)(void* record);

// Outside a pass: release(record) at once. Inside one: queued (once for each
// release and record) for the end of the outermost pass, where the queue is
// released in the order of the frees; what a release frees in turn joins it.
void SE_ReleaseAfterPass(SE_Release release, void* record);
