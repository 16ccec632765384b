// Candidate builders, USN pieces, orderings and the work split, over hand-made records.
// The final collect builds its list in parts on several threads: whatever the split,
// and whatever happens to the threads, the list is the one a single thread makes
// (the split and the thread starts are installed, so nothing depends on the
// processor count or on scheduling).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ntfs/slack_candidates.h"
#include "ntfs_scan/ads_candidates.h"
#include "ntfs_scan/metadata_state.h"
#include "ntfs_scan/pass_timing.h"
#include "ntfs_scan/record_candidates.h"
#include "ntfs_scan/sequence_match.h"
#include "ntfs_scan/usn_candidates.h"
#include "ntfs_scan/scan_order.h"
#include "parallel/list_walk.h"
#include "parallel/tasks.h"
#include "parallel/work_split.h"
#include "refine/unique_ids.h"
#include "util/saturating.h"

namespace vtr {
namespace {

// Clusters are 512 * 8 = 4096 bytes, so cluster 4 puts the $MFT at byte 16384. A negative
// clusters_per_file_record is a power of two in bytes: -10 means records of 2^10 = 1024 bytes. The
// run offsets in the records below are worked out by hand for this cluster size and must change
// with it.
NtfsBootSector boot_4k() {
    NtfsBootSector b;
    b.bytes_per_sector = 512;
    b.sectors_per_cluster = 8;
    b.total_sectors = 1 << 20;
    b.mft_lcn = 4;
    b.clusters_per_file_record = -10;
    return b;
}

// Each entry maps a directory's record number to its name and its parent's number. Record 41
// climbs through 40 to 5, the NTFS root, which needs no entry of its own: the chain gives
// \Users\alice and counts as complete.
DirectoryMap sample_map() { return {{40, {"Users", 5}}, {41, {"alice", 40}}}; }

// The baseline record that the cases below edit: a file of two clusters whose in_use is left at
// its default. The default parent 41 resolves through sample_map, so a test that wants a broken
// chain has to pass another one, such as 999.
MftRecord file_record(std::string name, uint64_t parent = 41, uint64_t number = 100) {
    MftRecord r;
    r.record_number = number;
    r.sequence_number = 3;
    FileNameAttr fn;
    fn.name = std::move(name);
    fn.parent_reference = parent;
    // The name's sizes differ on purpose from the $DATA size of 8192 set below, so a result shows
    // which of the two a builder took.
    fn.real_size = 10;
    fn.allocated_size = 4096;
    fn.modified_ms = 7;
    r.file_name = fn;
    r.data_size = 8192;
    // Two clusters from cluster 10: byte 10 * 4096 = 40960, length 2 * 4096 = 8192. That covers
    // data_size exactly; a test that raises data_size alone makes the runs fall short.
    r.data_runs = {DataRun{0, 10, 2, 40960, 8192}};
    return r;
}

// Compares whole notes, not parts of them, so a changed word in a builder's text fails the
// positive checks but lets an EXPECT_FALSE pass unnoticed.
bool has_note(const RecoverableFile& f, std::string_view text) {
    return std::find(f.notes.begin(), f.notes.end(), text) != f.notes.end();
}

TEST(RecordCandidate, IdsPathsAndExtensions) {
    struct Case { const char* name; std::optional<std::string> extension; };
    // Only the text after the last dot counts, in lower case: "archive.TAR.GZ" gives "gz". A
    // trailing dot gives no extension, while a leading dot does count, so ".profile" gives
    // "profile".
    const Case cases[] = {{"archive.TAR.GZ", "gz"}, {"README", std::nullopt}, {"notes.", std::nullopt},
                          {".profile", "profile"}};
    for (const Case& c : cases) {
        auto f = build_record_candidate(file_record(c.name), boot_4k(), sample_map(), DiscoverySource::Mft,
                                        std::nullopt, std::nullopt);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->extension, c.extension) << c.name;
        EXPECT_EQ(f->path, std::string("\\Users\\alice\\") + c.name);
        EXPECT_EQ(f->id, "mft-100");
        // The record has no standard times, so the 7 can only come from its $FILE_NAME.
        EXPECT_EQ(f->modified_ms, 7);
        EXPECT_FALSE(has_note(*f, NOTE_INCOMPLETE_CHAIN));
    }
    // 999 is in no map entry, so the climb to the root stops at once; the candidate is still built
    // and carries the note instead.
    auto orphan = build_record_candidate(file_record("a.txt", 999), boot_4k(), sample_map(), DiscoverySource::Mft,
                                         std::nullopt, std::nullopt);
    EXPECT_TRUE(has_note(*orphan, NOTE_INCOMPLETE_CHAIN));
    // Without a $FILE_NAME there is nothing to call the file by, and the builder returns no
    // candidate at all.
    MftRecord nameless = file_record("x");
    nameless.file_name.reset();
    EXPECT_FALSE(build_record_candidate(nameless, boot_4k(), {}, DiscoverySource::Mft, {}, {}).has_value());
}

TEST(RecordCandidate, QualityBySourceAndState) {
    struct Case {
        const char* name;
        DiscoverySource source;
        // A plain function pointer is enough because the lambdas in the table capture nothing; an
        // edit that needs a captured value would not convert to it.
        void (*edit)(MftRecord&);
        RecoveryQuality expected;
        const char* id;
    };
    // The unedited record shows what the source alone does to the rating: Excellent from the $MFT,
    // OverwrittenRisk when carved or taken from a log image. The other rows change the record's
    // state; where no runs are left, the rating is Partial for all three sources.
    const Case cases[] = {
        {"deleted, runs allocated", DiscoverySource::Mft, [](MftRecord&) {}, RecoveryQuality::Excellent, "mft-100"},
        {"in use", DiscoverySource::Mft, [](MftRecord& r) { r.in_use = true; }, RecoveryQuality::Unsupported, "mft-100"},
        {"encrypted", DiscoverySource::Mft, [](MftRecord& r) { r.is_encrypted = true; }, RecoveryQuality::Unsupported, "mft-100"},
        {"no runs", DiscoverySource::Mft, [](MftRecord& r) { r.data_runs.clear(); }, RecoveryQuality::Partial, "mft-100"},
        {"sparse run", DiscoverySource::Mft, [](MftRecord& r) { r.data_runs[0].byte_offset.reset(); r.data_runs[0].lcn.reset(); },
         RecoveryQuality::OverwrittenRisk, "mft-100"},
        {"compressed", DiscoverySource::Mft, [](MftRecord& r) { r.is_compressed = true; }, RecoveryQuality::Partial, "mft-100"},
        {"residual", DiscoverySource::MftCarved, [](MftRecord&) {}, RecoveryQuality::OverwrittenRisk, "mft-carved-4096"},
        {"residual no runs", DiscoverySource::MftCarved, [](MftRecord& r) { r.data_runs.clear(); }, RecoveryQuality::Partial,
         "mft-carved-4096"},
        {"log image", DiscoverySource::NtfsLogFile, [](MftRecord&) {}, RecoveryQuality::OverwrittenRisk, "ntfs-logfile-100-4096"},
        {"log image resident", DiscoverySource::NtfsLogFile,
         [](MftRecord& r) { r.data_runs.clear(); r.resident_data = Bytes{1, 2}; }, RecoveryQuality::Partial,
         "ntfs-logfile-100-4096"},
        // Extension records lost: the runs map half of the data.
        {"runs short of the size", DiscoverySource::Mft, [](MftRecord& r) { r.data_size = 16384; }, RecoveryQuality::Partial,
         "mft-100"},
    };
    for (const Case& c : cases) {
        MftRecord r = file_record("a.bin");
        c.edit(r);
        // Every row passes the position 4096, but only the carved and log file ids carry it: an
        // $MFT candidate is named by its record number, a carved one by its position, and a log
        // image by both.
        auto f = build_record_candidate(r, boot_4k(), sample_map(), c.source, 4096, std::nullopt);
        ASSERT_TRUE(f.has_value()) << c.name;
        EXPECT_EQ(f->quality, c.expected) << c.name;
        EXPECT_EQ(f->id, c.id) << c.name;
    }
    MftRecord shorter = file_record("a.bin");
    // The baseline run still maps 2 * 4096 = 8192 bytes, so half of the 16384 is left without
    // runs; both numbers appear in the note.
    shorter.data_size = 16384;
    auto f = build_record_candidate(shorter, boot_4k(), sample_map(), DiscoverySource::Mft, {}, {});
    EXPECT_TRUE(has_note(*f, "Data runs cover only 8192 of 16384 bytes; the rest of the file was mapped by extension "
                             "records that were not found"));
}

TEST(RecordCandidate, RecycleBinAndCompressionUnit) {
    MftRecord r = file_record("$RAB12.docx");
    RecycleInfo info{"C:\\Users\\alice\\report.docx", "report.docx", 5000, 0};
    auto f = build_record_candidate(r, boot_4k(), {}, DiscoverySource::RecycleBin, {}, info);
    EXPECT_EQ(f->id, "recycle-100");
    EXPECT_EQ(f->name, "report.docx");
    EXPECT_EQ(f->path, "C:\\Users\\alice\\report.docx");
    EXPECT_EQ(f->size, 5000u);
    EXPECT_FALSE(has_note(*f, NOTE_INCOMPLETE_CHAIN));
    EXPECT_TRUE(has_note(*f, "Recycle Bin original path: C:\\Users\\alice\\report.docx"));
    EXPECT_FALSE(std::any_of(f->notes.begin(), f->notes.end(),
                             [](const std::string& n) { return n.rfind("Recycle Bin deletion time", 0) == 0; }));
    auto bare = build_record_candidate(r, boot_4k(), {}, DiscoverySource::RecycleBin, {}, std::nullopt);
    EXPECT_TRUE(has_note(*bare, "No matching $I Recycle Bin metadata found; showing the Recycle Bin file name"));
    MftRecord c = file_record("c.bin");
    c.is_compressed = true;
    // The unit is stored as a power of two in clusters: 2^4 = 16 clusters of 4096 bytes make the
    // 65536 expected below.
    c.compression_unit = 4;
    EXPECT_EQ(build_record_candidate(c, boot_4k(), {}, DiscoverySource::Mft, {}, {})->compression_unit, 65536u);
}

// The index pass leaves out an entry's candidate exactly when the record's own
// candidate, built by the final collect, has its name, path, size and time and a
// quality no worse; never for a record the collect gives no plain candidate or a
// later pass may still change.
TEST(RecordCandidate, AnIndexEntryIsSettledByItsRecordExactlyWhenTheRecordsCandidateOutranksIt) {
    using Change = std::function<void(MftRecord&, IndexEntry&, uint64_t&)>;
    // A change may edit the record, the entry and the number of the directory the entry was found
    // in, so that one row can upset any side of the comparison or keep two sides in step.
    struct Case {
        const char* what;
        Change change;
        bool excluded;  // no verdict from the candidates: the record never gives a plain one as it is
    };
    const Case cases[] = {
        {"the same file", [](MftRecord&, IndexEntry&, uint64_t&) {}, false},
        {"another directory's entry", [](MftRecord&, IndexEntry&, uint64_t& dir) { dir = 40; }, false},
        {"the record's parent unknown", [](MftRecord& r, IndexEntry&, uint64_t&) { r.file_name->parent_reference = 999; }, false},
        {"another name", [](MftRecord&, IndexEntry& e, uint64_t&) { e.name = "b.bin"; }, false},
        {"the name in other case", [](MftRecord&, IndexEntry& e, uint64_t&) { e.name = "A.BIN"; }, false},
        {"another time", [](MftRecord&, IndexEntry& e, uint64_t&) { e.modified_ms = 8; }, false},
        {"standard times win over the name's",
         [](MftRecord& r, IndexEntry& e, uint64_t&) { r.std_times = StdTimes{1, 9, 3}; e.modified_ms = 9; }, false},
        {"standard times differ from the entry's",
         [](MftRecord& r, IndexEntry&, uint64_t&) { r.std_times = StdTimes{1, 9, 3}; }, false},
        {"resident data, sizes from the names",
         [](MftRecord& r, IndexEntry& e, uint64_t&) {
             // With data_size cleared and the runs gone, the sizes in the names are what is left
             // to compare, so both are set to 3, the length of the resident bytes.
             r.data_size = 0;
             r.data_runs.clear();
             r.resident_data = Bytes{1, 2, 3};
             r.file_name->real_size = 3;
             e.real_size = 3;
             e.allocated_size = 0;
         },
         false},
        {"sizes from the names differ",
         [](MftRecord& r, IndexEntry& e, uint64_t&) {
             // The record now falls back to its name's 10 bytes while the entry says 20, so the
             // two candidates disagree on size.
             r.data_size = 0;
             e.real_size = 20;
         },
         false},
        {"a sparse run", [](MftRecord& r, IndexEntry&, uint64_t&) { r.data_runs.push_back(DataRun{2, std::nullopt, 1, std::nullopt, 4096}); }, false},
        {"compressed", [](MftRecord& r, IndexEntry&, uint64_t&) { r.is_compressed = true; r.compression_unit = 4; }, false},
        {"encrypted", [](MftRecord& r, IndexEntry&, uint64_t&) { r.is_encrypted = true; }, false},
        {"runs short of the size",
         [](MftRecord& r, IndexEntry& e, uint64_t&) {
             // Entry and record are raised together to keep their sizes equal; what differs is
             // that the run maps only 8192 of the 16384 bytes, which bears on quality.
             r.data_size = 16384;
             e.real_size = e.allocated_size = 16384;
         },
         false},
        {"no runs left", [](MftRecord& r, IndexEntry&, uint64_t&) { r.data_runs.clear(); }, false},
        {"in use", [](MftRecord& r, IndexEntry&, uint64_t&) { r.in_use = true; }, true},
        {"a directory", [](MftRecord& r, IndexEntry&, uint64_t&) { r.is_directory = true; }, true},
        {"an attribute list", [](MftRecord& r, IndexEntry&, uint64_t&) { r.attribute_list_runs = {DataRun{0, 50, 1, 204800, 4096}}; }, true},
        {"a Recycle Bin name",
         [](MftRecord& r, IndexEntry& e, uint64_t&) { r.file_name->name = e.name = "$RAB12.bin"; }, true},
    };
    size_t settled = 0;
    for (const Case& c : cases) {
        MftRecord record = file_record("a.bin");
        // Built to agree with file_record("a.bin") in name, record number 100, parent 41, size
        // 8192 and modified time 7, so each row differs from a perfect match only by its own
        // change.
        IndexEntry entry{"a.bin", 100, 41, 8192, 8192, 1, 7, 3, true};
        uint64_t dir = 41;
        c.change(record, entry, dir);
        // The verdict is reached without building a candidate. The lines below build both and work
        // out the answer the long way, so a rule added to a builder but not to this function shows
        // up as a mismatch here.
        const bool verdict = index_entry_settled_by_record(dir, entry, record, sample_map());
        // These records give no plain candidate as they stand, or may still change in a later
        // pass, so comparing candidates would prove nothing; the only right verdict is false.
        if (c.excluded) {
            EXPECT_FALSE(verdict) << c.what;
            continue;
        }
        const RecoverableFile index = build_index_entry_candidates(dir, entry, &record, sample_map());
        const auto own = build_record_candidate(record, boot_4k(), sample_map(), DiscoverySource::Mft, {}, {});
        ASSERT_TRUE(own.has_value()) << c.what;
        // Lower values of RecoveryQuality are the better ratings, so <= means no worse. On a tie
        // the record's own candidate wins, and the index entry can be left out.
        const bool outranks = own->name == index.name && own->path == index.path && own->size == index.size &&
                              own->modified_ms == index.modified_ms && own->quality <= index.quality;
        EXPECT_EQ(verdict, outranks) << c.what;
        settled += verdict;
    }
    // Both verdicts are met in the table.
    EXPECT_GT(settled, 3u);
    // Of the 19 rows, 4 are excluded and skip the count, so staying below 15 proves that at least
    // one compared row came out unsettled. The 4 has to follow the number of excluded rows.
    EXPECT_LT(settled, std::size(cases) - 4);
}

TEST(RecordCandidate, FinalCollectPairsRecycleBinFiles) {
    DirectoryMap map{{40, {"$Recycle.Bin", 5}}, {41, {"S-1-5-21-1", 40}}, {50, {"Docs", 5}}};
    std::vector<MftRecord> records;
    records.push_back(file_record("$RAB12.docx", 41, 60));
    // A file in the Recycle Bin is still a live record to NTFS. The collect has to take it all the
    // same and report it as Deleted, unlike live.txt below, which is in use in an ordinary folder
    // and gives nothing.
    records.back().in_use = true;
    records.push_back(file_record("live.txt", 50, 61));
    records.back().in_use = true;
    records.push_back(file_record("gone.txt", 50, 62));
    records.push_back(file_record("$IAB12.docx", 41, 63));
    RecycleInfoMap recycle;
    recycle[RecyclePairKey{41, "ab12.docx"}] = RecycleItem{{"C:\\Docs\\plan.docx", "plan.docx", 0, 9}, 63, 41, 0, 0, 0};
    auto out = collect_metadata_candidates(std::move(records), map, recycle, boot_4k());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].id, "recycle-60");
    EXPECT_EQ(out[0].state, FileState::Deleted);
    EXPECT_EQ(out[0].name, "plan.docx");
    EXPECT_EQ(out[1].id, "mft-62");
}

