// Result pages against a plain reading of the listing rules: random reports and
// filters, each page built the fast way (integer sort keys, directory tallies) must
// equal the page built step by step with ordinary stable sorts.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "commands/result_filters.h"
#include "commands/result_pages.h"

using namespace vtr;
using namespace vtr::app;

namespace {

// Folds ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale and the bytes of a UTF-8 letter stay intact.
std::string folded(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Lexicographic byte order, bytes unsigned.
int bytes_order(std::string_view a, std::string_view b) {
    // char_traits<char> compares bytes as unsigned, so 0xC3 sorts after 'z' even where char is
    // signed.
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Three-way comparison for one sort key; a key it does not know, such as "other", sorts by name.
// Equal values are decided by the path, compared with its case kept: "Report.jpg" and "report.jpg"
// tie as names and are then ordered by their paths.
int field_order(const std::string& key, const RecoverableFile& a, const RecoverableFile& b) {
    int c = 0;
    if (key == "modified") {
        const auto& x = a.modified_ms;
        const auto& y = b.modified_ms;
        // A missing time is smaller than any present one, negative ones included, and two missing
        // times tie. Ascending order therefore lists undated files first.
        c = (!x && !y) ? 0 : !x ? -1 : !y ? 1 : (*x < *y ? -1 : (*x > *y ? 1 : 0));
    } else if (key == "quality") {
        c = a.quality < b.quality ? -1 : (b.quality < a.quality ? 1 : 0);
    } else if (key == "size") {
        c = a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
    } else {
        c = bytes_order(folded(a.name), folded(b.name));
    }
    return c != 0 ? c : bytes_order(a.path, b.path);
}

int name_order(const RecoverableFile& a, const RecoverableFile& b) {
    const int c = bytes_order(folded(a.name), folded(b.name));
    return c != 0 ? c : bytes_order(a.path, b.path);
}

// file points into the report's results, so the report must outlive the entries and its vector
// must not change meanwhile.
struct Entry {
    std::string directory;
    const RecoverableFile* file;
    std::string category;
};

// The order of the steps is the rule being tested: match the page filter, tally, narrow by
// category and directory, order for the view, apply the chosen sort, then cut out one page.
ResultPage reference_page(const ScanReport& report, const ResultPageFilter& f, uint64_t offset, uint64_t limit) {
    ResultFilterValues values{f.query ? std::optional(folded(*f.query)) : std::nullopt, f.quality, f.source};
    // A limit of 0 becomes 100 and 5000 would become 1200. This also keeps the division by limit
    // below from dividing by zero.
    limit = std::clamp<uint64_t>(limit, 100, 1200);
    ResultPage page;
    page.limit = limit;
    // Categories without a hit stay in the map with a count of zero, which matters because the
    // test compares whole maps.
    for (auto name : RESULT_CATEGORY_NAMES) page.category_counts[std::string(name)] = 0;
    std::map<std::string, uint64_t> directories;
    std::vector<Entry> entries;
    for (const auto& file : report.results) {
        if (!result_matches_page_filter(file, values)) continue;
        Entry e{result_directory(file), &file, std::string(to_text(result_category(file)))};
        // Tallies are taken before the category and directory filters, so choosing a category does
        // not change the counts of the others.
        ++page.category_counts[e.category];
        ++page.category_counts["All"];
        ++directories[e.directory];
        entries.push_back(std::move(e));
    }
    // Only the exact text "All" lifts the filter; "all" is compared like any other category name.
    if (f.category && *f.category != "All")
        std::erase_if(entries, [&](const Entry& e) { return e.category != *f.category; });
    const bool directory_view = f.view_mode == std::optional<std::string>("directory");
    if (f.directory && !f.directory->empty()) {
        const std::string wanted = normalize_directory_filter(*f.directory);
        // Both sides are normalized, so different spellings of one directory can meet.
        std::erase_if(entries, [&](const Entry& e) { return normalize_directory_filter(e.directory) != wanted; });
        if (directory_view)
            std::stable_sort(entries.begin(), entries.end(),
                             [](const Entry& a, const Entry& b) { return name_order(*a.file, *b.file) < 0; });
    } else if (directory_view) {
        // With no directory chosen, the directory view groups entries by directory and orders
        // names within each group. Outside that view the report's own order stays.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            const int c = bytes_order(a.directory, b.directory);
            return c != 0 ? c < 0 : name_order(*a.file, *b.file) < 0;
        });
    }
    // The sort runs over the view's order and is stable, so entries that tie on key and path keep
    // their earlier places. "DESC" counts as descending, while "descending" sorts ascending.
    if (f.sort_by) {
        const bool descending = f.sort_dir && folded(*f.sort_dir) == "desc";
        std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            const int c = field_order(*f.sort_by, *a.file, *b.file);
            // Flipping the sign also reverses the path tie-break, but leaves full ties in their
            // earlier order, which reversing the sorted list would not.
            return descending ? c > 0 : c < 0;
        });
    }
    page.total = entries.size();
    // An offset past the end falls back to the last page, and others round down to a page start.
    // With 250 entries, limit 100 and offset 499: min(499, 249) = 249, 249 / 100 * 100 = 200, so
    // entries 200 to 249 are shown. The check for zero keeps total - 1 from wrapping.
    page.offset = page.total == 0 ? 0 : std::min(offset, page.total - 1) / limit * limit;
    for (uint64_t i = page.offset; i < std::min(page.total, page.offset + limit); ++i)
        page.results.push_back(*entries[i].file);
    for (const auto& [path, count] : directories) page.directory_counts.push_back({path, count});
    return page;
}

