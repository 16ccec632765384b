// Step 1 over ntfs-scan.img: the evidence besides the MFT records themselves
// (Recycle Bin, change journal, $LogFile, extension records, index and record slack),
// and damaged copies of it where optional evidence cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "ntfs/mft_access.h"
#include "ntfs_scan/step1_harness.h"
#include "support/unreadable_stretches.h"

namespace vtr {
namespace {

using test::Step1Run;

struct Scanned {
    std::vector<RecoverableFile> files;
    std::vector<std::string> warnings;
    std::map<std::string, test::ManifestEntry> manifest;
};

std::optional<Scanned> scan_image(const std::string& image, Step1Run& run) {
    if (!run.open(image)) return std::nullopt;
    auto result = run.run();
    if (!result) {
        ADD_FAILURE() << fmt_recovery_error(result.error());
        return std::nullopt;
    }
    Scanned s{std::move(*result), run.warnings, {}};
    for (auto& e : test::read_manifest(image)) s.manifest[e.path] = e;
    return s;
}

std::vector<const RecoverableFile*> with_source(const Scanned& s, DiscoverySource source) {
    std::vector<const RecoverableFile*> out;
    for (const RecoverableFile& f : s.files)
        if (f.source == source) out.push_back(&f);
    return out;
}

const RecoverableFile* named(const std::vector<const RecoverableFile*>& files, const std::string& name) {
    for (const RecoverableFile* f : files)
        if (f->name == name) return f;
    return nullptr;
}

bool has_note(const RecoverableFile& f, std::string_view text) {
    return std::any_of(f.notes.begin(), f.notes.end(), [&](const std::string& n) { return n.find(text) != std::string::npos; });
}

std::string copy_fixture(const std::string& image, const std::string& tag) {
    std::string copy =
        std::string(VTR_BINARY_DIR) + "/" + std::filesystem::path(image).stem().string() + "-" + tag + ".img";
    std::filesystem::copy_file(image, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

// The record number of a live path, as The Sleuth Kit finds it.
std::optional<std::string> record_of(const std::string& image, const std::string& path) {
    auto found = test::command_output("ifind -n " + test::shell_quote(path) + " " + test::shell_quote(image));
    if (!found) return std::nullopt;
    found->erase(found->find_last_not_of(" \n") + 1);
    return found;
}

bool patch_image(const std::string& args) {
    return test::command_output("python3 " + test::shell_quote(std::string(VTR_SOURCE_DIR) + "/scripts/fixtures/ntfs_patch.py") +
                                " " + args)
        .has_value();
}

class ScanImage : public ::testing::Test {
protected:
    void SetUp() override {
        auto found = test::fixture_path("ntfs-scan.img");
        if (!found) VTR_SKIP_OR_FAIL_IN_CI("fixture ntfs-scan.img not built (scripts/fixtures/build-all, as root)");
        image = *found;
        auto s = scan_image(image, run);
        ASSERT_TRUE(s.has_value());
        scanned = std::move(*s);
    }
    std::string image;
    Step1Run run;
    Scanned scanned;
};

TEST_F(ScanImage, RecycleBinItemsComeBackUnderTheirFormerPaths) {
    const std::string bin = "/$Recycle.Bin/S-1-5-21-1004336348-1177238915-682003330-1001/";
    auto recycled = with_source(scanned, DiscoverySource::RecycleBin);
    struct Case { const char* data_file; const char* name; const char* path; };
    const Case cases[] = {
        {"$RA1B2C3.docx", "budget.docx", "C:\\Users\\alice\\Documents\\budget.docx"},
        {"$RD4E5F6.jpg", "party.jpg", "C:\\Users\\alice\\Pictures\\party.jpg"},
        {"$RPADDED.txt", "padded.txt", "C:\\Users\\alice\\Desktop\\padded.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecoverableFile* f = named(recycled, c.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->path, c.path);
        EXPECT_EQ(f->state, FileState::Deleted);
        EXPECT_EQ(f->id.rfind("recycle-", 0), 0u);
        const test::ManifestEntry& e = scanned.manifest.at(bin + c.data_file);
        EXPECT_EQ(f->size, e.size);
        auto bytes = test::read_candidate(*run.reader, *f);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(test::sha256_hex(*bytes), e.sha256);
    }
    // The $I whose $R is gone gives a metadata-only item; no $I file is a candidate.
    std::vector<std::string> names;
    for (const RecoverableFile* f : recycled) names.push_back(f->name);
    EXPECT_EQ(std::count(names.begin(), names.end(), "gone.pdf"), 1) << ::testing::PrintToString(names);
    for (const RecoverableFile& f : scanned.files) EXPECT_NE(f.name.rfind("$I", 0), 0u) << f.id;
    EXPECT_TRUE(scanned.warnings.empty()) << ::testing::PrintToString(scanned.warnings);
}

TEST_F(ScanImage, JournalDeleteEventsAndMetadataOnlyNames) {
    auto usn = with_source(scanned, DiscoverySource::NtfsUsn);
    for (const char* name : {"report.docx", "summary.pdf"}) {
        SCOPED_TRACE(name);
        const RecoverableFile* f = named(usn, name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->id.rfind("ntfs-usn-", 0), 0u);
        EXPECT_EQ(f->path, std::string("\\Users\\alice\\Documents\\") + name);
        EXPECT_EQ(f->quality, RecoveryQuality::Excellent);
        const test::ManifestEntry& e = scanned.manifest.at(std::string("/Users/alice/Documents/") + name);
        auto bytes = test::read_candidate(*run.reader, *f);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(test::sha256_hex(*bytes), e.sha256);
    }
    struct Meta { const char* name; const char* note; };
    const Meta metas[] = {
        {"notes.txt", "referenced MFT record is not a deleted file anymore"},
        {"holiday.jpg", "referenced MFT record has been reused or its sequence number no longer matches"},
        {"vanished.pdf", "referenced MFT record is no longer readable"},
    };
    for (const Meta& m : metas) {
        SCOPED_TRACE(m.name);
        const RecoverableFile* f = named(usn, m.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->id.rfind("ntfs-usn-meta-", 0), 0u);
        EXPECT_EQ(f->quality, RecoveryQuality::Unsupported);
        EXPECT_TRUE(has_note(*f, m.note));
    }
    EXPECT_EQ(named(usn, "Folder.docx"), nullptr);
    EXPECT_EQ(named(usn, "draft.docx"), nullptr);  // an old name, not a delete event
}

TEST_F(ScanImage, LogFileImagesOfAnOlderStateWithUniqueIds) {
    auto logged = with_source(scanned, DiscoverySource::NtfsLogFile);
    std::vector<std::string> ids;
    for (const RecoverableFile* f : logged) {
        EXPECT_EQ(f->name, "quarterly.xlsx") << f->id;  // the live notes.txt image is passed over
        EXPECT_EQ(f->state, FileState::Deleted);
        EXPECT_TRUE(has_note(*f, "$LogFile in-page offset: 0x100"));
        ids.push_back(f->id);
    }
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[1], ids[0] + "-2");
    std::set<std::string> all;
    for (const RecoverableFile& f : scanned.files) EXPECT_TRUE(all.insert(f.id).second) << "repeated id " << f.id;
}

TEST_F(ScanImage, RunsSpreadOverExtensionRecordsAreReassembled) {
    auto mft = with_source(scanned, DiscoverySource::Mft);
    const RecoverableFile* f = named(mft, "spread.bin");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->path, "\\Big\\spread.bin");
    EXPECT_GT(f->data_runs.size(), 300u);
    EXPECT_TRUE(has_note(*f, "data runs reassembled from attribute list extension records"));
    EXPECT_EQ(f->quality, RecoveryQuality::Excellent);
    const test::ManifestEntry& e = scanned.manifest.at("/Big/spread.bin");
    EXPECT_EQ(f->size, e.size);
    auto bytes = test::read_candidate(*run.reader, *f);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(test::sha256_hex(*bytes), e.sha256);
}

// The extension records holding the later runs of spread.bin freed once more (as when
// another file took and released them): they no longer belong to it, so its candidate
// keeps only the runs of its base record and says so instead of claiming the whole
// file.
TEST_F(ScanImage, ExtensionRecordsLostSinceLeaveAPartialCandidate) {
    const RecoverableFile* whole = named(with_source(scanned, DiscoverySource::Mft), "spread.bin");
    ASSERT_NE(whole, nullptr);
    const std::string base = std::to_string(*whole->record_number);
    std::string copy = copy_fixture(image, "lost-extensions");
    auto listing = test::command_output("istat " + test::shell_quote(copy) + " " + base);
    ASSERT_TRUE(listing.has_value());
    // The attribute list lines of its unnamed data: "Type: 128-0 <tab>MFT Entry: N ...".
    // Its $FILE_NAME lives in another extension record, which stays.
    std::set<std::string> extensions;
    std::istringstream lines(*listing);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("MFT Entry: ");
        if (line.rfind("Type: 128-", 0) != 0 || at == std::string::npos) continue;
        std::string number = line.substr(at + 11, line.find_first_not_of("0123456789", at + 11) - at - 11);
        if (number != base) extensions.insert(number);
    }
    ASSERT_FALSE(extensions.empty());
    std::string args;
    for (const std::string& n : extensions) args += " " + n;
    ASSERT_TRUE(patch_image("free-file " + test::shell_quote(copy) + args));
    Step1Run lost;
    auto s = scan_image(copy, lost);
    std::remove(copy.c_str());
    ASSERT_TRUE(s.has_value());
    const RecoverableFile* f = named(with_source(*s, DiscoverySource::Mft), "spread.bin");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->size, whole->size);
    EXPECT_LT(f->data_runs.size(), whole->data_runs.size());
    EXPECT_EQ(f->quality, RecoveryQuality::Partial);
    EXPECT_FALSE(has_note(*f, "data runs reassembled from attribute list extension records"));
    EXPECT_TRUE(has_note(*f, "Data runs cover only ")) << ::testing::PrintToString(f->notes);
}

TEST_F(ScanImage, SlackNamesOfReusedRecordsAndOfDirectoryRecords) {
    auto index = with_source(scanned, DiscoverySource::NtfsIndex);
    for (const char* name : {"old-plan.docx"}) {
        const RecoverableFile* f = named(index, name);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(f->path, std::string("\\Indexed\\") + name);
    }
    auto slack = with_source(scanned, DiscoverySource::NtfsMftSlack);
    const RecoverableFile* thesis = named(slack, "lost-thesis.docx");
    ASSERT_NE(thesis, nullptr);
    EXPECT_EQ(thesis->path, "\\Users\\alice\\Documents\\lost-thesis.docx");
    EXPECT_EQ(thesis->size, 81920u);
}

// Optional evidence that cannot be read costs a warning, never the scan.
TEST_F(ScanImage, UnreadableRecycleInfoAndJournalCostAWarning) {
    std::string copy = copy_fixture(image, "broken");
    const std::string bin = "/$Recycle.Bin/S-1-5-21-1004336348-1177238915-682003330-1001/";
    auto info = record_of(copy, bin + "$IPADDED.txt");
    auto journal = record_of(copy, "/$Extend/$UsnJrnl");
    ASSERT_TRUE(info && journal);
    ASSERT_TRUE(patch_image("break-stream " + test::shell_quote(copy) + " " + *info + " ''"));
    ASSERT_TRUE(patch_image("break-stream " + test::shell_quote(copy) + " " + *journal + " '$J'"));
    Step1Run broken;
    auto s = scan_image(copy, broken);
    std::remove(copy.c_str());
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->warnings.size(), 2u) << ::testing::PrintToString(s->warnings);
    EXPECT_NE(s->warnings[0].find("USN journal could not be read"), std::string::npos);
    EXPECT_NE(s->warnings[1].find("1 Recycle Bin $I file(s) could not be read"), std::string::npos);
    auto recycled = with_source(*s, DiscoverySource::RecycleBin);
    const RecoverableFile* padded = named(recycled, "$RPADDED.txt");
    ASSERT_NE(padded, nullptr);
    EXPECT_TRUE(has_note(*padded, "No matching $I Recycle Bin metadata found"));
    EXPECT_NE(named(recycled, "budget.docx"), nullptr);
}

