// One ntfs-3g volume with three deleted files (small.txt resident, 300 bytes; big.bin
// of 71803 bytes and mid.bin of 20000, non-resident), each image with one field of one
// record changed by make-ntfs-fields.sh. ntfs-3g leaves the sizes in $FILE_NAME 0, so
// only the record's own fields can say that one of them is wrong: a file whose bytes
// the record cannot vouch for is not rated Excellent, and a note names the field.
// Bytes past a stream's initialized size read as zeros, as the file system gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "recover/recover_files.h"
#include "support/fixtures.h"
#include "support/fs_walk_harness.h"
#include "support/scan_image.h"

namespace vtr {
namespace {

struct FieldCase {
    const char* image;
    const char* file;      // the one deleted file the change touched
    const char* note;      // the note its candidate carries
};

const char* const INITIALIZED_TAIL =
    " bytes: the bytes past it are recovered as zeros, as the file system reads them; the file may not have been "
    "written to its end, or its data size may have been made larger";

// The notes, one a line, for a failing assertion's message.
std::string note_lines(const std::vector<std::string>& notes) {
    std::string text;
    for (const std::string& n : notes) text += n + "\n";
    return text;
}

std::vector<FieldCase> field_cases() {
    static const std::string more =
        std::string("The initialized size of 71803 bytes is below the data size of 71804") + INITIALIZED_TAIL;
    static const std::string mid =
        std::string("The initialized size of 30001 bytes is below the data size of 71803") + INITIALIZED_TAIL;
    return {
        {"ntfs-fields-value-odd.img", "small.txt",
         "Resident data starts at byte 25 of its attribute, off the 8-byte boundary where writers put a value; the "
         "value offset is damaged"},
        {"ntfs-fields-value-cut.img", "small.txt",
         "Resident data of 299 bytes is followed by 1 nonzero byte(s) in the padding that writers leave zero; the "
         "value's length may have been cut"},
        {"ntfs-fields-data-type.img", "small.txt",
         "The record holds no unnamed $DATA attribute, and the attribute at byte 344 has type 0x0, which no writer "
         "uses; the file's size and content cannot be taken from this record"},
        {"ntfs-fields-data-length.img", "small.txt",
         "The record's attributes break off at byte 344 (a length of 0 or past the record's end) before any unnamed "
         "$DATA attribute; the file's size and content cannot be taken from this record"},
        {"ntfs-fields-data-long.img", "small.txt",
         "The $DATA attribute ends at byte 744 of its record, past the 680 bytes the record says it uses; the "
         "attribute's length is damaged"},
        {"ntfs-fields-size-more.img", "big.bin", more.c_str()},
        {"ntfs-fields-init-mid.img", "big.bin", mid.c_str()},
    };
}

const RecoverableFile* mft_candidate(const ScanReport& report, const std::string& name) {
    const auto f = std::find_if(report.results.begin(), report.results.end(), [&](const RecoverableFile& r) {
        return r.source == DiscoverySource::Mft && r.name == name;
    });
    return f == report.results.end() ? nullptr : &*f;
}

// Every deleted file but `damaged` comes back Excellent with its own bytes; `damaged`
// is rated Partial with `note`.
void check_fields_image(const std::string& image, const std::string& damaged, const std::string& note) {
    const test::ImageScan scan = test::scan_image(image, test::scan_options(true, false, false));
    ASSERT_TRUE(scan.outcome.has_value()) << fmt_recovery_error(scan.outcome.error());
    auto reader = test::open_image(image);
    ASSERT_TRUE(reader.has_value());
    size_t deleted = 0;
    for (const test::ManifestEntry& want : test::read_manifest(image)) {
        if (want.state != "deleted") continue;
        ++deleted;
        const std::string name = want.path.substr(1);
        SCOPED_TRACE(name);
        const RecoverableFile* f = mft_candidate(*scan.outcome, name);
        ASSERT_NE(f, nullptr);
        if (name == damaged) {
            EXPECT_EQ(f->quality, RecoveryQuality::Partial);
            EXPECT_NE(std::find(f->notes.begin(), f->notes.end(), note), f->notes.end()) << note_lines(f->notes);
            continue;
        }
        EXPECT_EQ(f->quality, RecoveryQuality::Excellent) << note_lines(f->notes);
        const auto bytes = test::read_candidate_bytes(*reader, *f);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(test::sha256_hex(*bytes), want.sha256);
    }
    EXPECT_EQ(deleted, 3u);
}

TEST(NtfsRecordFields, AFieldTheRecordContradictsRatesItsFileAndIsNamed) {
    {
        SCOPED_TRACE("ntfs-fields-sound.img");
        VTR_REQUIRE_FIXTURE(image, "ntfs-fields-sound.img");
        check_fields_image(image, "", "");
    }
    for (const FieldCase& c : field_cases()) {
        SCOPED_TRACE(c.image);
        VTR_REQUIRE_FIXTURE(image, c.image);
        check_fields_image(image, c.file, c.note);
    }
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file's bytes as recovery writes them, from a whole scan of `image`.
std::optional<std::string> recovered_bytes(const std::string& image, const std::string& name) {
    const test::ImageScan scan = test::scan_image(image, test::scan_options(true, false, false));
    EXPECT_TRUE(scan.outcome.has_value());
    if (!scan.outcome) return std::nullopt;
    const RecoverableFile* f = mft_candidate(*scan.outcome, name);
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return std::nullopt;
    const auto out = std::filesystem::temp_directory_path() / ("vtr-initialized-" + std::to_string(::getpid()));
    std::filesystem::remove_all(out);
    auto outcome = recover_files(*scan.outcome, {f->id}, out.string(), {});
    EXPECT_TRUE(outcome.has_value());
    std::optional<std::string> bytes;
    if (outcome && outcome->recovered.size() == 1) bytes = file_text(outcome->recovered[0].output_path);
    std::filesystem::remove_all(out);
    return bytes;
}

// The initialized size lowered over clusters that still hold the file's bytes (as
// after an extension the writer never filled, where the clusters hold anything): a
// recovery gives the bytes up to it and zeros after, what the file system reads,
// whether the boundary falls on a cluster's edge or inside one.
TEST(NtfsRecordFields, BytesPastTheInitializedSizeReadAsZeros) {
    struct ZeroCase {
        const char* sound;
        const char* image;
        const char* file;
        size_t initialized;
    };
    for (const ZeroCase& c : {ZeroCase{"ntfs-fields-sound.img", "ntfs-fields-init-mid.img", "big.bin", 30001},
                              ZeroCase{"ntfs-copies-sound.img", "ntfs-copies-init-low.img", "del4.txt", 40960}}) {
        SCOPED_TRACE(c.image);
        VTR_REQUIRE_FIXTURE(sound, c.sound);
        VTR_REQUIRE_FIXTURE(image, c.image);
        const auto original = recovered_bytes(sound, c.file);
        const auto recovered = recovered_bytes(image, c.file);
        ASSERT_TRUE(original.has_value());
        ASSERT_TRUE(recovered.has_value());
        ASSERT_GT(original->size(), c.initialized);
        std::string expected = original->substr(0, c.initialized);
        expected.resize(original->size(), '\0');
        // The file's own bytes past the boundary are not all zeros: reading them would show.
        ASSERT_NE(expected, *original);
        EXPECT_EQ(recovered->size(), expected.size());
        EXPECT_TRUE(*recovered == expected);
    }
}

}  // namespace
}  // namespace vtr
