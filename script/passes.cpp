#include "script/passes.h"

#include <algorithm>
#include <deque>

namespace {

struct Pending {
    SE_Release release;
    void* record;
    bool operator==(const Pending&) const = default;
};

int s_depth = 0;
// Only what still waits: a released record's address may come back with a
// new record before the queue is empty.
std::deque<Pending> s_queue;

void Drain() {
    ++s_depth;
    while (!s_queue.empty()) {
        const Pending p = s_queue.front();
        s_queue.pop_front();
        p.release(p.record);
    }
    --s_depth;
}

}  // namespace

SE_Pass::SE_Pass() { ++s_depth; }

SE_Pass::~SE_Pass() {
    if (--s_depth == 0 && !s_queue.empty()) Drain();
}

int SE_InPass() { return s_depth > 0 ? 1 : 0; }

void SE_ReleaseAfterPass(SE_Release release, void* record) {
    if (s_depth == 0) {
        release(record);
        return;
    }
    const Pending p{release, record};
    if (std::find(s_queue.begin(), s_queue.end(), p) == s_queue.end()) s_queue.push_back(p);
}