TEST_F(ScanImage, AnUnreadablePartOfTheMftCostsItsRecordsAndAWarning) {
    std::string copy = copy_fixture(image, "short");
    // The $MFT starts at cluster 4: keep its first 100 records, lose the rest.
    std::filesystem::resize_file(copy, 4 * 4096 + 100 * 1024);
    Step1Run cut;
    auto s = scan_image(copy, cut);
    std::remove(copy.c_str());
    ASSERT_TRUE(s.has_value());
    ASSERT_FALSE(s->warnings.empty());
    EXPECT_NE(s->warnings[0].find("MFT record(s) could not be read and were skipped"), std::string::npos)
        << s->warnings[0];
}

// Bad sectors inside the $MFT: the batch holding them is read again record by
// record, and every deleted file outside the damage is still found. The $MFT here
// is two batches (2,109 records): damage in the first is met while the second is
// parsed beside it, damage in the second while the first is kept.
TEST_F(ScanImage, ADamagedStretchInsideTheMftCostsOnlyItsOwnRecords) {
    struct Stretch {
        uint64_t first_cluster;   // of the $MFT, four 1 KiB records a cluster
        uint64_t first_record;
    };
    for (const Stretch stretch : {Stretch{20, 80}, Stretch{512, 2048}}) {
        SCOPED_TRACE(stretch.first_record);
        const uint64_t end_record = stretch.first_record + 32;
        const auto in_stretch = [&](const RecoverableFile& f) {
            return f.record_number && *f.record_number >= stretch.first_record && *f.record_number < end_record;
        };
        // A copy of its own: a reader remembers the failures of its source while any
        // reader of that source lives, and the fixture's own reader lives on.
        const std::string copy = copy_fixture(image, "mft-hole");
        // The eight clusters' places on the volume, from the $MFT's own runs.
        Step1Run probe;
        ASSERT_TRUE(probe.open(copy));
        const auto runs = read_mft_data_runs(*probe.reader, probe.boot);
        ASSERT_TRUE(runs) << fmt_recovery_error(runs.error());
        std::vector<test::UnreadableStretches::Stretch> bad;
        for (uint64_t vcn = stretch.first_cluster; vcn < stretch.first_cluster + 8; ++vcn) {
            const auto run = std::find_if(runs->begin(), runs->end(), [&](const DataRun& r) {
                return vcn >= r.vcn && vcn < r.vcn + r.clusters;
            });
            ASSERT_NE(run, runs->end());
            const uint64_t at = *run->byte_offset + (vcn - run->vcn) * 4096;
            bad.emplace_back(at, at + 4096);
        }
        Step1Run damaged;
        std::optional<Scanned> s;
        {
            const test::UnreadableStretches unreadable(std::move(bad));
            s = scan_image(copy, damaged);
        }
        std::remove(copy.c_str());
        ASSERT_TRUE(s.has_value());
        ASSERT_EQ(s->warnings.size(), 1u) << ::testing::PrintToString(s->warnings);
        EXPECT_EQ(s->warnings[0], "32 MFT record(s) could not be read and were skipped");
        for (const RecoverableFile& f : s->files) {
            if (f.source == DiscoverySource::Mft) {
                EXPECT_FALSE(in_stretch(f)) << f.id;
            }
        }
        // Every current-MFT candidate of the undamaged volume outside the stretch is
        // there again.
        const auto undamaged = with_source(scanned, DiscoverySource::Mft);
        size_t kept = 0;
        for (const RecoverableFile* f : undamaged) {
            if (in_stretch(*f)) continue;
            ++kept;
            EXPECT_NE(std::find_if(s->files.begin(), s->files.end(),
                                   [&](const RecoverableFile& g) { return g.id == f->id && g.path == f->path; }),
                      s->files.end())
                << f->id;
        }
        EXPECT_GT(kept, 100u);
        auto mft = with_source(*s, DiscoverySource::Mft);
        for (const auto& [path, e] : scanned.manifest) {
            if (e.state != "deleted" || !e.has_tag("usn-delete")) continue;
            SCOPED_TRACE(path);
            const std::string name = path.substr(path.rfind('/') + 1);
            if (const RecoverableFile* before = named(undamaged, name); before && in_stretch(*before)) continue;
            const RecoverableFile* f = named(mft, name);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(test::slash_path(f->path), path);
            auto bytes = test::read_candidate(*damaged.reader, *f);
            ASSERT_TRUE(bytes.has_value());
            EXPECT_EQ(test::sha256_hex(*bytes), e.sha256);
        }
        const RecoverableFile* spread = named(mft, "spread.bin");
        ASSERT_NE(spread, nullptr);
        EXPECT_EQ(spread->size, scanned.manifest.at("/Big/spread.bin").size);
        EXPECT_NE(named(with_source(*s, DiscoverySource::RecycleBin), "budget.docx"), nullptr);
    }
}

}  // namespace
}  // namespace vtr

