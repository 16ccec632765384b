#include "carve/carve_stage.h"

#include <iterator>

#include "disk/volume_reader.h"
#include "sink/scan_units.h"
#include "util/saturating.h"

namespace vtr {
namespace {

class OwnedReaderSource final : public ByteSource {
public:
    explicit OwnedReaderSource(VolumeReader reader) : reader_(std::move(reader)) {}
    bool read_exact(uint64_t offset, std::span<uint8_t> out) override {
        return read_volume_at(reader_, offset, out).has_value();
    }

private:
    VolumeReader reader_;
};

void warn(const CarveStageHooks& hooks, std::string text) {
    if (hooks.warning) hooks.warning(std::move(text));
}

}  // namespace

Result<CarveSourceOwner> open_carve_source(const VolumeInfo& volume) {
    VolumeReader reader = TRY(open_volume_reader(volume));
    std::optional<uint64_t> length;
    if (reader.source_length()) length = sat_sub(*reader.source_length(), volume.read_offset);
    return CarveSourceOwner{std::make_unique<OwnedReaderSource>(std::move(reader)), length, {}};
}

std::vector<RecoverableFile> finish_carving(std::vector<RangeCarveOutcome> outcomes, const CarveStageHooks& hooks) {
    std::vector<RecoverableFile> files;
    std::vector<uint64_t> found_ends;
    uint64_t unreadable = 0;
    bool budget = false;
    for (RangeCarveOutcome& outcome : outcomes) {
        unreadable = sat_add(unreadable, outcome.unreadable_bytes);
        budget = budget || outcome.budget_reached;
        std::move(outcome.files.begin(), outcome.files.end(), std::back_inserter(files));
        found_ends.insert(found_ends.end(), outcome.found_ends.begin(), outcome.found_ends.end());
    }
    drop_hits_inside_found_files(files, found_ends);
    if (unreadable > 0)
        warn(hooks, "File signature scan could not read " + std::to_string(unreadable) + " bytes (" +
                        format_size_text(unreadable) + "); they were skipped");
    if (budget)
        warn(hooks, "File signature scan kept its limit of " + std::to_string(hooks.candidate_budget) +
                        " candidates; the unallocated space after the last one kept was not carved");
    return files;
}

}  // namespace vtr
