// vantrove-cli: command calls from the command line, through the same dispatcher the
// window uses, with one AppState per process. A development tool.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_calls.h"
#include "core/app_state.h"

namespace {

constexpr const char* USAGE =
    "usage: vantrove-cli invoke NAME [ARGS-JSON] [NAME [ARGS-JSON] ...]\n"
    "       vantrove-cli scan SOURCE [--options OPTIONS-JSON] [--volume N] [--shadow-copy DEVICE ...]\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const std::string mode = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    // Lives to the end of the process: job threads hold only shared handles to its maps.
    // Never destroyed: its reports (hundreds of thousands of candidates after a large
    // scan) would be freed one allocation at a time only for the process to end; the
    // system takes the memory back at once. The static reference keeps it reachable.
    static vtr::app::AppState& state = *new vtr::app::AppState;
    int code = 2;
    if (mode == "invoke") code = vtr::cli::run_invoke(state, args);
    else if (mode == "scan") code = vtr::cli::run_scan(state, args);
    else std::fputs(USAGE, stderr);
    std::fflush(stdout);
    // Scans still running are stopped; if one does not end in time, leave without
    // static destructors rather than pull them from under a live thread.
    if (!vtr::app::stop_all_scans(state, 10000)) std::quick_exit(code);
    return code;
}