namespace vtr {
namespace {

// A journal stream small enough to stay inside its record is read whole.
TEST(ResidentJournal, DeleteEventsOfAResidentStream) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-usn-resident.img");
    test::Step1Run run;
    auto s = scan_image(image, run);
    ASSERT_TRUE(s.has_value());
    auto usn = with_source(*s, DiscoverySource::NtfsUsn);
    const RecoverableFile* minutes = named(usn, "minutes.docx");
    ASSERT_NE(minutes, nullptr);
    EXPECT_EQ(minutes->id.rfind("ntfs-usn-", 0), 0u);
    EXPECT_EQ(minutes->path, "\\Docs\\minutes.docx");
    auto bytes = test::read_candidate(*run.reader, *minutes);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(test::sha256_hex(*bytes), s->manifest.at("/Docs/minutes.docx").sha256);
    const RecoverableFile* agenda = named(usn, "agenda.pdf");
    ASSERT_NE(agenda, nullptr);
    EXPECT_TRUE(has_note(*agenda, "referenced MFT record is not a deleted file anymore"));
}

}  // namespace
}  // namespace vtr

namespace vtr {
namespace {

class JournalImage : public ::testing::Test {
protected:
    void SetUp() override {
        auto found = test::fixture_path("ntfs-journal.img");
        if (!found) VTR_SKIP_OR_FAIL_IN_CI("fixture ntfs-journal.img not built (scripts/fixtures/build-all, as root)");
        image = *found;
    }
    // The delete-event candidates of the two deleted files, by name.
    static std::map<std::string, const RecoverableFile*> delete_events(const Scanned& s) {
        std::map<std::string, const RecoverableFile*> out;
        for (const RecoverableFile* f : with_source(s, DiscoverySource::NtfsUsn))
            if (f->id.rfind("ntfs-usn-meta-", 0) != 0) out[f->name] = f;
        return out;
    }
    std::string image;
};

// A user's file named $UsnJrnl, with a lower record number and an unreadable $J,
// is passed over for the journal in $Extend.
TEST_F(JournalImage, TheJournalInExtendIsReadNotAFileOfTheSameNameElsewhere) {
    Step1Run run;
    auto s = scan_image(image, run);
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->warnings.empty()) << ::testing::PrintToString(s->warnings);
    auto events = delete_events(*s);
    for (const char* name : {"first.docx", "second.pdf"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(events.count(name), 1u);
        const RecoverableFile& f = *events[name];
        EXPECT_EQ(f.path, std::string("\\Docs\\") + name);
        EXPECT_EQ(f.quality, RecoveryQuality::Excellent);
        auto bytes = test::read_candidate(*run.reader, f);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(test::sha256_hex(*bytes), s->manifest.at(std::string("/Docs/") + name).sha256);
    }
}

// The journal cluster holding the first event is unreadable: that event is lost,
// the one after it is still read, and the scan goes on with a warning.
TEST_F(JournalImage, EventsAfterAnUnreadablePartOfTheJournalAreStillRead) {
    std::string copy = copy_fixture(image, "cut");
    auto journal = record_of(copy, "/Sys/$UsnJrnl");
    ASSERT_TRUE(journal.has_value());
    // The $J stream: a 1 MiB hole (256 clusters), then the cluster of the first event.
    ASSERT_TRUE(patch_image("cut-run " + test::shell_quote(copy) + " " + *journal + " '$J' 256 1"));
    Step1Run run;
    auto s = scan_image(copy, run);
    std::remove(copy.c_str());
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->warnings.size(), 1u) << ::testing::PrintToString(s->warnings);
    EXPECT_EQ(s->warnings[0].rfind("USN journal could not be read completely; its unreadable parts were skipped: ", 0),
              0u)
        << s->warnings[0];
    auto events = delete_events(*s);
    EXPECT_EQ(events.count("first.docx"), 0u);
    ASSERT_EQ(events.count("second.pdf"), 1u);
    EXPECT_EQ(events["second.pdf"]->path, "\\Docs\\second.pdf");
}

}  // namespace
}  // namespace vtr

