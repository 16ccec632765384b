#pragma once
// The command-line driver's two modes: a sequence of command calls, and a whole scan
// of one source. Both go through the same dispatcher as the window.
#include <string>
#include <vector>

#include "core/app_state.h"

namespace vtr::cli {

// `invoke NAME [ARGS-JSON] ...`: each reply on its own line; exit code.
int run_invoke(app::AppState& state, const std::vector<std::string>& args);

// `scan SOURCE [--options JSON] [--volume N]`: the final report on standard output.
int run_scan(app::AppState& state, const std::vector<std::string>& args);

}  // namespace vtr::cli
