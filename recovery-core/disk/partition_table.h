#pragma once
// Partition tables: GPT (primary or backup header) and MBR with its chain of
// extended boot records. Sectors are always 512 bytes here: LBA n starts at n * 512.
// Nothing here fails: a failed read, a missing signature or an implausible field
// ends that structure quietly, and what was found before it stays.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/byte_source.h"
#include "util/byte_view.h"

namespace vtr {

inline constexpr uint64_t TABLE_SECTOR_BYTES = 512;
inline constexpr uint32_t GPT_MAX_ENTRY_COUNT = 512;
inline constexpr uint64_t GPT_MAX_ARRAY_BYTES = 1048576;
inline constexpr int EBR_MAX_RECORDS = 64;
inline constexpr const char* EBR_LOOP_WARNING =
    "The extended partition's chain of boot records links back to a record already read; it was read up to there";

// A partition or file system found in a source.
struct PartitionEntry {
    std::optional<std::string> fs_type;  // recognised file system, else a name from the MBR type, else none
    uint64_t offset = 0;                 // bytes from the start of the source
    uint64_t size = 0;                   // bytes, never running past the end of the source
    // What is wrong with the table the entry came from (an extended chain that links
    // back to a record already read), for the listing to say beside the entry.
    std::optional<std::string> table_warning = std::nullopt;
    bool operator==(const PartitionEntry&) const = default;
};

// The fields of a GPT header that locate its entry array, and the sums that check
// the header and the array.
struct GptHeader {
    uint32_t header_size = 0;      // 0x0C, the bytes the header CRC covers
    uint32_t header_crc = 0;       // 0x10, CRC-32 of the header with this field zeroed
    uint64_t entry_array_lba = 0;  // 0x48
    uint32_t entry_count = 0;      // 0x50
    uint32_t entry_size = 0;       // 0x54
    uint32_t entry_array_crc = 0;  // 0x58, CRC-32 of count * size entry bytes
};

// A usable header inside a source of `source_size` bytes: "EFI PART", a start LBA
// that is neither 0 nor absurd, 1 to 512 entries of 128 to 4096 bytes, an array of
// at most 1 MiB that ends inside the source. No checksum is checked here.
std::optional<GptHeader> parse_gpt_header(ByteView sector, uint64_t source_size);

// What fails in a header's own CRC (its header size, or the sum it holds against
// the sum of its bytes); nothing when the header checks out.
std::optional<std::string> gpt_header_crc_fault(ByteView sector, const GptHeader& header);

// One 16-byte MBR or EBR entry.
struct MbrEntry {
    uint8_t status = 0;       // 0x00
    uint8_t type = 0;         // 0x04
    uint32_t start_lba = 0;   // 0x08
    uint32_t sector_count = 0;// 0x0C
};

// The four entries of a sector with the 0x55 0xAA signature, or nothing.
std::optional<std::array<MbrEntry, 4>> parse_mbr_sector(ByteView sector);

// The name an MBR partition type stands for when no file system is recognised at
// the partition's start. Linux (0x83) names none: it may hold any file system.
std::optional<std::string> mbr_type_name(uint8_t type);
bool is_extended_partition_type(uint8_t type);

// The partitions of the GPT whose header is at `header_offset`: nothing when no
// usable header and entry array are there, else the list (possibly empty). The
// header's and the array's CRCs are not checked: read_gpt_partitions weighs them.
std::optional<std::vector<PartitionEntry>> parse_gpt(ByteSource& source, uint64_t source_size,
                                                     uint64_t header_offset);

// The GPT of a source, from the copy that passes its own checks: the primary header
// (LBA 1) and its entry array when both CRCs hold, else the backup header in the
// last sector and its array when theirs do, each entry then saying which copy was
// used and why. When neither copy checks out, the primary as it stands (else the
// backup), the entries saying so. Nothing when neither header is usable at all.
std::optional<std::vector<PartitionEntry>> read_gpt_partitions(ByteSource& source, uint64_t source_size);

// Adds at most one entry for an MBR partition of `length` bytes at `offset`, named by
// the file system found there, else by its type byte when its first sector still
// shows a boot sector's trace (a damaged one), else by nothing: an unformatted
// partition holds no file system, whatever its type says.
void add_mbr_partition(ByteSource& source, uint64_t source_size, uint64_t offset, uint64_t length,
                       uint8_t type, std::vector<PartitionEntry>& out);

// The primary partitions of the MBR and the logical ones of its extended chains.
std::vector<PartitionEntry> read_mbr_partitions(ByteSource& source, uint64_t source_size);

// Every table entry of a source: a file system at sector 0 (a disk formatted
// without a partition table), else the GPT (primary, then backup header), else
// the MBR and its extended chains.
std::vector<PartitionEntry> read_partition_tables(ByteSource& source, uint64_t source_size);

}  // namespace vtr
