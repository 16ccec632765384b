#pragma once
// Running the system's tools from a test: a command's exit status, or its output.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vtr::test {

// Runs `command` through the shell with its output discarded; the exit status.
inline int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Runs `command` and returns its standard output without the trailing line end.
inline std::string capture(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace vtr::test
