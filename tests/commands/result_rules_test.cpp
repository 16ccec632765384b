/*
 * Pins down the rules by which recovered files are filtered, sorted into categories and
 * directories, ordered and cut into pages. The first tests feed hand-built candidates straight to
 * the filter functions; the later ones put such candidates into a report and read back a page, so
 * the same rules are seen working together. The last test goes through the application state
 * instead, where a scan may have progress but no report yet. Expected values are spelled out as
 * literals, so a change of rule has to be made here too.
 */
#include <gtest/gtest.h>

#include <memory>

#include "commands/result_filters.h"
#include "commands/result_pages.h"

using namespace vtr;
using namespace vtr::app;

namespace {

// The id is built before the name is moved from; the other way round it could lose the name.
// Extension, state, quality and source keep their defaults unless a test sets them.
RecoverableFile file(std::string name, std::string path) {
    RecoverableFile f;
    f.id = "mft-" + name;
    f.name = std::move(name);
    f.path = std::move(path);
    return f;
}

// Takes the candidate by value and sets the extension apart from the name, so a test can make the
// two disagree.
RecoverableFile with_ext(RecoverableFile f, std::string ext) {
    f.extension = std::move(ext);
    return f;
}

}  // namespace

TEST(ResultFilters, QueryLowersNameAndPathButNotTheStoredExtension) {
    const auto named = file("photo.JPG", "\\a\\photo.JPG");
    // Neither the name nor the path holds the query here, so a match can come only from the
    // extension field.
    const auto by_ext = with_ext(file("x", "\\a\\x"), "jpg");
    const auto upper_ext = with_ext(file("x", "\\a\\x"), "JPG");
    auto imaged = file("y", "\\a\\y");
    imaged.content_kind = ContentKind::Image;
    EXPECT_TRUE(result_matches_filter(named, "jpg"));
    EXPECT_TRUE(result_matches_filter(by_ext, "jpg"));
    EXPECT_FALSE(result_matches_filter(upper_ext, "jpg"));
    // The content kind is searchable as text: nothing else in this candidate contains "image".
    EXPECT_TRUE(result_matches_filter(imaged, "image"));
    EXPECT_TRUE(result_matches_filter(upper_ext, ""));

    auto in_use = named;
    in_use.state = FileState::InUse;
    // Even a filter with nothing set rejects InUse, while Unknown passes.
    EXPECT_FALSE(result_matches_page_filter(in_use, {}));
    auto unknown = named;
    unknown.state = FileState::Unknown;
    EXPECT_TRUE(result_matches_page_filter(unknown, {}));
    EXPECT_FALSE(result_matches_page_filter(named, {std::nullopt, RecoveryQuality::Partial, std::nullopt}));
    EXPECT_FALSE(result_matches_page_filter(named, {std::nullopt, std::nullopt, DiscoverySource::Signature}));
}

TEST(ResultFilters, Categories) {
    struct Case {
        std::optional<std::string> ext;
        std::optional<ContentKind> kind;
        ResultCategory expected;
    };
    // The extension is compared whole and without regard to case: "JPEG" is an image, but "jpeg2"
    // and ".jpg" are Other. A known content kind outranks it, so "docx" with Archive content
    // counts as an archive.
    const Case cases[] = {
        {"JPEG", std::nullopt, ResultCategory::Image},      {"jpeg2", std::nullopt, ResultCategory::Other},
        {".jpg", std::nullopt, ResultCategory::Other},      {"docx", ContentKind::Archive, ResultCategory::Archive},
        {"bat", std::nullopt, ResultCategory::Code},        {"ps1", std::nullopt, ResultCategory::Code},
        {"cmd", std::nullopt, ResultCategory::Executable},  {"appx", std::nullopt, ResultCategory::Executable},
        {"log", std::nullopt, ResultCategory::Document},    {"csv", std::nullopt, ResultCategory::Spreadsheet},
        {"7z", std::nullopt, ResultCategory::Archive},      {"C", std::nullopt, ResultCategory::Code},
        {"", std::nullopt, ResultCategory::Other},          {std::nullopt, std::nullopt, ResultCategory::Other},
        {"webm", std::nullopt, ResultCategory::Video},      {"flac", std::nullopt, ResultCategory::Audio},
        {"pptx", std::nullopt, ResultCategory::Presentation},
    };
    for (const auto& c : cases) {
        auto f = file("n", "\\n");
        f.extension = c.ext;
        f.content_kind = c.kind;
        EXPECT_EQ(result_category(f), c.expected) << c.ext.value_or("(none)");
    }
    // A directory is recognised from its id and Unsupported quality, but only as a fallback: an
    // extension wins, and the id is matched with case, so "FAT-dir-12" falls to Other.
    auto dir = file("d", "\\d");
    dir.id = "fat-dir-12";
    dir.quality = RecoveryQuality::Unsupported;
    EXPECT_EQ(result_category(dir), ResultCategory::Directory);
    dir.extension = "txt";
    EXPECT_EQ(result_category(dir), ResultCategory::Document);
    dir.extension = std::nullopt;
    dir.id = "FAT-dir-12";
    EXPECT_EQ(result_category(dir), ResultCategory::Other);
}

