#pragma once
// Slack-name matching. MFT slack keeps the names and folders deleted files had
// (NtfsMftSlack candidates) without their data; signature hits and residual MFT
// records bring data without a trustworthy name. When exactly one slack fragment
// fits exactly one such candidate, the candidate takes the fragment's name, folder
// and times and says so in a note; it keeps its own data location.
//
// The donors are the results of earlier stages, which do not change while a stage
// runs, so their index is built once per stage and reused by every batch.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/candidate.h"
#include "sink/stage_context.h"

namespace vtr {

// The slack fragments usable as donors (size above 0, with an extension), by the
// keys the two matchers look them up with; a key that two distinct donors share
// names none.
struct SlackDonorIndex {
    struct Donor {
        std::string id, name, path;
        std::optional<std::string> extension;
        std::optional<uint64_t> parent_record;
        std::optional<int64_t> created_ms, modified_ms, accessed_ms;
        bool path_is_fragment = false;
    };
    static constexpr uint32_t AMBIGUOUS = UINT32_MAX;
    std::vector<Donor> donors;
    std::unordered_map<uint64_t, uint32_t> by_size;
    std::unordered_map<std::string, uint32_t> by_extension_and_size;  // carved_key(...)
};

SlackDonorIndex index_slack_donors(std::span<const RecoverableFile> results);

// The stage's donor index, built from merge.results on first use.
const SlackDonorIndex& stage_slack_donors(StageMergeContext& merge);

// Signature hits with an extension, keyed by (extension folded, size): a hit is
// named only when one donor and no other hit of this call have its key, so two
// hits of one size never collapse into one file.
void match_slack_names_to_carved(std::span<RecoverableFile> carved, const SlackDonorIndex& donors);
void match_slack_names_to_carved(std::span<RecoverableFile> carved, std::span<const RecoverableFile> others);

// Residual records (size above 0, not Unsupported, with resident data or a run),
// keyed by size, which must be unique among this call's targets and among the
// donors. A record without a name takes the donor's when a time, the extension or
// a size of 8 MiB or more confirms the pair. A record keeps its own name; only when
// its path is a fragment and its name equals the donor's (ASCII letters folded)
// does it take the donor's folder, parent and times.
void match_slack_names_to_residual(std::span<RecoverableFile> residual, const SlackDonorIndex& donors);
void match_slack_names_to_residual(std::span<RecoverableFile> residual, std::span<const RecoverableFile> others);

}  // namespace vtr
