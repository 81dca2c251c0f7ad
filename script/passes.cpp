#include "script/passes.h"

#include <algorithm>
#include <vector>

namespace {

struct Deferred {
    SE_FreeById free;
    uint32_t id;
    bool operator==(const Deferred&) const = default;
};

int s_depth = 0;
std::vector<Deferred> s_queue;

// The frees the story asked for, the latest first; frees that they ask for in
// turn join the queue and are carried out in the same loop.
void Drain() {
    ++s_depth;
    while (!s_queue.empty()) {
        const Deferred d = s_queue.back();
        s_queue.pop_back();
        d.free(d.id);
    }
    --s_depth;
}

}  // namespace

SE_Pass::SE_Pass() { ++s_depth; }

SE_Pass::~SE_Pass() {
    if (--s_depth == 0 && !s_queue.empty()) Drain();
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
