#include "commands/result_pages.h"

#include <algorithm>
#include <deque>
#include <numeric>
#include <unordered_map>

#include "util/text.h"

namespace vtr::app {

namespace {

// ASCII-folded three-way comparison of two texts (shorter prefix first).
int compare_folded(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(ascii_lower(a[i]));
        const auto y = static_cast<unsigned char>(ascii_lower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int compare_bytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

template <class T>
int compare_values(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

enum class SortKey { Modified, Quality, Size, Name };

SortKey sort_key_of(std::string_view key) {
    if (key == "modified") return SortKey::Modified;
    if (key == "quality") return SortKey::Quality;
    if (key == "size") return SortKey::Size;
    return SortKey::Name;
}

int compare_by_key(SortKey key, const RecoverableFile& a, const RecoverableFile& b) {
    int c = 0;
    switch (key) {
        case SortKey::Modified:
            // A missing time orders before any present one.
            c = a.modified_ms.has_value() != b.modified_ms.has_value()
                    ? (a.modified_ms.has_value() ? 1 : -1)
                    : (a.modified_ms ? compare_values(*a.modified_ms, *b.modified_ms) : 0);
            break;
        case SortKey::Quality: c = compare_values(a.quality, b.quality); break;
        case SortKey::Size: c = compare_values(a.size, b.size); break;
        case SortKey::Name: c = compare_folded(a.name, b.name); break;
    }
    return c != 0 ? c : compare_bytes(a.path, b.path);
}

int compare_name_then_path(const RecoverableFile& a, const RecoverableFile& b) {
    const int c = compare_folded(a.name, b.name);
    return c != 0 ? c : compare_bytes(a.path, b.path);
}

// Sorting a million entries by comparing their candidates chases a pointer per
// comparison. Each entry gets two integer keys that order like the full comparison
// wherever they differ; only entries whose keys tie are compared in full.
struct SortKeys {
    uint64_t k1 = 0, k2 = 0, k3 = 0;
    auto operator<=>(const SortKeys&) const = default;
};

struct SortItem {
    SortKeys keys;
    std::string_view path;  // the last tie-break of every order, read without a pointer chase
    uint32_t index = 0;     // of the entry
};

// Eight ASCII-folded bytes from `from`, big-endian, zero-padded: shorter texts order first.
uint64_t folded_key(std::string_view text, size_t from) {
    uint64_t key = 0;
    for (size_t i = from; i < from + 8; ++i)
        key = (key << 8) | (i < text.size() ? static_cast<unsigned char>(ascii_lower(text[i])) : 0u);
    return key;
}

// `full` compares two entries whose keys tie; nullptr means their paths decide.
template <class KeyOf>
void sort_by_keys(std::vector<PageEntry>& entries, bool descending, KeyOf&& key_of,
                  int (*full)(const RecoverableFile&, const RecoverableFile&)) {
    // Page calls run one at a time on the command thread: the working arrays keep their
    // memory between calls instead of faulting in a hundred megabytes each time.
    thread_local std::vector<SortItem> items;
    thread_local std::vector<PageEntry> sorted;
    items.clear();
    items.reserve(entries.size());
    for (uint32_t i = 0; i < entries.size(); ++i) items.push_back({key_of(entries[i]), entries[i].result->path, i});
    // The earlier position breaks the last tie, which makes this sort stable.
    std::sort(items.begin(), items.end(), [&](const SortItem& a, const SortItem& b) {
        const auto order = a.keys <=> b.keys;
        int c = order < 0 ? -1 : (order > 0 ? 1 : 0);
        if (c == 0) c = full ? full(*entries[a.index].result, *entries[b.index].result) : compare_bytes(a.path, b.path);
        if (c == 0) return a.index < b.index;
        return descending ? c > 0 : c < 0;
    });
    sorted.clear();
    sorted.reserve(entries.size());
    for (const auto& item : items) sorted.push_back(entries[item.index]);
    entries.swap(sorted);
}

SortKeys field_keys(SortKey key, const RecoverableFile& f) {
    switch (key) {
        case SortKey::Modified:
            // Missing first; signed times map to unsigned in the same order.
            return {f.modified_ms ? 1u : 0u, f.modified_ms ? static_cast<uint64_t>(*f.modified_ms) ^ (1ULL << 63) : 0, 0};
        case SortKey::Quality: return {static_cast<uint64_t>(f.quality), 0, 0};
        case SortKey::Size: return {f.size, 0, 0};
        case SortKey::Name: return {folded_key(f.name, 0), folded_key(f.name, 8), 0};
    }
    return {};
}

int compare_name_then_path(const RecoverableFile& a, const RecoverableFile& b);

void sort_by_field(std::vector<PageEntry>& entries, SortKey key, bool descending) {
    // Equal keys mean equal fields, except names longer than the keys hold.
    sort_by_keys(
        entries, descending, [&](const PageEntry& e) { return field_keys(key, *e.result); },
        key == SortKey::Name ? compare_name_then_path : nullptr);
}

// Name order inside each directory rank (all ranks 0 when one directory is shown).
void sort_by_rank_then_name(std::vector<PageEntry>& entries, const std::vector<uint32_t>* rank) {
    sort_by_keys(
        entries, false,
        [&](const PageEntry& e) {
            return SortKeys{rank ? (*rank)[e.directory_id] : 0u, folded_key(e.result->name, 0), folded_key(e.result->name, 8)};
        },
        compare_name_then_path);
}

ResultFilterValues filter_values(std::optional<std::string> query, std::optional<RecoveryQuality> quality,
                                 std::optional<DiscoverySource> source) {
    if (query) *query = ascii_lower(*query);
    return {std::move(query), quality, source};
}

std::map<std::string, uint64_t> zero_category_counts() {
    std::map<std::string, uint64_t> counts;
    for (auto name : RESULT_CATEGORY_NAMES) counts.emplace(name, 0);
    return counts;
}

// Distinct directories of one page call and how many entries each holds. Reports are
// ordered by path, so neighbours usually share a directory: the last one is kept at
// hand before the hash lookup.
class DirectoryTally {
public:
    uint32_t add(std::string_view directory) {
        if (!texts_.empty() && texts_[last_] == directory) {
            ++counts_[last_];
            return last_;
        }
        auto [it, inserted] = index_.try_emplace(directory, static_cast<uint32_t>(texts_.size()));
        if (inserted) {
            texts_.push_back(directory);
            counts_.push_back(0);
        }
        last_ = it->second;
        ++counts_[last_];
        return last_;
    }
    const std::vector<std::string_view>& texts() const { return texts_; }
    const std::vector<uint64_t>& counts() const { return counts_; }

    // Directory ids in ascending byte order of their texts.
    std::vector<uint32_t> sorted_ids() const {
        std::vector<uint32_t> ids(texts_.size());
        std::iota(ids.begin(), ids.end(), 0u);
        std::sort(ids.begin(), ids.end(), [&](uint32_t a, uint32_t b) { return texts_[a] < texts_[b]; });
        return ids;
    }

private:
    std::unordered_map<std::string_view, uint32_t> index_;
    std::vector<std::string_view> texts_;
    std::vector<uint64_t> counts_;
    uint32_t last_ = 0;
};

// Entries of every passing candidate in report order, counted by category and by
// directory. Directories that are not a prefix of their path live in `arena`.
void collect_page_entries(std::vector<PageEntry>& entries, const std::vector<RecoverableFile>& results,
                          const ResultFilterValues& filter, std::deque<std::string>& arena, DirectoryTally& directories,
                          std::map<std::string, uint64_t>& categories) {
    entries.clear();
    entries.reserve(results.size());
    std::array<uint64_t, RESULT_CATEGORY_NAMES.size()> category_counts{};
    std::string scratch;
    for (const auto& file : results) {
        if (!result_matches_page_filter(file, filter)) continue;
        std::string_view directory = result_directory_view(file, scratch);
        if (!scratch.empty() && directory.data() >= scratch.data() &&
            directory.data() < scratch.data() + scratch.size()) {
            arena.emplace_back(directory);
            directory = arena.back();
        }
        scratch.clear();
        const ResultCategory category = result_category(file);
        ++category_counts[static_cast<size_t>(category)];
        entries.push_back({directory, &file, category, directories.add(directory)});
    }
    categories["All"] += entries.size();
    for (size_t i = 1; i < category_counts.size(); ++i) categories[std::string(RESULT_CATEGORY_NAMES[i])] += category_counts[i];
}

// Keeps the entries whose normalised directory equals `directory`, in order.
void keep_entries_in_directory(std::vector<PageEntry>& entries, const std::string& directory,
                               const DirectoryTally& directories) {
    std::vector<int8_t> matches(directories.texts().size(), -1);
    std::erase_if(entries, [&](const PageEntry& entry) {
        int8_t& match = matches[entry.directory_id];
        if (match < 0) match = normalize_directory_filter(entry.directory) == directory ? 1 : 0;
        return match == 0;
    });
}

uint64_t page_start(uint64_t offset, uint64_t total, uint64_t limit) {
    if (total == 0) return 0;
    const uint64_t clamped = std::min(offset, total - 1);
    return clamped - clamped % limit;
}

}  // namespace

bool compare_results_by_field(std::string_view key, bool descending, const RecoverableFile& a,
                              const RecoverableFile& b) {
    const int c = compare_by_key(sort_key_of(key), a, b);
    return descending ? c > 0 : c < 0;
}

bool compare_entries_by_directory(const PageEntry& a, const PageEntry& b) {
    const int c = compare_bytes(a.directory, b.directory);
    if (c != 0) return c < 0;
    return compare_name_then_path(*a.result, *b.result) < 0;
}

bool compare_entries_by_name(const PageEntry& a, const PageEntry& b) {
    return compare_name_then_path(*a.result, *b.result) < 0;
}

ResultPage build_result_page(const ScanReport& report, const ResultPageFilter& filter, uint64_t offset,
                             uint64_t limit) {
    const ResultFilterValues values = filter_values(filter.query, filter.quality, filter.source);
    const bool any_category = !filter.category || *filter.category == "All";
    const bool any_directory = !filter.directory || filter.directory->empty();
    const bool directory_view = filter.view_mode && *filter.view_mode == "directory";
    limit = std::clamp(limit, MIN_PAGE_LIMIT, MAX_PAGE_LIMIT);

    ResultPage page;
    page.limit = limit;
    page.category_counts = zero_category_counts();
    std::deque<std::string> arena;
    DirectoryTally directories;
    thread_local std::vector<PageEntry> entries;
    collect_page_entries(entries, report.results, values, arena, directories, page.category_counts);

    if (!any_category)
        std::erase_if(entries, [&](const PageEntry& e) { return to_text(e.category) != *filter.category; });
    const std::vector<uint32_t> sorted_ids = directories.sorted_ids();
    if (!any_directory) {
        keep_entries_in_directory(entries, normalize_directory_filter(*filter.directory), directories);
        if (directory_view) sort_by_rank_then_name(entries, nullptr);
    } else if (directory_view) {
        // Ranks stand in for the directory texts: same order, integer comparisons.
        std::vector<uint32_t> rank(sorted_ids.size());
        for (uint32_t r = 0; r < sorted_ids.size(); ++r) rank[sorted_ids[r]] = r;
        sort_by_rank_then_name(entries, &rank);
    }
    if (filter.sort_by) {
        const bool descending = filter.sort_dir && eq_ignore_ascii_case(*filter.sort_dir, "desc");
        sort_by_field(entries, sort_key_of(*filter.sort_by), descending);
    }

    page.total = entries.size();
    page.offset = page_start(offset, page.total, limit);
    const uint64_t end = std::min<uint64_t>(page.total, page.offset + limit);
    page.results.reserve(end - page.offset);
    for (uint64_t i = page.offset; i < end; ++i) page.results.push_back(*entries[i].result);
    page.directory_counts.reserve(sorted_ids.size());
    for (uint32_t id : sorted_ids)
        page.directory_counts.push_back({std::string(directories.texts()[id]), directories.counts()[id]});
    return page;
}

namespace {

// The stored report of a scan; when there is none, whether the scan is known (started
// and not yet reporting) or unknown (ScanNotFound). `reports` is held while
// `progress` is checked, the one permitted nesting.
AppResult<std::shared_ptr<const ScanReport>> report_or_pending(AppState& state, const std::string& scan_id) {
    std::lock_guard reports_lock(state.reports->mutex);
    auto it = state.reports->entries.find(scan_id);
    if (it != state.reports->entries.end()) return it->second;
    std::lock_guard progress_lock(state.progress->mutex);
    if (state.progress->entries.contains(scan_id)) return std::shared_ptr<const ScanReport>();
    return app_fail(AppError::scan_not_found(scan_id));
}

}  // namespace

AppResult<std::vector<RecoverableFile>> list_scan_results(AppState& state, const std::string& scan_id,
                                                          const FilterOptions& filter) {
    auto report = APP_TRY(report_or_pending(state, scan_id));
    if (!report) return std::vector<RecoverableFile>{};
    return collect_filtered_results(report->results, filter_values(filter.query, filter.quality, filter.source));
}

AppResult<ResultPage> list_scan_results_page(AppState& state, const std::string& scan_id,
                                             const ResultPageFilter& filter, uint64_t offset, uint64_t limit) {
    auto report = APP_TRY(report_or_pending(state, scan_id));
    if (!report) {
        ResultPage empty;
        empty.limit = limit;  // echoed as asked: nothing was paged
        empty.category_counts = zero_category_counts();
        return empty;
    }
    return build_result_page(*report, filter, offset, limit);
}

}  // namespace vtr::app