namespace vtr {
namespace {

// A journal Windows has only just started: 256 KiB allocated, 21,376 bytes of data at
// the front. Its records are read from the front; the bytes behind the data size
// (where a stale event lies) are not journal data.
TEST(YoungJournal, RecordsAtTheFrontOfALargerAllocationAreRead) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-young-journal.img");
    Step1Run run;
    auto s = scan_image(image, run);
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->warnings.empty()) << ::testing::PrintToString(s->warnings);
    auto usn = with_source(*s, DiscoverySource::NtfsUsn);
    for (const char* name : {"draft.docx", "plan.pdf"}) {
        SCOPED_TRACE(name);
        const RecoverableFile* f = named(usn, name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->id.rfind("ntfs-usn-meta-", 0), std::string::npos);
        EXPECT_EQ(f->path, std::string("\\Docs\\") + name);
        auto bytes = test::read_candidate(*run.reader, *f);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(test::sha256_hex(*bytes), s->manifest.at(std::string("/Docs/") + name).sha256);
    }
    EXPECT_EQ(named(usn, "stale.txt"), nullptr);
}

class LogPagesImage : public ::testing::Test {
protected:
    void SetUp() override {
        auto found = test::fixture_path("ntfs-logpages.img");
        if (!found) VTR_SKIP_OR_FAIL_IN_CI("fixture ntfs-logpages.img not built (scripts/fixtures/build-all, as root)");
        image = *found;
        auto s = scan_image(image, run);
        ASSERT_TRUE(s.has_value());
        scanned = std::move(*s);
        logged = with_source(scanned, DiscoverySource::NtfsLogFile);
    }
    std::string image;
    Step1Run run;
    Scanned scanned;
    std::vector<const RecoverableFile*> logged;
};

