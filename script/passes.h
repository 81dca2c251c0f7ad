// Passes of engine operations that run story code in the middle of their
// work (an event function, a notice, a callback). A record that story code
// frees goes at once: out of its id table, its lists and its containers,
// every reference to it dropped and every task waiting on it answered, so
// that no call finds it any more. While a pass is open only its memory (with
// what the running operation may still hold of it) stays, released when the
// outermost pass ends, so an operation never finds what it holds gone from
// under it. Passes nest.
#pragma once

class SE_Pass {
public:
    SE_Pass();
    ~SE_Pass();
    SE_Pass(const SE_Pass&) = delete;
    SE_Pass& operator=(const SE_Pass&) = delete;
};

// 1 while a pass is open.
int SE_InPass();

// The release of the memory of a record that its free path has already taken
// out of reach.
using SE_Release = void (*)(void* record);

// Outside a pass: release(record) at once. Inside one: queued (once for each
// release and record) for the end of the outermost pass, where the queue is
// released in the order of the frees; what a release frees in turn joins it.
void SE_ReleaseAfterPass(SE_Release release, void* record);