TEST(AdsCandidates, NamedStreamsButZoneIdentifier) {
    MftRecord r = file_record("report.DOCX");
    // Three streams, of which one survives. The zone identifier is dropped whatever its letter
    // case, and "empty" is dropped because it has neither runs, resident bytes nor a size.
    r.attributes = {NtfsAttribute{"zone.IDENTIFIER", {}, Bytes{1}, 1, 0x80, 0},
                    NtfsAttribute{"meta", {DataRun{0, std::nullopt, 1, std::nullopt, 4096}}, std::nullopt, 4096, 0x80, 1},
                    NtfsAttribute{"empty", {}, std::nullopt, 0, 0x80, 2}};
    auto out = build_ads_candidates(r, sample_map());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, "mft-100-ads-1");
    EXPECT_EQ(out[0].name, "report.DOCX:meta");
    EXPECT_EQ(out[0].path, "\\Users\\alice\\report.DOCX:meta");
    // The extension is the host file's, in lower case; the stream's name has no part in it.
    EXPECT_EQ(out[0].extension, "docx");
    // The stream's one run has no cluster, so it is sparse and lowers the rating just as a sparse
    // run does for a file's main data.
    EXPECT_EQ(out[0].quality, RecoveryQuality::OverwrittenRisk);
    EXPECT_EQ(out[0].notes, std::vector<std::string>{"NTFS alternate data stream (ADS) candidate"});
}