// An image that crosses into the next log page is joined after that page's header;
// one whose next page is older (the log wrapped) is dropped, and no name of a log
// image holds a control character.
TEST_F(LogPagesImage, ImagesCrossingAPageAreWholeOrNotListed) {
    const RecoverableFile* budget = named(logged, "budget.xlsx");
    ASSERT_NE(budget, nullptr) << ::testing::PrintToString(logged.size());
    EXPECT_TRUE(has_note(*budget, "$LogFile in-page offset: 0xf00"));
    EXPECT_EQ(budget->path, "\\Docs\\budget.xlsx");
    const test::ManifestEntry& e = scanned.manifest.at("/Docs/budget.xlsx");
    EXPECT_EQ(budget->size, e.size);
    auto bytes = test::read_candidate(*run.reader, *budget);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(test::sha256_hex(*bytes), e.sha256);
    for (const RecoverableFile* f : logged) {
        EXPECT_NE(f->name, "wrapped.docx");
        for (const char c : f->name) EXPECT_FALSE(static_cast<uint8_t>(c) < 0x20 || c == 0x7F) << f->id;
    }
}

// Files renamed since their record images were logged are live, not deleted; a
// record reused by another file (another sequence number) and a free record still
// give their deleted files.
TEST_F(LogPagesImage, RenamedLiveFilesAreNotListedAsDeleted) {
    std::vector<std::string> names;
    for (const RecoverableFile* f : logged) names.push_back(f->name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"budget.xlsx", "old.txt", "report.docx"}));
}

