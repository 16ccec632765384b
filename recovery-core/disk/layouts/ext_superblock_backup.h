#pragma once
// Which superblock an ext volume is read by: its own (the primary, at byte 1,024) or
// a backup: the one at the start of group 1, which mkfs and every resize write with
// the same geometry, and, where that one is damaged too, those of the further groups
// that keep one (every group without sparse_super, the powers of 3, 5 and 7 with it,
// the two s_backup_bgs names with sparse_super2), nearest first within a bound. Each
// copy is judged by its own checks (format, checksum, counts, its group number);
// the primary stands whenever it passes them, whatever a backup says, since the
// kernel writes the primary alone and a backup may be stale or damaged. A backup is
// taken only when the primary cannot be read, fails its checks (its magic wiped
// included), has its block count taken back, describes a volume the source does
// not hold while the backup's fits, or puts the volume's metadata where it is not
// while the backup puts it where it is. When no backup passes every check, one that
// fails only its checksum or free counts (a harmless field's change fails those
// too) and whose layout the volume bears out is read by before a primary whose
// values are impossible or whose metadata is not where it puts it; the primary
// among two the volume bears out. Finding the backup costs one read of 1,024 bytes
// where the primary's own fields put group 1, and a few more only where they do not
// lead to a sound one.
#include <cstdint>
#include <optional>
#include <string>

#include "disk/byte_source.h"
#include "disk/layouts/ext_superblock.h"
#include "util/byte_view.h"
#include "util/result.h"

namespace vtr {

struct ExtSuperblockChoice {
    ExtSuperblock sb;
    bool backup_taken = false;
    // What was wrong and what the scan took instead, naming the fields; nothing when
    // the primary stands as written.
    std::optional<std::string> warning;
};

// Chooses for the volume that starts at byte `start` of `source`, of which the source
// holds `source_bytes` (when known). `primary`: the 1,024 bytes of the primary, or
// the error of the read that could not get them. The warning says which copy was
// taken and why, or that a sound primary was kept against a backup that disagrees.
// A primary failing only checks beyond its format, with no backup, is read with a
// warning. Without a superblock to work from the error names what failed: the field
// of a primary that fails its format, or the read, with "no backup superblock in
// group 1 or in the further groups that keep one (...) makes up for it"; bytes
// without the magic and no backup keep the format's "no ext superblock" error; a kind of volume the scan does not read
// (ext_unread_kind) is refused by that kind, unless a sound backup says the
// primary's feature word is what was damaged.
Result<ExtSuperblockChoice> choose_ext_superblock(ByteSource& source, uint64_t start,
                                                  std::optional<uint64_t> source_bytes,
                                                  const Result<ByteView>& primary);

}  // namespace vtr
