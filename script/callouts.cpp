#include "script/callouts.h"

#include <algorithm>

SE_CalloutCounts* g_SECallouts = nullptr;

namespace {

// The last two parts of a path: "space/detail.cpp" from an absolute path or
// from one relative to the build folder.
std::string FilePart(const char* path) {
    std::string p = path ? path : "";
    const size_t last = p.find_last_of('/');
    if (last == std::string::npos || last == 0) return p;
    const size_t before = p.find_last_of('/', last - 1);
    return before == std::string::npos ? p : p.substr(before + 1);
}

// Compilers name a function's template instance with its arguments.
std::string FunctionPart(const char* function) {
    std::string f = function ? function : "";
    f.resize(std::min(f.size(), f.find('<')));
    return f;
}

}  // namespace

std::string SE_CalloutKey(const SE_Event& event) {
    return FilePart(event.file) + " " + FunctionPart(event.function) + " " + (event.name ? event.name : "");
}

void SE_CountCallout(const SE_Event& event) {
    if (g_SECallouts) ++(*g_SECallouts)[SE_CalloutKey(event)];
}
