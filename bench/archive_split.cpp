// Whether a large real file comes back the same however many workers carve: the
// whole signature step (shares dealt to workers, the join) over an image file whose
// every byte is free, by 1, 2 and 4 workers, as the scan of a solid-state disk of
// four cores or more carves. The image and the file come from outside (a scan from
// the command line always carves an image file with one worker):
//   VTR_SPLIT_IMAGE   the image;
//   VTR_SPLIT_FILE    a file lying whole in it;
//   VTR_SPLIT_AT      its offset in the image.
// bench/archive_split.sh builds a 700 MiB stored ZIP starting near a share's end.
// Each run prints the candidates and whether the file's candidate is exact.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "carve/carve_stage.h"
#include "carve/signature_carving.h"
#include "records/scan_report.h"
#include "sink/scan_sink.h"
#include "sink/stage_context.h"

namespace {

uint64_t file_size(const char* path) {
    struct stat st{};
    return path != nullptr && ::stat(path, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void BM_FileAcrossShares(benchmark::State& state) {
    const char* image = std::getenv("VTR_SPLIT_IMAGE");
    const char* file = std::getenv("VTR_SPLIT_FILE");
    const char* at_text = std::getenv("VTR_SPLIT_AT");
    const uint64_t bytes = file_size(image);
    const uint64_t length = file_size(file);
    if (bytes == 0 || length == 0 || at_text == nullptr) {
        state.SkipWithError("set VTR_SPLIT_IMAGE, VTR_SPLIT_FILE and VTR_SPLIT_AT");
        return;
    }
    const uint64_t at = std::strtoull(at_text, nullptr, 10);
    const auto workers = static_cast<uint64_t>(state.range(0));
    vtr::VolumeInfo volume;
    volume.id = image;
    volume.fs_type = "RAW";
    volume.total_bytes = bytes;
    volume.is_read_only_scan_supported = true;
    const vtr::AllocationBitmap bitmap = vtr::new_allocation_bitmap(bytes / 4096, 4096, 0, false);
    size_t candidates = 0;
    bool exact = false;
    size_t inside = 0;
    for (auto _ : state) {
        vtr::ScanSink sink{"split-bench", {}, std::make_shared<vtr::ScanProgressMap>(),
                           std::make_shared<vtr::ScanReportMap>()};
        sink.steps.push_back(
            vtr::ScanStep{vtr::ScanStepKey::Signature, "Signature", vtr::StepStatus::Pending, 0, {}, 0, {}});
        uint64_t overall = 0;
        uint64_t total_units = 100;
        uint64_t discovered = 0;
        std::vector<vtr::RecoverableFile> results;
        std::vector<vtr::RecoverableFile> preview;
        vtr::ScanOptions options{false, false, true, std::nullopt, std::nullopt, std::nullopt, false};
        std::optional<vtr::NtfsBootSummary> boot;
        std::vector<std::string> warnings;
        vtr::StageProgressContext progress{sink, overall, 50, total_units, discovered, workers};
        vtr::StageMergeContext merge{results, preview, nullptr, volume, options, 1, boot, warnings, sink, discovered};
        vtr::CarveStageHooks hooks;
        auto carved = vtr::carve_unallocated_with(volume, bytes, bitmap, workers, vtr::CancelFlag{}, progress, merge,
                                                  hooks);
        if (!carved) {
            state.SkipWithError("carving failed");
            return;
        }
        candidates = carved->size();
        exact = false;
        inside = 0;
        for (const vtr::RecoverableFile& f : *carved) {
            if (f.raw_offset == at && f.size == length) exact = true;
            if (f.raw_offset && *f.raw_offset > at && *f.raw_offset < at + length) ++inside;
        }
    }
    std::fprintf(stderr, "%llu worker(s): %zu candidates, the file %s, %zu more starting inside it\n",
                 static_cast<unsigned long long>(workers), candidates, exact ? "exact" : "NOT exact", inside);
    state.counters["candidates"] = static_cast<double>(candidates);
    state.counters["exact"] = exact ? 1 : 0;
}
BENCHMARK(BM_FileAcrossShares)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
