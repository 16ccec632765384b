#pragma once
// One recovered output in the making: the open file, its running SHA-256 and its
// byte statistics always travel together, and every byte written goes to all three
// (the file first), so nothing is ever read back.
#include <cstdint>
#include <span>
#include <string>

#include "disk/volume_reader.h"
#include "recover/chunk_hasher.h"
#include "recover/output_stats.h"
#include "recover/sha256.h"
#include "recover/unique_fd.h"
#include "util/result.h"

namespace vtr {

// Every copy loop moves at most this much at a time.
inline constexpr size_t COPY_CHUNK_BYTES = 1 << 20;

// What one command's outputs share: two copy buffers, so that one is hashed while
// the other is filled, and the worker that hashes them.
class CopyScratch {
public:
    // The next buffer, of `length` bytes (at most COPY_CHUNK_BYTES).
    std::span<uint8_t> take(size_t length);
    ChunkHasher hasher;

private:
    Bytes buffers_[2];
    unsigned next_ = 0;
};

// The file is its owner's (a PendingOutput while it is recovered): this writes to it.
struct RecoveryOutput {
    int file = -1;
    Sha256 digest;
    OutputByteStats stats;
    CopyScratch* scratch = nullptr;

    RecoveryOutput(int fd, CopyScratch& shared) : file(fd), scratch(&shared) {}
    // The hashing worker may still be feeding the digest.
    ~RecoveryOutput() { scratch->hasher.drain(); }
    RecoveryOutput(const RecoveryOutput&) = delete;
    RecoveryOutput& operator=(const RecoveryOutput&) = delete;

    // Returns once the digest includes every byte written so far.
    void settle() { scratch->hasher.drain(); }
};

// Writes all bytes (retrying interrupted and short writes), then feeds digest and
// statistics; the bytes may change once it returns. Every write to an output passes
// the output fault hook (recover/output_faults.h) first.
Result<void> write_all_hashed(RecoveryOutput& output, ByteView bytes);

// Copies length bytes of the volume from offset, in chunks; returns length.
Result<uint64_t> write_volume_extent(VolumeReader& reader, RecoveryOutput& output, uint64_t offset, uint64_t length);

// Opens a file on disk for reading, refusing anything but a regular file (a FIFO
// would block the command, a device would never end).
Result<UniqueFd> open_regular_file(const std::string& path);

// Copies a whole file on disk; returns the bytes copied.
Result<uint64_t> copy_file_into_output(const std::string& path, RecoveryOutput& output);
// The same from a file opened already, from its current offset.
Result<uint64_t> copy_fd_into_output(int fd, RecoveryOutput& output);

// Writes count zero bytes without holding more than one chunk of them.
Result<uint64_t> write_zero_fill(RecoveryOutput& output, uint64_t count);

}  // namespace vtr