TEST(UsnPieces, UserFileExtensions) {
    for (const char* yes : {"Report.DOCX", "photo.jpeg", ".pdf", "a.7z"}) EXPECT_TRUE(has_user_file_extension(yes)) << yes;
    // Only the last extension is looked up, so "report.docx.bak" fails on "bak"; "tar" and "md"
    // are real extensions that are not on the list.
    for (const char* no : {"archive.tar", "noext", "name.", "report.docx.bak", "notes.md"})
        EXPECT_FALSE(has_user_file_extension(no)) << no;
}

// The defaults describe one ordinary file: record 200 in folder 41 with the archive attribute
// 0x20. Tests pass 0x10 instead to make the entry a directory. Among the reasons used below, 0x200
// is a delete, 0x1000 the old name of a rename and 0x2000 its new name.
UsnRecord usn(std::string name, uint32_t reason, int64_t t, uint64_t ref = 200, uint32_t attrs = 0x20) {
    return UsnRecord{std::move(name), ref, 41, t, reason, attrs, 3};
}

TEST(UsnPieces, RenameHistoryKeepsTheLatestNewName) {
    UsnRenameMap renames;
    // For record 200, the new name b at time 3 displaces the old name a at time 5, and the old
    // name c at time 9 cannot displace it in turn: a new name outranks an old one whatever their
    // times. Renames are noted even for names that the kept list drops, such as "$Rxx.docx".
    auto kept = group_usn_records_by_reference(
        {usn("a.docx", 0x1000, 5), usn("b.docx", 0x2000, 3), usn("c.docx", 0x1000, 9), usn("$Rxx.docx", 0x2000, 3),
         usn("dir.docx", 0x200, 1, 300, 0x10), usn("notes.log", 0x200, 1, 301)},
        renames);
    EXPECT_EQ(renames.at(200).name, "$Rxx.docx");  // a new name at the same time replaces
    EXPECT_TRUE(renames.at(200).is_new_name);
    ASSERT_EQ(kept.size(), 3u);  // directories, Recycle Bin names and unlisted extensions are dropped
    // The same rule fed one record at a time: the old name z at 30 is later than the new name y at
    // 20 and still loses, while the new name w at 40 replaces y because it is later.
    UsnRenameMap later;
    for (auto& r : {usn("x.docx", 0x1000, 10), usn("y.docx", 0x2000, 20), usn("z.docx", 0x1000, 30)})
        apply_usn_rename(later, r);
    EXPECT_EQ(later.at(200).name, "y.docx");
    apply_usn_rename(later, usn("w.docx", 0x2000, 40));
    EXPECT_EQ(later.at(200).name, "w.docx");
}

