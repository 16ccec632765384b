#pragma once
// The calls the bridge makes on WebKit's script replies and script values, seen by
// the window tests: this binary defines those functions itself (a program's own
// definition is the one its code is linked to), notes the thread of each call and
// hands it on to WebKit's. Each of them belongs on the window's thread only.
#include <string>
#include <vector>

namespace vtr::test {

struct ScriptCalls {
    std::vector<std::string> off_window_thread;  // names of calls made on any other thread
    long reply_refs = 0;                         // references the bridge took on replies
    long reply_unrefs = 0;                       // and let go
};

ScriptCalls script_calls();
void reset_script_calls();

}  // namespace vtr::test
