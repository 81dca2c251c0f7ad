/*
 * Finds the source tree and runs shell commands through popen. The merged output is read in
 * 4096-byte chunks until end of file, and then pclose collects the status.
 */
#include "support/shell.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

std::string SourceDir() {
    const char* dir = std::getenv("TREVAN_SOURCE_DIR");
    return dir ? dir : ".";
}

std::string ReadSource(const std::string& name) {
    std::ifstream in(SourceDir() + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int Shell(const std::string& command, std::string* out) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    if (out) *out = text;
    const int status = pclose(p);
    // A command ended by a signal gives -1, the same as a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