TEST(UsnPieces, NewestFirstStably) {
    // Two pairs share a time, so the result shows a stable sort: b stays before d at time 5, and a
    // before c at time 1.
    std::vector<UsnRecord> list{usn("a.pdf", 0, 1), usn("b.pdf", 0, 5), usn("c.pdf", 0, 1), usn("d.pdf", 0, 5)};
    sort_usn_entries(list);
    std::vector<std::string> names;
    for (auto& r : list) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"b.pdf", "d.pdf", "a.pdf", "c.pdf"}));
}

TEST(UsnPieces, DeleteAndMetadataCandidates) {
    // The name differs from the journal's only in letter case, which must not count as a rename:
    // no note of a differing name is expected, and the path shows the journal's spelling.
    MftRecord r = file_record("REPORT.docx", 41, 200);
    auto f = build_usn_delete_candidates(usn("report.docx", 0x200, 1234), r, sample_map(), boot_4k(), std::nullopt);
    EXPECT_EQ(f.id.rfind("ntfs-usn-200-41-", 0), 0u);
    // After the record and parent numbers the id ends in exactly 16 more characters; the test
    // fixes their count, not their value.
    EXPECT_EQ(f.id.size(), std::string("ntfs-usn-200-41-").size() + 16);
    EXPECT_EQ(f.path, "\\Users\\alice\\report.docx");
    EXPECT_EQ(f.quality, RecoveryQuality::Excellent);
    EXPECT_TRUE(has_note(f, "NTFS USN journal delete event; timestamp=1234"));
    EXPECT_FALSE(std::any_of(f.notes.begin(), f.notes.end(),
                             [](const std::string& n) { return n.rfind("Current deleted MFT name differs", 0) == 0; }));
    // With no record left to read, the journal entry is all there is: the event's time stands in
    // as the modified time, the creation time stays unset, and with no data to recover the size is
    // 0 and the rating Unsupported.
    auto m = build_usn_metadata_candidates(usn("gone.pdf", 0x200, 99), sample_map(), USN_NOTE_GONE, std::nullopt);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->quality, RecoveryQuality::Unsupported);
    EXPECT_EQ(m->size, 0u);
    EXPECT_EQ(m->modified_ms, 99);
    EXPECT_FALSE(m->created_ms.has_value());
    EXPECT_TRUE(has_note(*m, "USN journal metadata only; referenced MFT record is no longer readable"));
    // A directory's entry (attribute 0x10) gives no candidate even though its name has a listed
    // extension.
    EXPECT_FALSE(build_usn_metadata_candidates(usn("dir.pdf", 0, 1, 1, 0x10), {}, USN_NOTE_GONE, {}).has_value());
}

