// Commands run from tests, and the source tree the tests read files from.
#pragma once

#include <string>

// TREVAN_SOURCE_DIR, else the working folder.
std::string SourceDir();
// The bytes of a file under the source tree; empty when it cannot be read.
std::string ReadSource(const std::string& name);
// Runs a command through the shell in the working folder, standard error
// joined to its output, which goes to *out when out is given; its exit
// status, or -1 when it did not exit.
int Shell(const std::string& command, std::string* out = nullptr);
