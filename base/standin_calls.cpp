// STANDIN: see standin_calls.h.
#include "base/standin_calls.h"

#include <algorithm>

namespace {
std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}
std::vector<std::string>& ObjectCalls() {
    static std::vector<std::string> calls;
    return calls;
}
std::vector<std::string>& Failures() {
    static std::vector<std::string> failures;
    return failures;
}
StandInHook s_hook = nullptr;
bool s_recording = false;
}  // namespace

void StandIn_SetRecording(bool on) {
    s_recording = on;
    // Turning recording on keeps whatever is already recorded; only turning it off empties the
    // records.
    if (on) return;
    // The records' own blocks go too: a test that recorded leaves nothing the
    // next test's measure of memory sees.
    std::vector<std::string>().swap(Calls());
    std::vector<std::string>().swap(ObjectCalls());
}

void StandIn_Record(const char* call) {
    if (s_recording) Calls().emplace_back(call);
    if (s_hook) s_hook(call);
}

const std::vector<std::string>& StandIn_Calls() { return Calls(); }

void StandIn_ClearCalls() { Calls().clear(); }

void StandIn_SetFailure(const char* call, bool fail) {
    auto& f = Failures();
    auto it = std::find(f.begin(), f.end(), call);
    // A name is stored at most once, so a single call with false clears it however often it was
    // set to fail.
    if (fail && it == f.end()) f.emplace_back(call);
    if (!fail && it != f.end()) f.erase(it);
}

bool StandIn_Fails(const char* call) {
    const auto& f = Failures();
    return std::find(f.begin(), f.end(), call) != f.end();
}

void StandIn_SetHook(StandInHook hook) { s_hook = hook; }

// Clearing keeps each vector's capacity, so unlike turning recording off this frees no memory.
void StandIn_Reset() {
    Calls().clear();
    ObjectCalls().clear();
    Failures().clear();
    s_hook = nullptr;
}

const std::vector<std::string>& StandIn_ObjectCalls() { return ObjectCalls(); }

void StandIn_ClearObjectCalls() { ObjectCalls().clear(); }

void StandIn_RecordObjectCall(const char* call, std::initializer_list<int64_t> numbers) {
    if (!s_recording) return;
    std::string text = call;
    // Each number follows a single space, and an empty list records the bare name.
    for (int64_t n : numbers) text += ' ' + std::to_string(n);
    ObjectCalls().push_back(std::move(text));
}
