// One mkntfs volume with five deleted files (and a small resident one), each image
// with one copy of the volume's own structures damaged by make-ntfs-copies.sh: the
// boot sector, its backup in the volume's last sector, MFT record 0, $MFTMirr, or
// one file's record. The scan reads by the sound copy, prefers the first whenever it
// is sound, says in one warning which copy it used and why, and never rates a file
// Excellent whose bytes it cannot vouch for; every file it rates Excellent comes back
// with its own bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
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
        // Record 0 unusable, the boot sector confirmed by records 1 to 3: the last
        // round's fallback to the boot sector's one-run layout stands.
        {"ntfs-copies-record0.img", 8, {record0_fallback + "16367" + from_boot}, {}},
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
        // Legal shapes rate nothing down: an initialized size below the data size,
        // and $FILE_NAME sizes that agree with the data.
        {"ntfs-copies-init-low.img", 8, {}, {}},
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
                             "; the value's length may be damaged"})
        if (note.find(text) != std::string::npos) return true;
    return false;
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
            for (const std::string& note : f.notes) EXPECT_FALSE(is_record_field_note(note)) << f.name << ": " << note;
        }
        EXPECT_GT(candidates, 5u);
    }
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