// Both deleted files of /Docs come back with their own bytes.
void expect_deleted_docs(Step1Run& run, const Scanned& s) {
    auto mft = with_source(s, DiscoverySource::Mft);
    for (const char* name : {"letter.docx", "photo.jpg"}) {
        SCOPED_TRACE(name);
        const RecoverableFile* f = named(mft, name);
        ASSERT_NE(f, nullptr);
        auto bytes = test::read_candidate(*run.reader, *f);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(test::sha256_hex(*bytes), s.manifest.at(std::string("/Docs/") + name).sha256);
    }
}

// Record 0 reads "BAAD" while its copy in $MFTMirr is sound: the scan reads the $MFT
// by that copy's runs and size, says so once, and finds the deleted files.
TEST(BaadMftRecordZero, TheMirrorsCopyGivesTheLayout) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-baad-mft.img");
    Step1Run run;
    auto s = scan_image(image, run);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->warnings,
              std::vector<std::string>{"MFT record 0 cannot be used (not a FILE record); its copy in $MFTMirr (cluster "
                                       "2047) passes its own checks and the $MFT's first records lie where its runs "
                                       "put them: the scan reads the $MFT by that copy; the scan reads 68 records"});
    expect_deleted_docs(run, *s);
}

// Record 0 reads "BAAD" and $MFTMirr holds no copy: neither the $MFT's runs nor its
// size are known. The scan takes the layout from the boot sector and reads only as
// many records as the source holds from there, says so once, and still finds the
// deleted files.
TEST(BaadMftRecordZero, TheAssumedRecordCountStopsAtTheSourcesEnd) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-baad-mft-nomirror.img");
    Step1Run run;
    auto s = scan_image(image, run);
    ASSERT_TRUE(s.has_value());
    const uint64_t volume_bytes = std::min<uint64_t>(run.boot.total_sectors * run.boot.bytes_per_sector,
                                                     std::filesystem::file_size(image));
    const uint64_t held = (volume_bytes - run.boot.mft_lcn * 4096) / 1024;
    ASSERT_EQ(s->warnings.size(), 1u) << ::testing::PrintToString(s->warnings);
    EXPECT_EQ(s->warnings[0], "MFT record 0 gives neither a record count nor usable $MFT data runs (MFT record 0 "
                              "is not readable); instead of 1000000 records the scan reads the " +
                                  std::to_string(held) +
                                  " the source holds from the $MFT's start to its end, as one run from cluster " +
                                  std::to_string(run.boot.mft_lcn) + ", where the boot sector puts the $MFT");
    expect_deleted_docs(run, *s);
}

