// An NTFS volume whose boot sector is unrecognisable is named by the copy in its
// last sector, but only by a copy that counts the sectors up to itself from where
// the volume starts: the backup of a volume further on (the last partition of a
// disk, seen from the disk's start) or one that counts otherwise names nothing.
#include <gtest/gtest.h>

#include "disk/byte_source.h"
#include "disk/fs_probe.h"
#include "sector_bytes.h"

namespace vtr {
namespace {

constexpr size_t VOLUME_SECTORS = 64;   // the last one holds the backup
constexpr size_t LEAD = 1 << 20;        // bytes before the volume on a "disk"

struct BackupCase {
    const char* name;
    size_t volume_at;                // where the volume starts in the source
    uint64_t probe_at;               // where the probe looks
    uint64_t counted;                // the backup's total sectors
    bool signature;
    std::optional<ProbeResult> expected;
};

TEST(NtfsBackupProbe, TheLastSectorNamesTheVolumeOnlyWhenItCountsUpToItself) {
    const uint64_t counted = VOLUME_SECTORS - 1;
    const ProbeResult ntfs{"NTFS", counted * 512};
    const BackupCase cases[] = {
        {"whole image", 0, 0, counted, true, ntfs},
        {"partition, probed at its start", LEAD, LEAD, counted, true, ntfs},
        {"partition, probed at the disk's start", LEAD, 0, counted, true, std::nullopt},
        {"a count one short", 0, 0, counted - 1, true, std::nullopt},
        {"a count one long", 0, 0, counted + 1, true, std::nullopt},
        {"no 0x55AA signature", 0, 0, counted, false, std::nullopt},
    };
    for (const BackupCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The volume's first sector is all zeros: damaged past recognising.
        Bytes source(c.volume_at + VOLUME_SECTORS * 512, 0);
        const size_t backup = c.volume_at + (VOLUME_SECTORS - 1) * 512;
        test::put_ntfs_boot(source, backup, 512, c.counted);
        if (!c.signature) source[backup + 511] = 0;
        MemorySource bytes{ByteView(source.data(), source.size())};
        EXPECT_EQ(probe_filesystem_at(bytes, c.probe_at, source.size()), c.expected);
    }
}

}  // namespace
}  // namespace vtr
