// Boot sectors of real FAT16, exFAT and NTFS volumes with one or two fields changed
// as a failing disk changes them. Every scan that refuses the volume, or a step of
// it, says which structure and field it refused and what the field holds; none ends
// with the bare "This file system does not currently support read-only scanning".
// A volume the listing cannot name says the same in the note the page shows for it.
// Damage no check refuses (a total sector count) leaves the scan running.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "support/file_bytes.h"
#include "support/fixtures.h"
#include "support/scan_image.h"

namespace vtr {
namespace {

constexpr std::string_view UNSUPPORTED = "This file system does not currently support read-only scanning";

// Little-endian bytes of `value` written at `offset`.
struct Patch {
    size_t offset;
    size_t width;
    uint64_t value;
};

enum class Outcome {
    Fails,      // the whole scan ends with `expected` as its message
    Warns,      // the scan completes; a warning holds `expected`
    Completes,  // the scan completes; nothing refuses
    Reads,      // the scan completes by what the volume confirms; nothing refuses, a warning is `expected`
};

struct Damage {
    const char* name;
    const char* image;
    std::vector<Patch> patches;
    Outcome outcome;
    std::string expected;
};

std::string refused(std::string_view why) { return std::string(UNSUPPORTED) + ": " + std::string(why); }
// An NTFS refusal names the backup boot sector too: the NTFS rows damage both copies
// alike (a volume whose backup is sound is read by it, see boot_copies_test).
std::string invalid(std::string_view why) {
    return "Invalid NTFS structure: " + std::string(why) +
           "; the backup boot sector at byte 16776704 (the volume's last sector) holds the same bytes";
}
// The refusal of an exFAT volume whose backup boot region has the same fault.
std::string refused_both_exfat(std::string_view why) {
    return refused(std::string(why) + "; the backup boot region (sectors 12-23) fails too: " + std::string(why));
}

const Damage DAMAGES[] = {
    // FAT16: the probe goes by the signature and the type text; the walk and the
    // allocation map by the geometry, each refusing as a warning of its own step.
    {"FAT16 signature", "fat16.img", {{510, 2, 0}}, Outcome::Fails,
     refused("the FAT boot sector has no 0x55AA signature at bytes 510-511 (found 0x0000)")},
    {"FAT16 signature, one byte", "fat16.img", {{511, 1, 0xE5}}, Outcome::Fails,
     refused("the FAT boot sector has no 0x55AA signature at bytes 510-511 (found 0x55E5)")},
    // The type text only names the format: the volume is read by its cluster count.
    {"FAT16 type text", "fat16.img", {{56, 1, 0}}, Outcome::Reads,
     "The FAT boot sector's file-system type text (bytes 54-61) is 46 41 00 31 36 20 20 20, not \"FAT16   \"; that "
     "text only names the format, and the volume is read as FAT16 by its cluster count (16343)"},
    {"FAT16 bytes per sector", "fat16.img", {{11, 2, 513}}, Outcome::Warns,
     refused("the FAT boot sector's bytes per sector (bytes 11-12) is 513, not 512, 1024, 2048 or 4096")},
    // FAT12/16 keep no backup boot sector: a cluster size or FAT count the volume
    // confirms (the live files' FAT chains, where the root's entries begin) is read.
    {"FAT16 sectors per cluster 0", "fat16.img", {{13, 1, 0}}, Outcome::Reads,
     "The FAT boot sector's sectors per cluster (byte 13) is 0, but the FAT chains of the volume's live files confirm "
     "4 (letter.txt: 12000 bytes in a chain of 6 clusters); the volume is read with 4 sectors per cluster"},
    {"FAT16 sectors per cluster 3", "fat16.img", {{13, 1, 3}}, Outcome::Reads,
     "The FAT boot sector's sectors per cluster (byte 13) is 3, but the FAT chains of the volume's live files confirm "
     "4 (letter.txt: 12000 bytes in a chain of 6 clusters); the volume is read with 4 sectors per cluster"},
    {"FAT16 cluster past 256 KiB", "fat16.img", {{11, 2, 4096}, {13, 1, 128}}, Outcome::Warns,
     refused("the FAT boot sector's sectors per cluster (byte 13) is 128, which with 4096-byte sectors makes "
             "clusters of 524288 bytes, past the 262144 bytes the format allows")},
    {"FAT16 reserved sectors", "fat16.img", {{14, 2, 0}}, Outcome::Warns,
     refused("the FAT boot sector's reserved sectors (bytes 14-15) is 0, though the boot sector itself is one")},
    {"FAT16 FAT count", "fat16.img", {{16, 1, 0}}, Outcome::Reads,
     "The FAT boot sector's number of FATs (byte 16) is 0, but the root directory's entries begin after 2 FATs of 64 "
     "sectors, at sector 132; the volume is read with 2 FATs"},
    {"FAT16 total sectors", "fat16.img", {{19, 2, 0}, {32, 4, 0xFFFFFF}}, Outcome::Completes, ""},

    // exFAT, the same damage in the main boot sector and in the backup's (sector 12,
    // byte 6144): with either copy sound the volume is read by it.
    {"exFAT signature", "exfat.img", {{510, 2, 0}, {6144 + 510, 2, 0}}, Outcome::Fails,
     refused("the exFAT boot sector has no 0x55AA signature at bytes 510-511 (found 0x0000)")},
    {"exFAT OEM identifier", "exfat.img", {{4, 1, 0}, {6144 + 4, 1, 0}}, Outcome::Fails,
     refused("the exFAT boot sector's OEM identifier (bytes 3-10) is 45 00 46 41 54 20 20 20, not \"EXFAT   \"")},
    {"exFAT bytes-per-sector shift", "exfat.img", {{108, 1, 13}, {6144 + 108, 1, 13}}, Outcome::Warns,
     refused_both_exfat("the exFAT boot sector's bytes-per-sector shift (byte 108) is 13, not 9 to 12 (512- to 4096-byte "
             "sectors)")},
    {"exFAT sectors-per-cluster shift", "exfat.img", {{108, 1, 9}, {109, 1, 17}, {6144 + 108, 1, 9},
     {6144 + 109, 1, 17}}, Outcome::Warns,
     refused_both_exfat("the exFAT boot sector's sectors-per-cluster shift (byte 109) is 17, which with 512-byte sectors makes "
             "clusters of 2^26 bytes, past the 32 MiB the format allows")},
    {"exFAT volume length", "exfat.img", {{72, 8, 1ULL << 40}, {6144 + 72, 8, 1ULL << 40}}, Outcome::Completes, ""},

    // NTFS: the probe goes by the signature and the OEM identifier; Step 0 by the
    // geometry, and a refusal there ends the scan. Each row that refuses damages the
    // backup boot sector in the volume's last sector alike.
    {"NTFS signature", "ntfs-basic.img", {{510, 2, 0}}, Outcome::Fails,
     refused("the NTFS boot sector has no 0x55AA signature at bytes 510-511 (found 0x0000)")},
    {"NTFS OEM identifier", "ntfs-basic.img", {{6, 1, 0}}, Outcome::Fails,
     refused("the NTFS boot sector's OEM identifier (bytes 3-10) is 4E 54 46 00 20 20 20 20, not \"NTFS    \"")},
    {"NTFS OEM identifier and signature", "ntfs-basic.img", {{4, 1, 0xFF}, {511, 1, 0}}, Outcome::Fails,
     refused("the NTFS boot sector's OEM identifier (bytes 3-10) is 4E FF 46 53 20 20 20 20, not \"NTFS    \"; the "
             "NTFS boot sector has no 0x55AA signature at bytes 510-511 (found 0x5500)")},
    {"NTFS bytes per sector", "ntfs-basic.img", {{11, 2, 513}}, Outcome::Fails,
     invalid("the NTFS boot sector's bytes per sector (bytes 11-12) is 513, not a power of two from 256 to 4096")},
    {"NTFS sectors per cluster 0", "ntfs-basic.img", {{13, 1, 0}}, Outcome::Fails,
     invalid("the NTFS boot sector's sectors per cluster (byte 13) is 0")},
    {"NTFS sectors per cluster 2^32", "ntfs-basic.img", {{13, 1, 0xE0}}, Outcome::Fails,
     invalid("the NTFS boot sector's sectors per cluster (byte 13) is 224 (2^32 sectors), which with 512-byte "
             "sectors makes clusters of 2199023255552 bytes, past the 2097152 bytes of the largest there are")},
    {"NTFS $MFT cluster past the source", "ntfs-basic.img", {{48, 8, 1048576}}, Outcome::Fails,
     invalid("$MFT starts past the end of the source: the NTFS boot sector's $MFT cluster (bytes 48-55) is 1048576, "
             "which with 4096-byte clusters puts it at byte 4294967296, while the source holds 16777216 bytes of the "
             "volume")},
    {"NTFS $MFT cluster past 2^64 bytes", "ntfs-basic.img", {{48, 8, 1ULL << 56}}, Outcome::Fails,
     invalid("the NTFS boot sector's $MFT cluster (bytes 48-55) is 72057594037927936, which with 4096-byte clusters "
             "lies past the 2^64 bytes any volume can hold")},
    {"NTFS record size 0", "ntfs-basic.img", {{64, 1, 0}}, Outcome::Fails,
     invalid("the NTFS boot sector's clusters per FILE record (byte 64) is 0, which makes FILE records of 1 byte, "
             "outside 256 to 4096 bytes")},
    {"NTFS record size two clusters", "ntfs-basic.img", {{64, 1, 2}}, Outcome::Fails,
     invalid("the NTFS boot sector's clusters per FILE record (byte 64) is 2, which makes FILE records of 8192 "
             "bytes, outside 256 to 4096 bytes")},
    {"NTFS record size 2^63", "ntfs-basic.img", {{64, 1, 0xC1}}, Outcome::Fails,
     invalid("the NTFS boot sector's clusters per FILE record (byte 64) is -63, which makes FILE records of "
             "9223372036854775808 bytes, outside 256 to 4096 bytes")},
    {"NTFS total sectors", "ntfs-basic.img", {{40, 8, 1ULL << 40}}, Outcome::Completes, ""},
};

// Every text in which a check refused: the scan's final message or its warnings.
std::vector<std::string> refusals_of(const test::ImageScan& scan) {
    if (!scan.outcome) return {fmt_recovery_error(scan.outcome.error())};
    std::vector<std::string> texts;
    for (const std::string& w : scan.outcome->warnings)
        if (w.find(UNSUPPORTED) != std::string::npos || w.find("Invalid NTFS structure") != std::string::npos)
            texts.push_back(w);
    return texts;
}

// The sentence followed by nothing, or by anything but its reason.
bool is_bare(const std::string& text) {
    const size_t at = text.find(UNSUPPORTED);
    return at != std::string::npos && text.compare(at + UNSUPPORTED.size(), 2, ": ") != 0;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& t : texts) all += t + "\n";
    return all;
}

TEST(BootSectorRefusals, EachNamesTheFieldAndWhatItHolds) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("vtr-boot-damage-" + std::to_string(::getpid()) + ".img")).string();
    for (const Damage& d : DAMAGES) {
        SCOPED_TRACE(d.name);
        VTR_REQUIRE_FIXTURE(image, d.image);
        std::vector<uint8_t> bytes = test::read_file_bytes(image);
        ASSERT_GT(bytes.size(), 512u);
        const bool both_copies = std::string_view(d.image).starts_with("ntfs") && d.outcome != Outcome::Completes;
        const size_t backup = bytes.size() - 512;
        for (const Patch& p : d.patches)
            for (size_t i = 0; i < p.width; ++i) {
                bytes[p.offset + i] = static_cast<uint8_t>(p.value >> (8 * i));
                if (both_copies) bytes[backup + p.offset + i] = static_cast<uint8_t>(p.value >> (8 * i));
            }
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

        const VolumeInfo listed = test::image_volume(path);
        const test::ImageScan scan = test::scan_image(path, test::scan_options(true, false, true));
        std::filesystem::remove(path);
        const std::vector<std::string> refusals = refusals_of(scan);
        for (const std::string& text : refusals) EXPECT_FALSE(is_bare(text)) << text;

        switch (d.outcome) {
            case Outcome::Fails:
                ASSERT_FALSE(scan.outcome.has_value());
                EXPECT_EQ(fmt_recovery_error(scan.outcome.error()), d.expected);
                break;
            case Outcome::Warns: {
                ASSERT_TRUE(scan.outcome.has_value()) << fmt_recovery_error(scan.outcome.error());
                // The walk and the allocation map each refuse, each naming the field.
                EXPECT_EQ(refusals.size(), 2u) << joined(refusals);
                for (const std::string& text : refusals)
                    EXPECT_TRUE(text.ends_with(": " + d.expected)) << text;
                break;
            }
            case Outcome::Completes:
                ASSERT_TRUE(scan.outcome.has_value()) << fmt_recovery_error(scan.outcome.error());
                EXPECT_TRUE(refusals.empty()) << joined(refusals);
                break;
            case Outcome::Reads: {
                ASSERT_TRUE(scan.outcome.has_value()) << fmt_recovery_error(scan.outcome.error());
                EXPECT_TRUE(refusals.empty()) << joined(refusals);
                const auto& warnings = scan.outcome->warnings;
                EXPECT_NE(std::find(warnings.begin(), warnings.end(), d.expected), warnings.end()) << joined(warnings);
                break;
            }
        }
        // A volume the listing could not name carries the reason in the note the page
        // shows when it is chosen.
        if (!listed.is_read_only_scan_supported) {
            ASSERT_TRUE(listed.reason.has_value());
            const std::string why = d.expected.substr(UNSUPPORTED.size() + 2);
            EXPECT_TRUE(listed.reason->ends_with("; " + why)) << *listed.reason;
        }
    }
}

}  // namespace
}  // namespace vtr
