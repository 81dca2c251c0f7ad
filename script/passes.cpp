#include "script/passes.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace {

struct Deferred {
    SE_FreeById free;
    uint32_t id;
    bool operator==(const Deferred&) const = default;
};

struct Pending {
    SE_Release release;
    void* record;
    bool operator==(const Pending&) const = default;
};

int s_depth = 0;
std::vector<Deferred> s_queue;
// Only what still waits: a released record's address may come back with a
// new record before the queue is empty.
std::deque<Pending> s_releases;

// The frees the story asked for, the latest first, then the releases in the
// order of their frees; what they free in turn joins the queues and is
// carried out in the same loop.
void Drain() {
    ++s_depth;
    while (!s_queue.empty() || !s_releases.empty()) {
        if (!s_queue.empty()) {
            const Deferred d = s_queue.back();
            s_queue.pop_back();
            d.free(d.id);
            continue;
        }
        const Pending p = s_releases.front();
        s_releases.pop_front();
        p.release(p.record);
    }
    --s_depth;
}

}  // namespace

SE_Pass::SE_Pass() { ++s_depth; }

SE_Pass::~SE_Pass() {
    if (--s_depth == 0 && (!s_queue.empty() || !s_releases.empty())) Drain();
}

int SE_InPass() { return s_depth > 0 ? 1 : 0; }

int SE_DeferFree(SE_FreeById free, uint32_t id) {
    if (s_depth == 0) return 0;
    const Deferred d{free, id};
    if (std::find(s_queue.begin(), s_queue.end(), d) == s_queue.end()) s_queue.push_back(d);
    return 1;
}

void SE_FreeNowOrAfterPass(SE_FreeById free, uint32_t id) {
    if (!SE_DeferFree(free, id)) free(id);
}

void SE_ForgetDeferredFree(SE_FreeById free, uint32_t id) { std::erase(s_queue, Deferred{free, id}); }

void SE_ReleaseAfterPass(SE_Release release, void* record) {
    if (s_depth == 0) {
        release(record);
        return;
    }
    const Pending p{release, record};
    if (std::find(s_releases.begin(), s_releases.end(), p) == s_releases.end()) s_releases.push_back(p);
}