// With a record limit larger than the source holds, the warning names the limit as
// the count it replaced, not the count assumed when there is no limit.
TEST(BaadMftRecordZero, TheWarningNamesTheLimitItCut) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-baad-mft-nomirror.img");
    for (const uint64_t limit : {uint64_t{50000}, uint64_t{1} << 40}) {
        SCOPED_TRACE(limit);
        Step1Run run;
        ASSERT_TRUE(run.open(image));
        const uint64_t volume_bytes = std::min<uint64_t>(run.boot.total_sectors * run.boot.bytes_per_sector,
                                                         std::filesystem::file_size(image));
        const uint64_t held = (volume_bytes - run.boot.mft_lcn * 4096) / 1024;
        auto found = run.run(limit);
        ASSERT_TRUE(found) << fmt_recovery_error(found.error());
        EXPECT_EQ(run.warnings,
                  std::vector<std::string>{
                      "MFT record 0 gives neither a record count nor usable $MFT data runs (MFT record 0 is not "
                      "readable); instead of " + std::to_string(limit) + " records the scan reads the " +
                      std::to_string(held) + " the source holds from the $MFT's start to its end, as one run from "
                      "cluster " + std::to_string(run.boot.mft_lcn) + ", where the boot sector puts the $MFT"});
    }
}

}  // namespace
}  // namespace vtr
