#pragma once
// Slack-name matching: residual records lose their names more often than MFT-slack
// fragments lose their sizes, so a unique size pairs the two. Does nothing yet.
#include <span>

#include "records/candidate.h"

namespace vtr {

// Gives residual-record candidates the name, directory and times of the MFT-slack
// candidate among `others` that their size pairs uniquely. Does nothing yet.
void match_slack_names_to_residual(std::span<RecoverableFile> residual, std::span<const RecoverableFile> others);

// Names carved hits after the MFT-slack candidate they pair with uniquely. Does
// nothing yet.
void match_slack_names_to_carved(std::span<RecoverableFile> carved, std::span<const RecoverableFile> others);

}  // namespace vtr
