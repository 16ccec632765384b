/*
 * Checks how file metadata left in the unused tail of MFT records is carved and turned into
 * candidates. The carving tests plant index entries and file names at chosen offsets in a
 * 1024-byte record and vary where the slack begins. The candidate tests then feed carved names and
 * entries, together with parsed records and a directory map, to the builders and to the pass that
 * drives them. That pass drops names still owned by live files, removes repeats, looks for a
 * deleted record that can supply the data, and puts index entry results before those from bare
 * names.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ntfs/slack_candidates.h"
#include "ntfs/slack_carving.h"
#include "ntfs_scan/slack_matching.h"
#include "support/ntfs_generators.h"
#include "util/hash.h"
#include "util/text.h"

using namespace vtr;
using gen::FileNameSpec;

namespace {

constexpr uint64_t DIR = 64;

FileNameSpec key(std::string name, uint64_t parent = DIR) { return gen::file_name_spec(std::move(name), parent); }

// Clusters are 8 * 512 = 4096 bytes, and a record size of -10 means 2^10 = 1024 bytes. The volume
// size follows from the argument: 2048 sectors make 1 MiB, 1 << 20 make 512 MiB.
NtfsBootSector boot_of(uint64_t total_sectors) {
    NtfsBootSector b;
    b.bytes_per_sector = 512;
    b.sectors_per_cluster = 8;
    b.total_sectors = total_sectors;
    b.mft_lcn = 4;
    b.clusters_per_file_record = -10;
    return b;
}

// The default times 1, 2 and 3 are tiny on purpose for the matching tests: they equal no time
// produced by record(), so a name built with them can match a record by size only.
FileNameAttr name_attr(std::string name, uint64_t real, uint64_t allocated, int64_t created = 1, int64_t modified = 2) {
    FileNameAttr f;
    f.name = std::move(name);
    f.parent_reference = DIR;
    f.real_size = real;
    f.allocated_size = allocated;
    f.created_ms = created;
    f.modified_ms = modified;
    f.accessed_ms = 3;
    f.flags = 0x20;
    return f;
}

// Times derive from the number, so each record has its own: 602 is created at 702 and modified at
// 802. The single run is one cluster at byte 409600 (100 * 4096) and does not grow with size,
// which is enough because no content is read here.
MftRecord record(uint64_t number, std::string name, uint64_t parent, bool in_use, uint64_t size) {
    MftRecord r;
    r.record_number = number;
    r.in_use = in_use;
    r.file_name = name_attr(std::move(name), size, size, 100 + number, 200 + number);
    r.file_name->parent_reference = parent;
    r.data_size = size;
    r.data_runs = {DataRun{0, 100, 1, 409600, 4096}};
    return r;
}

// Gives the 16-digit hash part of a candidate id, so the expected ids can be built from the full
// path.
std::string path_hash(std::string_view path) { return hex_lower(fnv1a64(path), 16); }

}  // namespace

TEST(SlackCarving, IndexEntriesBehindTheUsedLength) {
    // The fixed part of an entry is 82 bytes, a 16-byte header plus 66 bytes of file name fields,
    // and the name follows it. An entry counts as slack once its offset plus 82 reaches the used
    // length. With 400 used, the one at 296 stops at 378 and is left out, while the one at 408 is
    // taken.
    gen::Bytes rec(1024, 0);
    gen::put_bytes(rec, 296, gen::make_index_entry(70, key("inside.txt")));       // before the used length
    gen::put_bytes(rec, 408, gen::make_index_entry(71, key("gone.txt")));
    gen::put_bytes(rec, 520, gen::make_index_entry(72, key("other.txt", 65)));    // another directory's entry
    gen::put_bytes(rec, 616, gen::make_index_entry(73, key("end.txt"), 1, 0x2));  // an end entry
    gen::put_bytes(rec, 728, gen::make_index_entry(71, key("GONE.txt")));         // the same file again
    gen::put_bytes(rec, 840, gen::make_index_entry(74, key("last.txt")));
    const auto found = carve_index_entries_in_block(ByteView(rec), 400, DIR);
    // Of the five entries in slack, the one with parent 65, the end entry and the repeated
    // reference 71 drop out. The repeat differs only in letter case, and the first copy at 408 is
    // the one kept.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].first, 408u);
    EXPECT_EQ(found[0].second.name, "gone.txt");
    EXPECT_TRUE(found[0].second.from_slack);
    EXPECT_EQ(found[1].first, 840u);
    EXPECT_TRUE(carve_index_entries_in_block(ByteView(rec), 1024, DIR).empty());
    // An entry whose fixed part reaches past the used length is still slack.
    EXPECT_EQ(carve_index_entries_in_block(ByteView(rec), 480, DIR), found);
    // 296 + 82 = 378 equals the used length, and touching it is enough.
    EXPECT_EQ(carve_index_entries_in_block(ByteView(rec), 296 + 82, DIR).front().second.name, "inside.txt");
}

TEST(SlackCarving, FileNamesAtEvenOffsetsFromTheStart) {
    // A bare file name attribute has 66 fixed bytes. At 300 they end at 366, before the start of
    // 400, so that name is skipped; the one at 701 is never probed because the offset is odd.
    gen::Bytes rec(1024, 0);
    gen::put_bytes(rec, 300, gen::make_file_name(key("early.txt")));
    gen::put_bytes(rec, 500, gen::make_file_name(key("even.txt")));
    gen::put_bytes(rec, 701, gen::make_file_name(key("odd.txt")));
    const auto found = carve_file_name_attrs(ByteView(rec), 400);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, 500u);
    EXPECT_EQ(found[0].second.name, "even.txt");
    EXPECT_EQ(carve_file_name_attrs(ByteView(rec), 366).front().first, 300u);   // 300 + 66 reaches the start
    // 65 bytes cannot hold even the fixed part, so the search must end without reading past the
    // view.
    EXPECT_TRUE(carve_file_name_attrs(ByteView(rec.data(), 65), 0).empty());
}

TEST(SlackCarving, CarvedNameFilter) {
    const NtfsBootSector boot = boot_of(2048);   // 1 MiB volume, 4 KiB clusters
    // The allocated size may exceed the volume by one whole cluster: 1052672 bytes still pass,
    // 1052673 do not.
    const uint64_t limit = 1048576 + 4096;
    struct Case { const char* what; FileNameAttr f; bool accepted; };
    FileNameAttr directory = name_attr("folder", 0, 0);
    // 0x10 is the directory attribute; only files are worth a candidate.
    directory.flags = 0x10;
    const Case cases[] = {
        {"plain", name_attr("a.txt", 10, 4096), true},
        {"dollar", name_attr("$Bitmap", 10, 4096), false},
        {"directory", directory, false},
        {"control character", name_attr("a\x02.txt", 10, 4096), false},
        {"volume plus a cluster", name_attr("a.txt", 10, limit), true},
        {"one byte more", name_attr("a.txt", 10, limit + 1), false},
    };
    for (const auto& c : cases) EXPECT_EQ(carved_name_is_candidate(boot, c.f), c.accepted) << c.what;
}

TEST(SlackCandidates, QualityFromTheMatchedRecord) {
    struct Case { const char* what; std::function<void(MftRecord&)> shape; uint64_t size; RecoveryQuality q; };
    // Each shape edits a fresh deleted record that starts with one located 4096-byte run. Missing
    // runs are fine when the size is 0, but with 10 bytes expected the same record is only
    // Partial. A hole among the runs lowers the result to OverwrittenRisk, and compressed or
    // encrypted data is Unsupported even though its runs are intact.
    const Case cases[] = {
        {"plain runs", [](MftRecord&) {}, 4096, RecoveryQuality::Excellent},
        {"sparse run", [](MftRecord& m) { m.data_runs.push_back(DataRun{1, std::nullopt, 1, std::nullopt, 4096}); },
         4096, RecoveryQuality::OverwrittenRisk},
        {"resident", [](MftRecord& m) { m.data_runs.clear(); m.resident_data = Bytes{1, 2}; }, 2,
         RecoveryQuality::Excellent},
        {"compressed", [](MftRecord& m) { m.is_compressed = true; }, 4096, RecoveryQuality::Unsupported},
        {"encrypted", [](MftRecord& m) { m.is_encrypted = true; }, 4096, RecoveryQuality::Unsupported},
        {"size 0", [](MftRecord& m) { m.data_runs.clear(); }, 0, RecoveryQuality::Excellent},
        {"no data", [](MftRecord& m) { m.data_runs.clear(); }, 10, RecoveryQuality::Partial},
    };
    for (const auto& c : cases) {
        MftRecord m = record(500, "x.bin", DIR, false, c.size);
        c.shape(m);
        EXPECT_EQ(quality_from_deleted_record(m, c.size), c.q) << c.what;
    }
}

TEST(SlackCandidates, DirectorySlackCandidateOutsideTheMap) {
    FileNameAttr f = name_attr("Notes.TXT", 300, 4096);
    f.parent_reference = 999;   // stale parent bytes
    // The null pointer means no deleted record was matched, and the empty map leaves folder 64
    // without a name, so the path shrinks to the file name under the root.
    const RecoverableFile c = build_directory_slack_candidates(DIR, f, nullptr, DirectoryMap{}, 0x1a8);
    EXPECT_EQ(c.path, "\\Notes.TXT");
    // The id carries the slack offset in decimal, 0x1a8 = 424, whereas the note prints it in hex.
    EXPECT_EQ(c.id, "ntfs-mft-slack-64-" + path_hash("\\Notes.TXT") + "-424");
    EXPECT_EQ(c.extension, "txt");
    EXPECT_EQ(c.size, 300u);
    EXPECT_EQ(c.quality, RecoveryQuality::Unsupported);
    EXPECT_EQ(c.source, DiscoverySource::NtfsMftSlack);
    // The parent is the directory whose record was carved, not the stale 999 in the name itself.
    EXPECT_EQ(c.parent_record, DIR);
    EXPECT_FALSE(c.record_number.has_value());
    EXPECT_EQ(c.notes, (std::vector<std::string>{
                           "NTFS MFT directory record slack; file name metadata survived after the directory record was reused",
                           "Slack offset in directory record: 0x1a8",
                           "Parent directory chain is incomplete; original path may be a fragment",
                           "Original parent reference bytes were overwritten or stale; parent directory was inferred from MFT record 64",
                           "No deleted MFT record with matching data runs was found; run a deep signature scan to match file content"}));
}

TEST(SlackCandidates, IndexEntryCandidateFollowsTheReferencedRecord) {
    DirectoryMap map;
    map[DIR] = {"Docs", 5};
    // The sizes 8192 and 5000 differ from each other and from the 4000 of the deleted file below,
    // so the size of the result shows where it was taken from.
    IndexEntry x{"plan.docx", 500, DIR, 8192, 5000, 1, 2, 3, true};
    struct Case { const char* what; std::optional<MftRecord> m; FileState state; RecoveryQuality q; std::string note; };
    MftRecord in_use = record(500, "other.bin", DIR, true, 10);
    MftRecord deleted_dir = record(500, "olddir", DIR, false, 0);
    deleted_dir.is_directory = true;
    MftRecord deleted_file = record(500, "plan.docx", DIR, false, 4000);
    // The record brings a note of its own, which must not end up behind the one explaining where
    // the data comes from.
    deleted_file.notes = {"record note"};
    const Case cases[] = {
        {"outside the range", std::nullopt, FileState::Deleted, RecoveryQuality::Unsupported,
         "Referenced MFT record is outside the scanned MFT range"},
        {"in use", in_use, FileState::InUse, RecoveryQuality::Unsupported,
         "Referenced MFT record 500 is currently InUse; content recovery is disabled to avoid restoring unrelated data"},
        {"deleted directory", deleted_dir, FileState::Deleted, RecoveryQuality::Unsupported,
         "Referenced MFT record 500 is currently Deleted; content recovery is disabled to avoid restoring unrelated data"},
        {"deleted file", deleted_file, FileState::Deleted, RecoveryQuality::Excellent,
         "Recovery data is taken from the deleted MFT record referenced by the index entry"},
    };
    for (const auto& c : cases) {
        // A case without a record passes null, which stands for a reference that could not be
        // resolved. Path, id and record number come out the same in all four cases.
        const RecoverableFile f = build_index_entry_candidates(DIR, x, c.m ? &*c.m : nullptr, map);
        EXPECT_EQ(f.path, "\\Docs\\plan.docx") << c.what;
        EXPECT_EQ(f.id, "ntfs-index-64-500-" + path_hash("\\Docs\\plan.docx")) << c.what;
        EXPECT_EQ(f.state, c.state) << c.what;
        EXPECT_EQ(f.quality, c.q) << c.what;
        EXPECT_EQ(f.record_number, 500u) << c.what;
        EXPECT_EQ(f.notes.back(), c.note) << c.what;
        // Only a deleted file lends its size and runs. In the other cases the entry's 8192 is
        // reported without runs, so nothing can be read from clusters that may belong to another
        // file. Comparing with a std::string compares the text, not the pointers.
        EXPECT_EQ(f.size, c.what == std::string("deleted file") ? 4000u : 8192u) << c.what;
        EXPECT_EQ(f.data_runs.empty(), c.what != std::string("deleted file")) << c.what;
    }
}

TEST(SlackCandidates, PassMatchesCarvedNamesToDeletedRecords) {
    // 512 MiB, so the carved sizes below stay well within the volume limit of the name filter.
    const NtfsBootSector boot = boot_of(1 << 20);
    DirectoryMap map;
    map[DIR] = {"Docs", 5};
    std::vector<MftRecord> records;
    records.push_back(record(600, "Live.txt", DIR, true, 50));
    records.push_back(record(601, "a.bin", 70, false, 1000));     // same size, no time or name match
    // Created at 100 + 602 = 702, the time carried by "timed.doc". Record 601 has the same size
    // but was created at 701, so time settles the choice.
    records.push_back(record(602, "b.bin", 70, false, 1000));     // same size, same creation time as the carved name
    records.push_back(record(603, "c.bin", 70, false, 7777));     // alone under 7777
    records.push_back(record(604, "d.bin", 70, false, 9000));
    records.push_back(record(605, "e.bin", 70, false, 9000));
    // Each item is the carved name, the directory record it was found in and its offset there. The
    // offset does not make an item new: "timed.doc" turns up at 0x210 and 0x300 and is reported
    // once.
    const std::vector<FileNameSlackItem> names = {
        {name_attr("live.TXT", 50, 4096), DIR, 0x200},                // a live file of that name: nothing
        {name_attr("timed.doc", 1000, 4096, 702, 0), DIR, 0x210},    // creation time of record 602
        {name_attr("timed.doc", 1000, 4096, 702, 0), DIR, 0x300},    // handled already: nothing
        {name_attr("alone.doc", 10, 7777), DIR, 0x220},              // one record under the larger size
        {name_attr("two.doc", 10, 9000), DIR, 0x230},                // two records there: no match
    };
    const auto out = carve_slack_index_entries(boot, names, {}, records, map);
    // Five names give three candidates: the live name and the repeat vanish, while "two.doc" is
    // kept without a record, since guessing between 604 and 605 could attach the wrong data.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].name, "timed.doc");
    EXPECT_EQ(out[0].record_number, 602u);
    EXPECT_EQ(out[0].notes.back(), "Data stream was matched from deleted MFT record 602 by size/time metadata");
    EXPECT_EQ(out[1].record_number, 603u);
    // The size is the 7777 under which the record was found, not the 10 that the name gives as its
    // real size.
    EXPECT_EQ(out[1].size, 7777u);
    EXPECT_FALSE(out[2].record_number.has_value());
    EXPECT_EQ(out[2].notes.back(),
              "No deleted MFT record with matching data runs was found; run a deep signature scan to match file content");
}

// A live file kept brief answers the pass as its whole record does: its name hides
// the carved names it still owns, and an entry naming its number under another
// name is marked as pointing at a record in use.
TEST(SlackCandidates, BriefLiveRecordsGiveWhatWholeOnesGive) {
    const NtfsBootSector boot = boot_of(1 << 20);
    // Both entries refer to record 600, which is in use as "Live.txt". Under a different name the
    // entry is evidence of an earlier file and is reported; under the same name, ignoring case, it
    // only describes the live file and is dropped.
    const IndexEntry renamed{"old-name.txt", 600, DIR, 10, 10, 1, 2, 3, true};
    const IndexEntry live{"LIVE.txt", 600, DIR, 10, 10, 1, 2, 3, true};
    const std::vector<IndexSlackItem> entries = {{renamed, DIR, 0x1f0}, {live, DIR, 0x250}};
    const std::vector<FileNameSlackItem> names = {{name_attr("live.TXT", 50, 4096), DIR, 0x200},
                                                  {name_attr("n.txt", 1, 1), DIR, 8}};
    const std::vector<MftRecord> whole = {record(600, "Live.txt", DIR, true, 50), record(601, "a.bin", 70, false, 1)};
    // The result for whole records is the reference. Its two facts, the in-use state and the
    // hidden live name, are checked first so that the comparison at the end cannot pass on two
    // empty lists.
    const auto expected = carve_slack_index_entries(boot, names, entries, whole, DirectoryMap{});
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(expected[0].record_number, 600u);
    EXPECT_EQ(expected[0].state, FileState::InUse);
    EXPECT_EQ(expected[1].name, "n.txt");

    // The same two records are now split: the deleted one stays whole and the live one is brief.
    // The lookup is built over both lists, so a reference to 600 still finds its record.
    const std::vector<MftRecord> records = {whole[1]};
    const std::vector<BriefRecord> briefs = {brief_of(MftRecord(whole[0]))};
    const RecordLookup lookup(records, briefs);
    EXPECT_EQ(carve_slack_index_entries(boot, names, entries, records, briefs, lookup, DirectoryMap{}), expected);
}

TEST(SlackCandidates, PassTurnsCarvedIndexEntriesIntoCandidatesFirst) {
    const NtfsBootSector boot = boot_of(1 << 20);
    std::vector<MftRecord> records;
    records.push_back(record(600, "Live.txt", DIR, true, 50));
    const IndexEntry far{"far.txt", 123456, DIR, 10, 10, 1, 2, 3, true};
    const IndexEntry live{"LIVE.txt", 600, DIR, 10, 10, 1, 2, 3, true};
    // Three entries shrink to one candidate: "LIVE.txt" is the live file itself, and the second
    // "far.txt" repeats the first at another offset. The one reported keeps the first offset,
    // 0x1f0, in its note.
    const std::vector<IndexSlackItem> entries = {{far, DIR, 0x1f0}, {live, DIR, 0x250}, {far, DIR, 0x2f0}};
    const std::vector<FileNameSlackItem> names = {{name_attr("n.txt", 1, 1), DIR, 8}};
    const auto out = carve_slack_index_entries(boot, names, entries, records, DirectoryMap{});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].source, DiscoverySource::NtfsIndex);
    // The number from the reference is kept although no record was scanned for it; the quality
    // tells that it cannot be recovered.
    EXPECT_EQ(out[0].record_number, 123456u);
    EXPECT_EQ(out[0].quality, RecoveryQuality::Unsupported);
    EXPECT_EQ(out[0].notes.front(),
              "NTFS directory index entry was carved from MFT record slack at offset 0x1f0; file reference was used to "
              "locate the data stream");
    EXPECT_EQ(out[0].notes.back(), "Referenced MFT record is outside the scanned MFT range");
    EXPECT_EQ(out[1].source, DiscoverySource::NtfsMftSlack);
}