TEST(ResultFilters, Directories) {
    // Slashes become backslashes and trailing separators are dropped before the last part is cut
    // off, so "C:/Users/Ann/" gives "C:\Users". A drive root keeps its backslash, a path without a
    // parent gives "\", and letter case is kept.
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\Users\\Ann\\a.txt", "C:\\Users\\Ann"}, {"C:\\a.txt", "C:\\"}, {"C:/Users/Ann/", "C:\\Users"},
        {"\\a.txt", "\\"}, {"a.txt", "\\"}, {"", "\\"}, {"c:/a.txt", "c:\\"}, {"\\x\\y\\\\", "\\x"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(result_directory(file("a", path)), expected) << path;

    // A signature find under the carved folder has no real location, whichever slash or case the
    // path uses. The source alone is not enough: under \Photos it keeps its directory.
    auto carved = file("a", "\\Carved\\0001.jpg");
    carved.source = DiscoverySource::Signature;
    EXPECT_EQ(result_directory(carved), "\\Path Lost");
    carved.path = "/carved/x.jpg";
    EXPECT_EQ(result_directory(carved), "\\Path Lost");
    carved.path = "\\Photos\\x.jpg";
    EXPECT_EQ(result_directory(carved), "\\Photos");
    auto broken = file("b", "\\Orphan\\b.txt");
    // The sentence is found inside a longer note that is not the first, so the notes are searched
    // by content.
    broken.notes = {"x", "note: Parent directory chain is incomplete; original path may be a fragment."};
    EXPECT_EQ(result_directory(broken), "\\Path Lost");

    // A single "/" means the root, but two backslashes reduce to an empty filter.
    const std::pair<std::string, std::string> filters[] = {
        {"C:", "C:\\"}, {"C:\\", "C:\\"}, {"C:\\Users\\", "C:\\Users"}, {"/", "\\"}, {"\\\\", ""}, {"c:\\users", "c:\\users"},
    };
    for (const auto& [text, expected] : filters) EXPECT_EQ(normalize_directory_filter(text), expected) << text;
}

namespace {

// Entries rotate through \d0, \d1 and \d2: with n = 7 they hold 3, 2 and 2 files. Zero padding
// makes name order equal report order.
ScanReport numbered_report(size_t n) {
    ScanReport r;
    r.id = "scan-1";
    for (size_t i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04zu.txt", i);
        r.results.push_back(with_ext(file(name, std::string("\\d") + std::to_string(i % 3) + "\\" + name), "txt"));
    }
    return r;
}

std::vector<std::string> names_of(const ResultPage& page) {
    std::vector<std::string> out;
    for (const auto& f : page.results) out.push_back(f.name);
    return out;
}

}  // namespace

TEST(ResultPages, OffsetsAlignToPagesAndLimitsClamp) {
    const ScanReport r = numbered_report(250);
    struct Case {
        uint64_t offset, limit, want_offset, want_limit, want_count;
    };
    // The limit is fixed first, then the offset is rounded down to a multiple of it. Offset 249
    // with limit 1 becomes limit 100 and offset 200, leaving 50 entries; offset 1000 falls back to
    // that same last page.
    const Case cases[] = {
        {0, 100, 0, 100, 100}, {150, 100, 100, 100, 100}, {1000, 100, 200, 100, 50},
        {0, 0, 0, 100, 100},   {0, 5000, 0, 1200, 250},    {249, 1, 200, 100, 50},
    };
    for (const auto& c : cases) {
        const ResultPage page = build_result_page(r, {}, c.offset, c.limit);
        EXPECT_EQ(page.total, 250u);
        EXPECT_EQ(page.offset, c.want_offset) << c.offset;
        EXPECT_EQ(page.limit, c.want_limit);
        // Must be an ASSERT, since front() below needs a non-empty page.
        ASSERT_EQ(page.results.size(), c.want_count);
        EXPECT_EQ(page.results.front().name, r.results[c.want_offset].name);
    }
    const ResultPage empty = build_result_page(ScanReport{}, {}, 7, 7);
    EXPECT_EQ(empty.total, 0u);
    EXPECT_EQ(empty.offset, 0u);
    EXPECT_EQ(empty.limit, 100u);
    // Every category is present even at zero, whereas directories appear only when they hold
    // something.
    EXPECT_EQ(empty.category_counts.size(), 12u);
    EXPECT_TRUE(empty.directory_counts.empty());
}

TEST(ResultPages, CountsCoverEveryPassingEntryBeforeNarrowing) {
    ScanReport r = numbered_report(7);
    for (int i = 0; i < 3; ++i) r.results.push_back(with_ext(file("p" + std::to_string(i) + ".png", "\\pics\\p.png"), "png"));
    auto live = with_ext(file("live.png", "\\pics\\live.png"), "png");
    live.state = FileState::InUse;
    r.results.push_back(live);

    ResultPageFilter images;
    images.category = "Image";
    const ResultPage page = build_result_page(r, images, 0, 100);
    EXPECT_EQ(page.total, 3u);
    EXPECT_EQ(page.category_counts.at("All"), 10u);
    EXPECT_EQ(page.category_counts.at("Image"), 3u);
    EXPECT_EQ(page.category_counts.at("Document"), 7u);
    ASSERT_EQ(page.directory_counts.size(), 4u);
    EXPECT_EQ(page.directory_counts[0].path, "\\d0");
    EXPECT_EQ(page.directory_counts[3].path, "\\pics");
    EXPECT_EQ(page.directory_counts[3].count, 3u);  // the InUse candidate is never counted

    // Category names are matched with case, so "all" is not the unfiltered "All" and selects
    // nothing.
    ResultPageFilter lower_all;
    lower_all.category = "all";
    EXPECT_EQ(build_result_page(r, lower_all, 0, 100).total, 0u);

    ResultPageFilter in_dir;
    // The trailing backslash is normalised away before comparing with \d1.
    in_dir.directory = "\\d1\\";
    in_dir.view_mode = "directory";
    const ResultPage d1 = build_result_page(r, in_dir, 0, 100);
    EXPECT_EQ(d1.total, 2u);  // f0001, f0004
    EXPECT_EQ(names_of(d1), (std::vector<std::string>{"f0001.txt", "f0004.txt"}));
    EXPECT_EQ(d1.directory_counts.size(), 4u);
}

TEST(ResultPages, SortsAreStableWithPathTieBreaks) {
    ScanReport r;
    auto a = file("B.txt", "\\z\\B.txt");
    a.modified_ms = 5;
    a.size = 10;
    auto b = file("a.txt", "\\y\\a.txt");
    b.size = 10;
    auto c = file("c.txt", "\\x\\c.txt");
    c.modified_ms = 1;
    c.size = 1;
    r.results = {a, b, c};

    auto sorted = [&](std::optional<std::string> by, std::optional<std::string> dir, std::optional<std::string> view) {
        ResultPageFilter f;
        f.sort_by = std::move(by);
        f.sort_dir = std::move(dir);
        f.view_mode = std::move(view);
        return names_of(build_result_page(r, f, 0, 100));
    };
    using V = std::vector<std::string>;
    // A missing time sorts before any known one, so a.txt precedes times 1 and 5.
    EXPECT_EQ(sorted("modified", std::nullopt, std::nullopt), (V{"a.txt", "c.txt", "B.txt"}));
    EXPECT_EQ(sorted("modified", "DESC", std::nullopt), (V{"B.txt", "c.txt", "a.txt"}));
    // Only "desc", in any case, reverses the order; other words mean ascending.
    EXPECT_EQ(sorted("modified", "descending", std::nullopt), (V{"a.txt", "c.txt", "B.txt"}));
    EXPECT_EQ(sorted("size", std::nullopt, std::nullopt), (V{"c.txt", "a.txt", "B.txt"}));  // \y before \z
    // Descending reverses the path tie-break too: \z now comes before \y.
    EXPECT_EQ(sorted("size", "desc", std::nullopt), (V{"B.txt", "a.txt", "c.txt"}));
    EXPECT_EQ(sorted("name", std::nullopt, std::nullopt), (V{"a.txt", "B.txt", "c.txt"}));
    // An unknown key sorts by name, ignoring case; no key at all keeps report order.
    EXPECT_EQ(sorted("anything", std::nullopt, std::nullopt), (V{"a.txt", "B.txt", "c.txt"}));
    EXPECT_EQ(sorted(std::nullopt, std::nullopt, std::nullopt), (V{"B.txt", "a.txt", "c.txt"}));
    // The directory view orders by directory when no key is given, but its name must match in
    // case.
    EXPECT_EQ(sorted(std::nullopt, std::nullopt, "directory"), (V{"c.txt", "a.txt", "B.txt"}));
    EXPECT_EQ(sorted(std::nullopt, std::nullopt, "Directory"), (V{"B.txt", "a.txt", "c.txt"}));
}

TEST(ResultPages, ScanWithoutReportIsEmptyWhenStartedAndUnknownOtherwise) {
    AppState state;
    {
        // Progress without a report stands for a scan that has started but stored nothing yet.
        ScanProgress p;
        p.scan_id = "scan-5";
        state.progress->entries.emplace("scan-5", p);
    }
    auto page = list_scan_results_page(state, "scan-5", {}, 0, 7);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->limit, 7u);  // echoed, not clamped
    EXPECT_EQ(page->category_counts.size(), 12u);
    auto list = list_scan_results(state, "scan-5", {});
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(list->empty());
    auto missing = list_scan_results_page(state, "scan-6", {}, 0, 7);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(fmt_app_error(missing.error()), "Scan result not found: scan-6");

    // Once a report is stored, the same call reads from it. The capital query still finds
    // f0001.txt, so the query is lowered as well as the name.
    state.reports->entries.emplace("scan-5", std::make_shared<const ScanReport>(numbered_report(3)));
    FilterOptions query;
    query.query = "F0001";
    list = list_scan_results(state, "scan-5", query);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().name, "f0001.txt");
}
