// Where story code is started from. Every function that starts story code by
// name takes the name as an SE_Event, made from the text at its call, which
// notes the function and file that named it; a function that passes a name
// on takes and hands on the SE_Event, so the place stays its caller's. Each
// such place is a re-entry point (the story may free anything there): tests
// and the replay of the re-entry fuzz target count the places reached through
// g_SECallouts, which is null (nothing counted) unless one of them sets it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct SE_Event {
    const char* name;
    const char* function;
    const char* file;
    // Implicit on purpose: a text at the call is the event, the call its place.
    // NOLINTNEXTLINE(google-explicit-constructor)
    SE_Event(const char* text, const char* fn = __builtin_FUNCTION(), const char* in = __builtin_FILE())
        : name(text), function(fn), file(in) {}
};

// The call-outs reached, by key; counted while it is set.
using SE_CalloutCounts = std::map<std::string, uint32_t>;
extern SE_CalloutCounts* g_SECallouts;

// "<folder>/<file> <function> <event>": the last two parts of the file's
// path, the function's bare name (no template arguments) and the event.
std::string SE_CalloutKey(const SE_Event& event);
// Counts the call-out in g_SECallouts while it is set.
void SE_CountCallout(const SE_Event& event);
