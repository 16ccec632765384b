#pragma once
// The two result-listing commands: every passing candidate of a report
// (`list_scan_results`), and one counted, narrowed, sorted page of them
// (`list_scan_results_page`). Both recompute everything from the stored report on
// every call; they hold no lock while they work, since reports are immutable.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/app_state.h"
#include "commands/result_filters.h"
#include "records/filters.h"
#include "records/replies.h"

namespace vtr::app {

inline constexpr uint64_t MIN_PAGE_LIMIT = 100;
inline constexpr uint64_t MAX_PAGE_LIMIT = 1200;

// One working entry of a page: the candidate inside the stored report, its category
// and its directory (a view into the candidate, a fixed text or the call's arena).
struct PageEntry {
    std::string_view directory;
    const RecoverableFile* result = nullptr;
    ResultCategory category = ResultCategory::Other;
    uint32_t directory_id = 0;  // index of the directory among the call's distinct ones
};

// Strict orders-before tests for a stable sort.
bool compare_results_by_field(std::string_view key, bool descending, const RecoverableFile& a,
                              const RecoverableFile& b);
bool compare_entries_by_directory(const PageEntry& a, const PageEntry& b);
bool compare_entries_by_name(const PageEntry& a, const PageEntry& b);

// The page of `report` for the filter, as list_scan_results_page answers it.
ResultPage build_result_page(const ScanReport& report, const ResultPageFilter& filter, uint64_t offset,
                             uint64_t limit);

AppResult<std::vector<RecoverableFile>> list_scan_results(AppState& state, const std::string& scan_id,
                                                          const FilterOptions& filter);
AppResult<ResultPage> list_scan_results_page(AppState& state, const std::string& scan_id,
                                             const ResultPageFilter& filter, uint64_t offset, uint64_t limit);

}  // namespace vtr::app