TEST(SequenceMatch, FreedRecordsCarryTheNextSequence) {
    struct Case { uint16_t reference, record; bool in_use, expected; };
    // NTFS raises a record's sequence number when it frees the record, so a reference with 5 fits
    // a free record with 6 but not one in use, which has been given to another file; 7 means it
    // was reused since. The number skips 0 on wrapping, so 0xFFFF is followed by 1, and a 0 on
    // either side is accepted as a match.
    const Case cases[] = {
        {5, 5, true, true},    {5, 6, false, true}, {5, 6, true, false}, {5, 7, false, false},
        {0xFFFF, 1, false, true}, {0, 9, true, true}, {9, 0, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sequence_still_matches(c.reference, c.record, c.in_use), c.expected)
            << c.reference << " " << c.record << " " << c.in_use;
}

// The check for repeats runs in parts on threads, each part over its share of the
// ids' hashes (its table then grows past its first guess): one repeat anywhere in a
// long list is found under every split, and a list without one is left alone.
TEST(IdUniqueness, ARepeatAnywhereIsFoundUnderEverySplit) {
    constexpr size_t COUNT = 3000;
    std::vector<RecoverableFile> distinct(COUNT);
    for (size_t i = 0; i < COUNT; ++i) distinct[i].id = "mft-" + std::to_string(i);
    const auto ids_of = [](const std::vector<RecoverableFile>& files) {
        std::vector<std::string> ids;
        for (const RecoverableFile& f : files) ids.push_back(f.id);
        return ids;
    };
    for (size_t threads = 1; threads <= 8; ++threads) {
        ScopedWalkSplit split(WalkSplit{threads, 1});
        std::vector<RecoverableFile> unique = distinct;
        make_ids_unique(unique);
        EXPECT_EQ(ids_of(unique), ids_of(distinct)) << threads << " threads";
        // The last candidate repeats an earlier one's id, first seen anywhere in the list.
        for (size_t first = 0; first + 1 < COUNT; first += 97) {
            // make_ids_unique edits the list in place, so each round starts from a fresh copy;
            // otherwise the suffix given in one round would be present in the next.
            std::vector<RecoverableFile> files = distinct;
            files.back().id = files[first].id;
            make_ids_unique(files);
            EXPECT_EQ(files[first].id, distinct[first].id);
            ASSERT_EQ(files.back().id, distinct[first].id + "-2") << threads << " threads, first at " << first;
        }
    }
}

TEST(IdUniqueness, RepeatsGetASuffixThatNoOtherIdHas) {
    std::vector<RecoverableFile> files(5);
    const char* ids[] = {"ntfs-logfile-7-256", "ntfs-logfile-7-256", "ntfs-logfile-7-256-2", "mft-1",
                         "ntfs-logfile-7-256"};
    for (size_t i = 0; i < 5; ++i) files[i].id = ids[i];
    make_ids_unique(files);
    std::vector<std::string> got;
    for (auto& f : files) got.push_back(f.id);
    // The second entry cannot take "-2", because a later candidate already has that id, and goes
    // on to "-3"; the last one then gets "-4". So every id in the list must be known before the
    // first suffix is chosen.
    EXPECT_EQ(got, (std::vector<std::string>{"ntfs-logfile-7-256", "ntfs-logfile-7-256-3", "ntfs-logfile-7-256-2",
                                             "mft-1", "ntfs-logfile-7-256-4"}));
}

TEST(WorkSplit, LeastLoadedBuckets) {
    // Reduces the buckets to the lengths they hold, which is all that the choice of bucket depends
    // on; that is why many ranges below can share offset 0.
    auto lens = [](const std::vector<std::vector<ByteRange>>& b) {
        std::vector<std::vector<uint64_t>> out;
        for (auto& bucket : b) {
            out.emplace_back();
            for (auto& r : bucket) out.back().push_back(r.len);
        }
        return out;
    };
    using V = std::vector<std::vector<uint64_t>>;
    // Ranges are taken in order and a tie goes to the first bucket: 10 goes to bucket 0, 10 to
    // bucket 1, and the third, at 10 against 10, to bucket 0 again.
    EXPECT_EQ(lens(split_work_least_loaded({{0, 10}, {10, 10}, {20, 10}}, 2)), (V{{10, 10}, {10}}));
    EXPECT_EQ(lens(split_work_least_loaded({{0, 100}, {0, 1}, {0, 1}, {0, 1}}, 2)), (V{{100}, {1, 1, 1}}));
    // Asking for 0 buckets still gives one, so that no range is lost.
    EXPECT_EQ(lens(split_work_least_loaded({{0, 5}, {0, 6}}, 0)), (V{{5, 6}}));
    EXPECT_EQ(lens(split_work_least_loaded({{0, 5}, {0, 6}}, 4)), (V{{5}, {6}, {}, {}}));
    // After the largest possible length the first bucket counts as full: the 1 goes to the second,
    // and so does the 0, since a load of 1 is still the smaller.
    EXPECT_EQ(lens(split_work_least_loaded({{0, U64_MAX}, {0, 1}, {0, 0}}, 2)), (V{{U64_MAX}, {1, 0}}));
}

TEST(Orderings, RunsByVcnKeepTies) {
    // The two runs at VCN 5 are told apart by their clusters, 1 and 3, and must keep that order
    // once the run at VCN 0 has moved in front of them.
    std::vector<DataRun> runs{{5, 1, 1, 1, 1}, {0, 2, 1, 2, 1}, {5, 3, 1, 3, 1}};
    sort_runs_by_vcn(runs);
    EXPECT_EQ(runs[0].lcn, 2u);
    EXPECT_EQ(runs[1].lcn, 1u);
    EXPECT_EQ(runs[2].lcn, 3u);
}

TEST(PassTiming, ElapsedTexts) {
    using std::chrono::nanoseconds;
    // The text uses the largest unit that leaves at least 1 before the point, keeps every digit
    // down to the nanosecond and drops trailing zeros, so 2500000000 ns is "2.5s" and 1000000001
    // ns is "1.000000001s".
    EXPECT_EQ(format_elapsed(nanoseconds(2500000000)), "2.5s");
    EXPECT_EQ(format_elapsed(nanoseconds(340000000)), "340ms");
    // The two escaped bytes are the micro sign in UTF-8. The literal is split after them because a
    // hex escape takes in every hex digit that follows it.
    EXPECT_EQ(format_elapsed(nanoseconds(12750)), "12.75\xC2\xB5s");
    EXPECT_EQ(format_elapsed(nanoseconds(830)), "830ns");
    EXPECT_EQ(format_elapsed(nanoseconds(1000000001)), "1.000000001s");
}

// Docs (50) at the root; the Recycle Bin folder of one user (41) below 40.
DirectoryMap volume_map() { return {{40, {"$Recycle.Bin", 5}}, {41, {"S-1-5-21-1", 40}}, {50, {"Docs", 5}}}; }

// The size, cluster and byte offset all follow from the number, so a list in which two records
// were swapped or mixed up cannot compare equal. Record 100 has 1000 bytes at byte 409600; sizes
// stay under 4096 for the numbers used here, so the one cluster covers them.
MftRecord record(uint64_t number, std::string name, uint64_t parent, bool in_use) {
    MftRecord r;
    r.record_number = number;
    r.in_use = in_use;
    r.file_name = FileNameAttr{};
    r.file_name->name = std::move(name);
    r.file_name->parent_reference = parent;
    r.file_name->real_size = number * 10;
    r.data_size = number * 10;
    r.data_runs = {DataRun{0, number, 1, number * 4096, 4096}};
    return r;
}

// Every kind of record the collect tells apart, repeated so that each of up to
// eight parts holds several: deleted files (a candidate each), live files, folders
// and nameless records (none), a live Recycle Bin data file (a candidate, paired
// with its "$I" item), that "$I" item (none) and a deleted "$R" file without one.
std::vector<MftRecord> mixed_records() {
    std::vector<MftRecord> records;
    // Ten rounds of six records, with n from 100 to 154 and the numbers n to n + 5 in use without
    // gaps, make 60 records.
    for (uint64_t n = 100; n < 160; n += 6) {
        records.push_back(record(n, "gone" + std::to_string(n) + ".txt", 50, false));
        records.push_back(record(n + 1, "live" + std::to_string(n) + ".txt", 50, true));
        // The folder is marked deleted, so it is the directory flag alone that keeps it out of the
        // result.
        MftRecord folder = record(n + 2, "folder" + std::to_string(n), 50, false);
        folder.is_directory = true;
        records.push_back(std::move(folder));
        MftRecord nameless = record(n + 3, "", 50, false);
        nameless.file_name.reset();
        records.push_back(std::move(nameless));
        // n % 12 == 4 holds for 100, 112, 124, 136 and 148, every other round. Those "$R" files
        // are live; the five between them are deleted.
        records.push_back(record(n + 4, "$R" + std::to_string(n) + ".docx", 41, n % 12 == 4));
        records.push_back(record(n + 5, "$I" + std::to_string(n) + ".docx", 41, false));
    }
    return records;
}

RecycleInfoMap recycle_items() {
    RecycleInfoMap map;
    // Steps of 12 from 100 meet exactly the rounds whose "$R" file is live in mixed_records, and n
    // + 5 is the number of that round's "$I" record. The two loops must be changed together, or
    // the pairs no longer form.
    for (uint64_t n = 100; n < 160; n += 12)
        map[RecyclePairKey{41, std::to_string(n) + ".docx"}] =
            RecycleItem{{"C:\\Docs\\plan" + std::to_string(n) + ".docx", "plan.docx", 0, 9}, n + 5, 41, 0, 0, 0};
    return map;
}

RecoverableFile named(std::string id) {
    RecoverableFile f;
    f.id = std::move(id);
    // The name is a copy of the id as first given. Making ids unique changes the id only, so the
    // name still tells which candidate an element was.
    f.name = f.id + ".bin";
    return f;
}

// The collect, the lists appended after it and the ids made unique, as the final
// collect chains them.
std::vector<RecoverableFile> collect_all() {
    // Holds both kinds of repeat: "ntfs-index-1" twice within one list, and "mft-100", which the
    // collect already gives for the first deleted file.
    std::vector<RecoverableFile> index_list{named("ntfs-index-1"), named("mft-100"), named("ntfs-index-1")};
    std::vector<RecoverableFile> empty_list;
    std::vector<RecoverableFile> slack_list{named("ntfs-mft-slack-1")};
    std::vector<RecoverableFile>* lists[] = {&index_list, &empty_list, &slack_list};
    // The 4 at the end matches the 3 + 0 + 1 candidates in the lists appended below.
    std::vector<RecoverableFile> out =
        collect_metadata_candidates(mixed_records(), volume_map(), recycle_items(), boot_4k(), 4);
    append_lists(out, lists);
    // This has to come after the append: the second "mft-100" arrives with the index list, so a
    // check of the collected part alone would find no repeat.
    make_ids_unique(out);
    return out;
}

TEST(FinalCollect, AnySplitGivesTheListOfOneThread) {
    std::vector<RecoverableFile> one_thread;
    {
        // The braces end the one-thread split before the loop below installs its own, so the
        // reference list is made with that split alone.
        ScopedWalkSplit split(WalkSplit{1, 1});
        one_thread = collect_all();
    }
    // Ten deleted files, five "$R" files of each kind, then the appended lists.
    ASSERT_EQ(one_thread.size(), 24u);
    EXPECT_EQ(one_thread[0].id, "mft-100");
    EXPECT_EQ(one_thread[0].path, "\\Docs\\gone100.txt");
    EXPECT_EQ(one_thread[1].id, "recycle-104");
    EXPECT_EQ(one_thread[1].name, "plan.docx");
    // The "$R" file of the second round (106 + 4) has no "$I" item and still gets a recycle id.
    // The order is that of the records, so deleted files and Recycle Bin files alternate.
    EXPECT_EQ(one_thread[3].id, "recycle-110");
    // The appended lists follow in order, each repeated id given its suffix.
    EXPECT_EQ(one_thread[20].id, "ntfs-index-1");
    EXPECT_EQ(one_thread[21].id, "mft-100-2");
    EXPECT_EQ(one_thread[22].id, "ntfs-index-1-2");
    EXPECT_EQ(one_thread[23].id, "ntfs-mft-slack-1");
    for (size_t threads = 2; threads <= 8; ++threads) {
        SCOPED_TRACE(threads);
        ScopedWalkSplit split(WalkSplit{threads, 1});
        EXPECT_EQ(collect_all(), one_thread);
    }
}

TEST(FinalCollect, RefusedOrFailingThreadsChangeNothing) {
    std::vector<RecoverableFile> undisturbed;
    {
        ScopedWalkSplit split(WalkSplit{1, 1});
        undisturbed = collect_all();
    }
    struct Case {
        const char* name;
        // Numbers of the tasks whose thread is refused a start, and of those that fail before
        // doing their work. The collect has to make up for both, without losing or repeating a
        // part.
        std::set<size_t> refused, thrown;
    };
    const Case cases[] = {
        {"every thread refused", {0, 1, 2, 3, 4, 5}, {}},
        {"one task fails before its body", {}, {1}},
        {"every task fails", {}, {0, 1, 2, 3, 4, 5}},
        {"refused and failing mixed", {0, 2}, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Six parts go with the task numbers 0 to 5 in the table; with more, the rows that say
        // "every" would no longer reach all of them.
        ScopedWalkSplit split(WalkSplit{6, 1});
        // The two functions only read the case's sets, which nothing changes while the collect
        // runs, so it does not matter which thread calls them.
        ScopedTaskSeam seam(TaskSeam{[&](size_t i) { return c.refused.count(i) != 0; },
                                     [&](size_t i) { return c.thrown.count(i) != 0; }});
        EXPECT_EQ(collect_all(), undisturbed);
    }
}

TEST(FinalCollect, RepeatedIdsAreFoundWhereverTheyFallInTheSplit) {
    struct Case {
        const char* name;
        std::vector<std::string> ids, unique;
    };
    // In the row of many x, the fourth entry already holds "x-2", so the repeats get 3, 4, 5 and 6
    // in list order. An empty id is treated like any other: its repeat becomes "-2".
    const Case cases[] = {
        {"none repeated",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"},
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
        {"first and last",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "a"},
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "a-2"}},
        {"neighbours", {"a", "b", "c", "c", "d"}, {"a", "b", "c", "c-2", "d"}},
        {"one id many times", {"x", "x", "x", "x-2", "x", "y", "x"}, {"x", "x-3", "x-4", "x-2", "x-5", "y", "x-6"}},
        {"a suffix some other candidate has", {"m", "m-2", "m", "m-3", "m"}, {"m", "m-2", "m-4", "m-3", "m-5"}},
        {"empty ids", {"", "a", ""}, {"", "a", "-2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RecoverableFile> files;
        for (const std::string& id : c.ids) files.push_back(named(id));
        // Expected elements start as full copies and only their ids are replaced, so the
        // comparison also fails if the call touches a name or moves an element.
        std::vector<RecoverableFile> expected = files;
        for (size_t i = 0; i < expected.size(); ++i) expected[i].id = c.unique[i];
        // The shortest list has three entries, so the higher thread counts also cover more threads
        // than there are candidates.
        for (size_t threads = 1; threads <= 8; ++threads) {
            SCOPED_TRACE(threads);
            ScopedWalkSplit split(WalkSplit{threads, 1});
            std::vector<RecoverableFile> got = files;
            make_ids_unique(got);
            EXPECT_EQ(got, expected);
        }
    }
}

TEST(FinalCollect, AppendingMovesEveryListInOrderWhateverTheSplit) {
    for (size_t threads = 1; threads <= 8; ++threads) {
        SCOPED_TRACE(threads);
        ScopedWalkSplit split(WalkSplit{threads, 1});
        std::vector<RecoverableFile> out{named("head")};
        std::vector<RecoverableFile> a{named("a1"), named("a2"), named("a3")};
        std::vector<RecoverableFile> none;
        std::vector<RecoverableFile> b{named("b1"), named("b2")};
        // Empty lists stand at the front and in the middle, the same one twice; they must add
        // nothing and leave the places of the lists after them correct.
        std::vector<RecoverableFile>* lists[] = {&none, &a, &none, &b};
        append_lists(out, lists);
        std::vector<std::string> ids;
        for (const RecoverableFile& f : out) ids.push_back(f.id);
        EXPECT_EQ(ids, (std::vector<std::string>{"head", "a1", "a2", "a3", "b1", "b2"}));
        // Index 4 is the head plus the three of the second list. Checking the name as well shows
        // that the whole candidate was moved, not just its id.
        EXPECT_EQ(out[4].name, "b1.bin");
    }
}

}  // namespace
}  // namespace vtr
