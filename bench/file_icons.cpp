// File-type icon lookups: the first one (icon theme loaded, content type guessed,
// icon drawn and PNG-encoded) and a cached one.
#include <benchmark/benchmark.h>

#include "icons/file_icons.h"

namespace {

void BM_IconFirstLookup(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vtr::app::get_default_file_icon("pdf"));
}

void BM_IconCachedLookup(benchmark::State& state) {
    benchmark::DoNotOptimize(vtr::app::get_default_file_icon("docx"));
    for (auto _ : state) benchmark::DoNotOptimize(vtr::app::get_default_file_icon("docx"));
}

}  // namespace

// One iteration: only the process's first lookup pays for the theme.
BENCHMARK(BM_IconFirstLookup)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconCachedLookup)->Unit(benchmark::kMicrosecond);
