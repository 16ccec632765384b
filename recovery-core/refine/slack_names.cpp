#include "refine/slack_names.h"

namespace vtr {

// Pass-through until the slack-name matching is built.
void match_slack_names_to_residual(std::span<RecoverableFile>, std::span<const RecoverableFile>) {}

void match_slack_names_to_carved(std::span<RecoverableFile>, std::span<const RecoverableFile>) {}

}  // namespace vtr
