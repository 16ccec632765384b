// One mkntfs volume with five deleted files (and a small resident one), each image
// with one copy of the volume's own structures damaged by make-ntfs-copies.sh: the
// boot sector, its backup in the volume's last sector, MFT record 0, $MFTMirr, or
// one file's record. The scan reads by the sound copy, prefers the first whenever it
// is sound, says in one warning which copy it used and why, and never rates a file
// Excellent whose bytes it cannot vouch for; every file it rates Excellent comes back
// with its own bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "support/file_bytes.h"
#include "support/fixtures.h"
#include "support/fs_walk_harness.h"
#include "support/scan_image.h"

namespace vtr {
namespace {

constexpr char BACKUP[] = "the backup boot sector at byte 16776704 (the volume's last sector)";
constexpr char BY_BACKUP[] =
    " puts the $MFT at cluster 4 of 4096 bytes (byte 16384), where MFT record 0 lies: the scan reads the volume by "
    "the backup boot sector";
constexpr char FIRST_UNCONFIRMED[] =
    "The NTFS boot sector at byte 0 cannot be confirmed: none of MFT records 0 to 3 lies where it puts the $MFT, at "
    "cluster 4 of 1024 bytes (byte 4096)";

struct CopyCase {
    const char* image;
    uint8_t sectors_per_cluster;          // of the copy the scan read by (the report's summary)
    std::vector<std::string> warnings;    // all of them, in order
    std::map<std::string, RecoveryQuality> not_excellent;   // the rest of the deleted files are Excellent
};

std::vector<CopyCase> copy_cases() {
    const std::string record0_fallback =
        "MFT record 0 gives neither a record count nor usable $MFT data runs (MFT record 0 is not readable); instead "
        "of 1000000 records the scan reads the ";
    const std::string from_boot =
        " the source holds from the $MFT's start to its end, as one run from cluster 4, where the boot sector puts the "
        "$MFT";
    const auto risky = RecoveryQuality::OverwrittenRisk;
    return {
        {"ntfs-copies-sound.img", 8, {}, {}},
        // The first copy parses but puts the $MFT where none of its records lies; the
        // backup puts it where record 0 lies, and is taken.
        {"ntfs-copies-spc.img", 8,
         {std::string(FIRST_UNCONFIRMED) + "; " + BACKUP +
          " differs in sectors per cluster (byte 13: 255 at byte 0, 8 in the backup) and" + BY_BACKUP},
         {}},
        // Both say the same wrong thing: read by the first, nothing rated Excellent
        // that lies in data runs (the resident file lies in its record).
        {"ntfs-copies-spc-both.img", 255,
         {std::string(FIRST_UNCONFIRMED) + ", and " + BACKUP +
              " says the same; the scan reads the volume by the boot sector at byte 0, and rates no candidate read "
              "through it Excellent",
          record0_fallback + "16379" + from_boot},
         {{"del1.txt", risky}, {"del2.txt", risky}, {"del3.txt", risky}, {"del4.txt", risky}, {"del5.txt", risky}}},
        // A first copy no check accepts (and the probe cannot name) gives way to the backup.
        {"ntfs-copies-oem.img", 8,
         {std::string("The NTFS boot sector at byte 0 cannot be used (the NTFS boot sector's OEM identifier (bytes "
                      "3-10) is 4E 54 46 00 20 20 20 20, not \"NTFS    \"); ") +
          BACKUP + BY_BACKUP},
         {}},
        // A damaged backup never overrides a sound first copy.
        {"ntfs-copies-backup.img", 8, {}, {}},
        // A sector count past the image, where the backup counts the sectors up to
        // itself: the backup's count is read, not the whole image clamped.
        {"ntfs-copies-total.img", 8,
         {std::string("The NTFS boot sector at byte 0 counts 1099511627776 sectors (total sectors, bytes 40-47), more "
                      "than the 16777216 bytes the source holds of the volume; ") +
          BACKUP + " counts 32767, which the source holds, and agrees in everything else: the scan reads the volume by "
                   "the backup boot sector"},
         {}},
        // Record 0 unusable while its copy in $MFTMirr is sound: the $MFT is read by
        // that copy, its runs and its size.
        {"ntfs-copies-record0.img", 8,
         {"MFT record 0 cannot be used (not a FILE record); its copy in $MFTMirr (cluster 2047) passes its own checks "
          "and the $MFT's first records lie where its runs put them: the scan reads the $MFT by that copy; the scan "
          "reads 71 records"},
         {}},
        // Without that copy, the boot sector confirmed by records 1 to 3: the
        // fallback to the boot sector's one-run layout.
        {"ntfs-copies-record0-nomirror.img", 8, {record0_fallback + "16367" + from_boot}, {}},
        // A damaged $MFTMirr changes nothing while record 0 is sound.
        {"ntfs-copies-mirror.img", 8, {}, {}},
        // A data size shrunk under the runs: the $MFTMirr copy's size is taken...
        {"ntfs-copies-mftsize.img", 8,
         {"MFT record 0 gives a $MFT data size of 1024 bytes, while its runs map 77824 bytes and its copy in $MFTMirr "
          "(cluster 2047) gives 72704 bytes, which the scan takes; the scan reads 71 records"},
         {}},
        // ...and without that copy, the runs, since no format leaves one record.
        {"ntfs-copies-mftsize-nomirror.img", 8,
         {"MFT record 0 gives a $MFT data size of 1024 bytes, while its runs map 77824 bytes, and no copy of record 0 "
          "in $MFTMirr can be read to say which is right: the scan takes the runs; the scan reads 76 records"},
         {}},
        // Damage inside one file's record rates that file by what the record can promise.
        {"ntfs-copies-vcn.img", 8, {}, {{"del5.txt", RecoveryQuality::Partial}}},
        {"ntfs-copies-resident.img", 8, {}, {{"small.txt", RecoveryQuality::Partial}}},
        // One field of one file's $DATA that the record's other fields contradict.
        {"ntfs-copies-size-zero.img", 8, {}, {{"del1.txt", RecoveryQuality::Partial}}},
        {"ntfs-copies-size-half.img", 8, {}, {{"del2.txt", RecoveryQuality::Partial}}},
        {"ntfs-copies-size-less.img", 8, {}, {{"del3.txt", RecoveryQuality::Partial}}},
        {"ntfs-copies-size-more.img", 8, {}, {{"del4.txt", RecoveryQuality::Partial}}},
        {"ntfs-copies-size-past.img", 8, {}, {{"del5.txt", RecoveryQuality::Partial}}},
        {"ntfs-copies-value-long.img", 8, {}, {{"small.txt", RecoveryQuality::Partial}}},
        {"ntfs-copies-value-short.img", 8, {}, {{"small.txt", RecoveryQuality::Partial}}},
        {"ntfs-copies-value-header.img", 8, {}, {{"small.txt", RecoveryQuality::Partial}}},
        {"ntfs-copies-value-later.img", 8, {}, {{"small.txt", RecoveryQuality::Partial}}},
        // An initialized size below the data size is legal, but the bytes past it
        // read as zeros: the record vouches only for those before it.
        {"ntfs-copies-init-low.img", 8, {}, {{"del4.txt", RecoveryQuality::Partial}}},
        // $FILE_NAME sizes that agree with the data rate nothing down.
        {"ntfs-copies-names.img", 8, {}, {}},
    };
}

// One case; a fatal failure ends only it.
void check_copy_case(const CopyCase& c, const std::string& image) {
    {
        const test::ImageScan scan = test::scan_image(image, test::scan_options(true, false, false));
        ASSERT_TRUE(scan.outcome.has_value()) << fmt_recovery_error(scan.outcome.error());
        const ScanReport& report = *scan.outcome;
        EXPECT_EQ(report.warnings, c.warnings);
        ASSERT_TRUE(report.boot_sector.has_value());
        EXPECT_EQ(report.boot_sector->sectors_per_cluster, c.sectors_per_cluster);

        auto reader = test::open_image(image);
        ASSERT_TRUE(reader.has_value());
        size_t deleted = 0;
        for (const test::ManifestEntry& want : test::read_manifest(image)) {
            if (want.state != "deleted") continue;
            ++deleted;
            const std::string name = want.path.substr(1);
            SCOPED_TRACE(name);
            const auto f = std::find_if(report.results.begin(), report.results.end(), [&](const RecoverableFile& r) {
                return r.source == DiscoverySource::Mft && r.name == name;
            });
            ASSERT_NE(f, report.results.end());
            const auto expected = c.not_excellent.find(name);
            EXPECT_EQ(f->quality, expected == c.not_excellent.end() ? RecoveryQuality::Excellent : expected->second);
            if (f->quality != RecoveryQuality::Excellent) continue;
            const auto bytes = test::read_candidate_bytes(*reader, *f);
            ASSERT_TRUE(bytes.has_value());
            EXPECT_EQ(test::sha256_hex(*bytes), want.sha256);
        }
        EXPECT_EQ(deleted, 6u);
    }
}

TEST(NtfsCopies, TheSoundCopyIsReadAndTheWarningSaysWhichAndWhy) {
    for (const CopyCase& c : copy_cases()) {
        SCOPED_TRACE(c.image);
        VTR_REQUIRE_FIXTURE(image, c.image);
        check_copy_case(c, image);
    }
}

// The notes a record's contradicting $DATA fields give; sound files, sparse and
// compressed ones and named streams among them, carry none of them.
bool is_record_field_note(const std::string& note) {
    for (const char* text : {"; the record's sizes are damaged", "; the data size may be damaged",
                             "inside the attribute's 24-byte header", "; the value's length or offset is damaged",
                             "; the value's length may be damaged", "off the 8-byte boundary where writers put a value",
                             "in the padding that writers leave zero", "; the attribute's length is damaged",
                             "; the file's size and content cannot be taken from this record"})
        if (note.find(text) != std::string::npos) return true;
    return false;
}

// The note of bytes past the initialized size, which only init-low's del4.txt earns.
bool is_initialized_note(const std::string& note) {
    return note.find(" is below the data size of ") != std::string::npos &&
           note.find("the bytes past it are recovered as zeros") != std::string::npos;
}

TEST(NtfsCopies, DamagedDataFieldsAreNamedInANote) {
    const std::map<std::string, std::string> cases = {
        {"ntfs-copies-size-zero.img",
         "The data size of 0 bytes is below the initialized size of 27000 bytes; the record's sizes are damaged"},
        {"ntfs-copies-size-half.img",
         "The data size of 17000 bytes is below the initialized size of 34000 bytes; the record's sizes are damaged"},
        {"ntfs-copies-size-less.img",
         "The data size of 40999 bytes is below the initialized size of 41000 bytes; the record's sizes are damaged"},
        {"ntfs-copies-size-more.img",
         "The data size of 48001 bytes is past both the initialized size and the size the file's name gives, 48000 "
         "bytes; the data size may be damaged"},
        {"ntfs-copies-size-past.img",
         "The data size of 57345 bytes is past the allocated size of 57344 bytes; the record's sizes are damaged"},
        {"ntfs-copies-value-long.img",
         "Resident data of 601 bytes at byte 24 runs past the end of its 624 bytes attribute; the value's length or "
         "offset is damaged"},
        {"ntfs-copies-value-short.img",
         "Resident data holds 599 bytes while the file's name gives it 600 bytes, which its attribute also fits; the "
         "value's length may be damaged"},
        {"ntfs-copies-value-header.img",
         "Resident data starts at byte 16 of its attribute, inside the attribute's 24-byte header; the value offset "
         "is damaged"},
        {"ntfs-copies-value-later.img",
         "Resident data of 600 bytes at byte 32 runs past the end of its 624 bytes attribute; the value's length or "
         "offset is damaged"},
    };
    for (const auto& [image_name, note] : cases) {
        SCOPED_TRACE(image_name);
        VTR_REQUIRE_FIXTURE(image, image_name);
        const test::ImageScan scan = test::scan_image(image, test::scan_options(true, false, false));
        ASSERT_TRUE(scan.outcome.has_value()) << fmt_recovery_error(scan.outcome.error());
        size_t noted = 0;
        for (const RecoverableFile& f : scan.outcome->results) {
            const bool has = std::find(f.notes.begin(), f.notes.end(), note) != f.notes.end();
            if (has && f.source == DiscoverySource::Mft) ++noted;
        }
        EXPECT_EQ(noted, 1u);
    }
}

TEST(NtfsCopies, SoundRecordsGiveNoFieldNote) {
    for (const char* image_name : {"ntfs-copies-sound.img", "ntfs-copies-init-low.img", "ntfs-copies-names.img",
                                   "ntfs-features.img"}) {
        SCOPED_TRACE(image_name);
        VTR_REQUIRE_FIXTURE(image, image_name);
        const test::ImageScan scan = test::scan_image(image, test::scan_options(true, false, false));
        ASSERT_TRUE(scan.outcome.has_value()) << fmt_recovery_error(scan.outcome.error());
        size_t candidates = 0;
        for (const RecoverableFile& f : scan.outcome->results) {
            ++candidates;
            const bool initialized_low = std::string(image_name) == "ntfs-copies-init-low.img" && f.name == "del4.txt";
            for (const std::string& note : f.notes) {
                EXPECT_FALSE(is_record_field_note(note)) << f.name << ": " << note;
                if (!initialized_low) {
                    EXPECT_FALSE(is_initialized_note(note)) << f.name << ": " << note;
                }
            }
        }
        EXPECT_GT(candidates, 5u);
    }
}

// The reports a scan stores while it runs, seen from its clock: every reading is a
// second after the one before and a day after the test began, so each merge finds
// an interim report due and affordable; each reading takes the report stored last.
// No real time decides what the reports hold.
struct WatchedReports {
    std::mutex mutex;
    ScanReportMap* map = nullptr;
    std::string id;
    std::vector<std::shared_ptr<const ScanReport>> seen;
    std::chrono::steady_clock::time_point start;
    int64_t readings = 0;
};
WatchedReports watched;

std::chrono::steady_clock::time_point watching_clock() {
    std::shared_ptr<const ScanReport> stored;
    {
        std::lock_guard<std::mutex> lock(watched.map->mutex);
        const auto it = watched.map->entries.find(watched.id);
        if (it != watched.map->entries.end()) stored = it->second;
    }
    std::lock_guard<std::mutex> lock(watched.mutex);
    if (stored && (watched.seen.empty() || watched.seen.back() != stored)) watched.seen.push_back(std::move(stored));
    return watched.start + std::chrono::days(1) + std::chrono::seconds(++watched.readings);
}

// Both boot sectors of a volume of many deleted files say 2 sectors a cluster where
// it was made with 8 (written into a copy of the image here): the reports shown while
// the scan runs rate no file read through data runs Excellent, as the final one does
// not.
TEST(NtfsCopies, InterimReportsRateNothingExcellentThroughAnUnconfirmedGeometry) {
    VTR_REQUIRE_FIXTURE(sound, "ntfs-features.img");
    std::vector<uint8_t> bytes = test::read_file_bytes(sound);
    ASSERT_GE(bytes.size(), 1024u);
    uint64_t sectors = 0;
    for (int i = 7; i >= 0; --i) sectors = sectors << 8 | bytes[0x28 + i];
    const uint64_t backup = sectors * 512;
    ASSERT_LT(backup + 512, bytes.size() + 1);
    ASSERT_EQ(bytes[13], 8);
    ASSERT_EQ(bytes[backup + 13], 8);
    bytes[13] = 0xFF;
    bytes[backup + 13] = 0xFF;
    const std::string image = (std::filesystem::temp_directory_path() /
                               ("vtr-ntfs-interim-" + std::to_string(::getpid()) + ".img"))
                                  .string();
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    const ScanOptions options = test::scan_options(true, false, false);
    test::ImageScan scan{test::new_scan_sink(options)};
    watched.map = scan.sink.reports.get();
    watched.id = scan.sink.scan_id;
    watched.seen.clear();
    watched.readings = 0;
    watched.start = std::chrono::steady_clock::now();
    scan.sink.clock = &watching_clock;
    scan.outcome = run_volume_scan(test::image_volume(image), options, new_cancel_flag(), scan.sink);
    std::filesystem::remove(image);
    ASSERT_TRUE(scan.outcome.has_value()) << fmt_recovery_error(scan.outcome.error());
    size_t excellent = 0;
    size_t interim_with_runs = 0;
    for (const auto& report : watched.seen) {
        if (report->results.size() >= scan.outcome->results.size()) continue;   // the step's own, rated
        for (const RecoverableFile& f : report->results) {
            if (f.data_runs.empty()) continue;
            ++interim_with_runs;
            excellent += f.quality == RecoveryQuality::Excellent;
        }
    }
    // Interim reports showed files read through runs: the check looked at something.
    EXPECT_GT(interim_with_runs, 100u);
    EXPECT_EQ(excellent, 0u);
}

// Neither copy usable: the scan refuses with the first copy's reason and the backup's.
TEST(NtfsCopies, NeitherCopyUsableRefusesNamingBoth) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-copies-sound.img");
    std::vector<uint8_t> bytes = test::read_file_bytes(image);
    ASSERT_EQ(bytes.size(), 16777216u);
    bytes[6] = 0;                        // the OEM text at byte 0: "NTF\0    "
    bytes[bytes.size() - 512 + 13] = 0;  // the backup's sectors per cluster
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("vtr-ntfs-copies-" + std::to_string(::getpid()) + ".img"))
                                 .string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const test::ImageScan scan = test::scan_image(path, test::scan_options(true, false, false));
    std::filesystem::remove(path);
    ASSERT_FALSE(scan.outcome.has_value());
    EXPECT_EQ(fmt_recovery_error(scan.outcome.error()),
              std::string("This file system does not currently support read-only scanning: the NTFS boot sector's OEM "
                          "identifier (bytes 3-10) is 4E 54 46 00 20 20 20 20, not \"NTFS    \"; ") +
                  BACKUP + " cannot be used either (its sectors per cluster (byte 13) is 0)");
}

}  // namespace
}  // namespace vtr
