/*
 * Checks how full paths are rebuilt from parent record numbers in a DirectoryMap, and the path and
 * extension helpers beside it. resolve_parent_path climbs from a parent towards the root and
 * reports whether it got there; path_with_alternative_parent retries a broken climb from the
 * parent named in a $UsnJrnl rename. The last test feeds carved records to build_directory_map,
 * which fills the map first and then hands it with the kept records to a collector callback.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ntfs/directory_map.h"

using namespace vtr;

namespace {

// A chain of `depth` directories below the root: record 100 + i has parent 100 + i - 1,
// the first one has the root as parent. Returns the deepest record number.
uint64_t add_chain(DirectoryMap& map, size_t depth) {
    for (size_t i = 0; i < depth; ++i)
        map[100 + i] = {"d" + std::to_string(i), i == 0 ? ROOT_DIRECTORY_RECORD : 100 + i - 1};
    return 100 + depth - 1;
}

// Resolved paths have one backslash before each component, the item's own name included, so a file
// below 63 directories counts 64.
size_t component_count(const std::string& path) { return std::count(path.begin(), path.end(), '\\'); }

}  // namespace

TEST(DirectoryMap, ResolvesPathsUpToTheRoot) {
    DirectoryMap map;
    map[40] = {"Users", 5};
    map[41] = {"someone", 40};
    map[42] = {"Documents", 41};
    map[50] = {".", 41};   // adds no component, but the walk goes on through it
    map[60] = {"self", 60};
    struct Case { const char* what; uint64_t parent; const DirectoryMap* map; std::string path; bool complete; };
    const DirectoryMap empty;
    // Parent 5 is the root and needs no map entry. A missing parent still gives a usable path made
    // of what was found, marked incomplete. Record 60 is its own parent: its name is added once
    // and the walk stops there.
    const Case cases[] = {
        {"root, empty map", 5, &empty, "\\report.docx", true},
        {"root", 5, &map, "\\report.docx", true},
        {"missing parent, empty map", 42, &empty, "\\report.docx", false},
        {"three levels", 42, &map, "\\Users\\someone\\Documents\\report.docx", true},
        {"dot entry", 50, &map, "\\Users\\someone\\report.docx", true},
        {"missing parent", 77, &map, "\\report.docx", false},
        {"self parent", 60, &map, "\\self\\report.docx", false},
    };
    for (const auto& c : cases) {
        const auto r = resolve_parent_path("report.docx", c.parent, *c.map);
        EXPECT_EQ(r.path, c.path) << c.what;
        EXPECT_EQ(r.complete, c.complete) << c.what;
    }
}

TEST(DirectoryMap, ChainsOf64LookupsOrMoreAreIncomplete) {
    DirectoryMap map63, map64;
    // The two chains sit on either side of the limit: with 63 directories the root is reached,
    // with 64 the walk gives up although the chain is sound. The path then still holds the 64
    // names plus the item, hence 65.
    const auto deep63 = add_chain(map63, 63);
    const auto deep64 = add_chain(map64, 64);
    const auto r63 = resolve_parent_path("f", deep63, map63);
    EXPECT_TRUE(r63.complete);
    EXPECT_EQ(component_count(r63.path), 64u);
    EXPECT_EQ(r63.path.substr(0, 7), "\\d0\\d1\\");
    const auto r64 = resolve_parent_path("f", deep64, map64);
    EXPECT_FALSE(r64.complete);
    EXPECT_EQ(component_count(r64.path), 65u);

    DirectoryMap cycle;
    cycle[10] = {"A", 11};
    cycle[11] = {"B", 10};
    // Two directories that are each other's parent have no end, so the lookup limit is what stops
    // the walk, at 64 names plus the item.
    const auto rc = resolve_parent_path("f", 10, cycle);
    EXPECT_FALSE(rc.complete);
    EXPECT_EQ(component_count(rc.path), 65u);
    // The item, then A, B, A, ... alternating up the chain.
    EXPECT_EQ(rc.path.substr(rc.path.size() - 6), "\\B\\A\\f");
}

TEST(DirectoryMap, AlternativeParentCompletesABrokenChain) {
    DirectoryMap map;
    map[40] = {"Users", 5};
    map[41] = {"Moved", 40};
    // Record 41 leads to the root through 40, so this entry can repair the path. same_parent
    // repeats the broken parent 99, and broken points to 98, which is not in the map either.
    const UsnRenameEntry rename{"new name.txt", 41, 1700000000000, true};
    const UsnRenameEntry same_parent{"x", 99, 1, true};
    const UsnRenameEntry broken{"x", 98, 1, true};

    const auto fixed = path_with_alternative_parent("a.txt", 99, rename, map);
    // The item keeps the name passed in; the name from the rename record appears only in the note.
    EXPECT_EQ(fixed.path, "\\Users\\Moved\\a.txt");
    EXPECT_TRUE(fixed.complete);
    EXPECT_EQ(fixed.note,
              "Original parent directory chain is incomplete in the current MFT; path was completed via the $UsnJrnl "
              "rename event chain (latest rename record name: new name.txt, time: 1700000000000)");

    // Without a usable other parent the first result stands, incomplete and without a note.
    for (const auto& entry : {std::optional<UsnRenameEntry>{}, std::optional(same_parent), std::optional(broken)}) {
        const auto r = path_with_alternative_parent("a.txt", 99, entry, map);
        EXPECT_EQ(r.path, "\\a.txt");
        EXPECT_FALSE(r.complete);
        EXPECT_FALSE(r.note.has_value());
    }
    // The original chain reaches the root, so the rename is ignored even though it would resolve
    // too.
    const auto complete = path_with_alternative_parent("a.txt", 40, rename, map);
    EXPECT_EQ(complete.path, "\\Users\\a.txt");
    EXPECT_FALSE(complete.note.has_value());
}

TEST(DirectoryMap, SplitsPathsIntoLowerCaseComponents) {
    struct Case { std::string_view path; std::vector<std::string> components; };
    // Both slashes separate, and components left empty are dropped. White space is trimmed at the
    // ends of a component, while the double space inside "Program  Files" stays.
    const Case cases[] = {
        {"\\Users\\\\ Someone /Desktop\\", {"users", "someone", "desktop"}},
        {"", {}},
        {"\\//\\", {}},
        {"C:\\\xC3\x84", {"c:", "\xC3\x84"}},   // non-ASCII letters keep their case
        {"\xE3\x80\x80" "Docs\xC2\xA0/x", {"docs", "x"}},   // Unicode white space is trimmed
        {"Program  Files", {"program  files"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_path_components(c.path), c.components) << c.path;
}

TEST(DirectoryMap, ExtensionIsTheLowerCasedTextAfterTheLastDot) {
    EXPECT_EQ(name_extension("Report.PDF"), "pdf");
    EXPECT_EQ(name_extension("archive.tar.GZ"), "gz");
    // A leading dot counts like any other, so the whole of .profile after it is the extension.
    // With nothing after the last dot there is no extension, not an empty one.
    EXPECT_EQ(name_extension(".profile"), "profile");
    EXPECT_EQ(name_extension("README"), std::nullopt);
    EXPECT_EQ(name_extension("ends."), std::nullopt);
}

namespace {

// A record in use with just the fields the residual pass test needs; offset is where it was
// carved, and that is what duplicates are recognised by.
CarvedRecord carved(uint64_t number, std::string name, uint64_t parent, bool directory, uint64_t offset) {
    MftRecord r;
    r.record_number = number;
    r.is_directory = directory;
    r.in_use = true;
    r.file_name = FileNameAttr{};
    r.file_name->name = std::move(name);
    r.file_name->parent_reference = parent;
    return {std::move(r), offset};
}

}  // namespace

TEST(DirectoryMap, ResidualPassBuildsTheMapBeforeAnyCandidate) {
    std::vector<CarvedRecord> records;
    records.push_back(carved(200, "file.txt", 30, false, 0x1000));   // its folder is carved later
    records.push_back(carved(201, "dup.txt", 30, false, 0x1000));    // same offset: dropped
    records.push_back(carved(30, "Old", 5, true, 0x2000));
    records.push_back(carved(30, "New", 5, true, 0x3000));            // same number: the later wins
    std::vector<uint64_t> seen_numbers;
    DirectoryMap seen_map;
    const ResidualCandidateCollector collect = [&](std::vector<CarvedRecord> kept, const DirectoryMap& map,
                                                   const NtfsBootSector&) {
        // The map is copied because the parameter is a reference owned by the caller, and the
        // checks run after the call returns.
        seen_map = map;
        std::vector<RecoverableFile> out;
        for (const auto& [r, offset] : kept) {
            seen_numbers.push_back(r.record_number);
            if (r.is_directory) continue;
            RecoverableFile f;
            f.path = resolve_parent_path(r.file_name->name, r.file_name->parent_reference, map).path;
            out.push_back(f);
        }
        return out;
    };
    const auto out = build_directory_map(std::move(records), NtfsBootSector{}, collect);
    // 201 is gone because it shares offset 0x1000 with 200, and the first one stays. Both records
    // numbered 30 reach the collector, since their offsets differ; just the map is reduced to one
    // entry per number.
    EXPECT_EQ(seen_numbers, (std::vector<uint64_t>{200, 30, 30}));
    ASSERT_EQ(seen_map.size(), 1u);
    EXPECT_EQ(seen_map.at(30).name, "New");
    ASSERT_EQ(out.size(), 1u);
    // The folder comes after the file in the input, so this path resolves because the map was
    // complete before the collector ran.
    EXPECT_EQ(out[0].path, "\\New\\file.txt");
}