template <class T>
const T& pick(std::mt19937_64& rng, const std::vector<T>& options) {
    // options must not be empty, and the returned reference lives only as long as that vector.
    return options[rng() % options.size()];
}

// Names that share long prefixes (past the sort keys' sixteen bytes), differ only in
// case, hold non-ASCII bytes; paths with either separator, drive roots, carved hits
// and broken parent chains.
ScanReport random_report(std::mt19937_64& rng, size_t count) {
    const std::vector<std::string> stems = {"a", "B", "report", "Report", "averyveryverylongname-0", "averyveryverylongname-1",
                                            "AVERYVERYVERYLONGNAME-0", "\xC3\xA9t\xC3\xA9", "z", "", "file\x01"};
    const std::vector<std::optional<std::string>> extensions = {std::nullopt, "", "jpg", "JPG", "docx", "zip", "exe", "tar.gz"};
    const std::vector<std::string> folders = {"C:\\Users\\Ann", "C:", "c:", "\\Docs", "/Docs/Sub", "", "\\carved", "\\Carved",
                                              "C:\\Users\\Ann\\", "D:/x/y"};
    ScanReport report;
    for (size_t i = 0; i < count; ++i) {
        RecoverableFile f;
        // The index makes every id unique, so comparing ids reveals two otherwise equal files in
        // swapped places.
        f.id = (rng() % 8 == 0 ? "fat-dir-" : "mft-") + std::to_string(i);
        const auto& ext = pick(rng, extensions);
        f.name = pick(rng, stems) + (ext ? "." + *ext : "");
        f.extension = ext;
        f.path = pick(rng, folders) + (rng() % 2 ? "\\" : "/") + f.name;
        if (rng() % 6 == 0) f.content_kind = static_cast<ContentKind>(rng() % 9);
        // Sizes stay between 0 and 4 so that many files tie and the path tie-break is put to work.
        f.size = rng() % 4 == 0 ? 0 : rng() % 5;
        f.state = static_cast<FileState>(rng() % 3);
        f.quality = static_cast<RecoveryQuality>(rng() % 4);
        f.source = rng() % 3 == 0 ? DiscoverySource::Signature : DiscoverySource::Mft;
        // The cast comes before the subtraction, giving times from -3 to 3 instead of an unsigned
        // wrap; about a third of the files have none.
        if (rng() % 3 != 0) f.modified_ms = static_cast<int64_t>(rng() % 7) - 3;
        if (rng() % 10 == 0) f.notes.push_back("Parent directory chain is incomplete; original path may be a fragment");
        report.results.push_back(std::move(f));
    }
    return report;
}

ResultPageFilter random_filter(std::mt19937_64& rng) {
    const auto maybe = [&](const std::vector<std::string>& options) -> std::optional<std::string> {
        // One index more than there are options stands for an unset field, as likely as each
        // single option.
        const size_t i = rng() % (options.size() + 1);
        return i == options.size() ? std::nullopt : std::optional(options[i]);
    };
    ResultPageFilter f;
    f.query = maybe({"", "REPORT", "jpg", "image", "\xC3\xA9", "carved"});
    if (rng() % 4 == 0) f.quality = static_cast<RecoveryQuality>(rng() % 4);
    if (rng() % 4 == 0) f.source = rng() % 2 ? DiscoverySource::Signature : DiscoverySource::Mft;
    f.category = maybe({"All", "all", "Image", "Other", "Directory", "Archive"});
    f.directory = maybe({"", "C:", "C:\\", "c:\\", "\\Docs\\", "/Docs/Sub", "\\", "\\Path Lost", "\\\\"});
    f.view_mode = maybe({"directory", "Directory", "type"});
    f.sort_by = maybe({"name", "modified", "quality", "size", "other"});
    f.sort_dir = maybe({"desc", "DESC", "asc", "descending"});
    return f;
}

}  // namespace

TEST(ResultPages, FastPagesEqualTheStepByStepReading) {
    // A fixed seed repeats the same rounds, so the round named in a failure can be run again.
    std::mt19937_64 rng(20240607);
    for (int round = 0; round < 400; ++round) {
        const ScanReport report = random_report(rng, rng() % 400);
        const ResultPageFilter filter = random_filter(rng);
        // Reports hold at most 399 files, so offsets up to 499 also reach past the end.
        const uint64_t offset = rng() % 500;
        const uint64_t limit = rng() % 3 == 0 ? 0 : 100 + rng() % 50;
        const ResultPage fast = build_result_page(report, filter, offset, limit);
        const ResultPage slow = reference_page(report, filter, offset, limit);
        ASSERT_EQ(fast.total, slow.total) << "round " << round;
        ASSERT_EQ(fast.offset, slow.offset) << "round " << round;
        ASSERT_EQ(fast.category_counts, slow.category_counts) << "round " << round;
        ASSERT_EQ(fast.directory_counts, slow.directory_counts) << "round " << round;
        // Must stop the test on a mismatch, because the loop below indexes both lists by the fast
        // page's size.
        ASSERT_EQ(fast.results.size(), slow.results.size()) << "round " << round;
        for (size_t i = 0; i < fast.results.size(); ++i)
            ASSERT_EQ(fast.results[i].id, slow.results[i].id) << "round " << round << " entry " << i;
    }
}
