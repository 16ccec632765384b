#pragma once
// One recovered output in the making: the open file, its running SHA-256 and its
// byte statistics always travel together, and every byte written goes to all three
// (file first, then digest, then statistics), so nothing is ever read back.
#include <cstdint>
#include <string>

#include "disk/volume_reader.h"
#include "recover/output_stats.h"
#include "recover/sha256.h"
#include "recover/unique_fd.h"
#include "util/result.h"

namespace vtr {

// Every copy loop moves at most this much at a time.
inline constexpr size_t COPY_CHUNK_BYTES = 1 << 20;

struct RecoveryOutput {
    UniqueFd file;
    Sha256 digest;
    OutputByteStats stats;
    Bytes* buffer = nullptr;  // COPY_CHUNK_BYTES of scratch, shared by the command's files

    explicit RecoveryOutput(UniqueFd fd, Bytes& scratch) : file(std::move(fd)), buffer(&scratch) {}
};

// Writes all bytes (retrying interrupted and short writes), then feeds digest and
// statistics.
Result<void> write_all_hashed(RecoveryOutput& output, ByteView bytes);

// Copies length bytes of the volume from offset, in chunks; returns length.
Result<uint64_t> write_volume_extent(VolumeReader& reader, RecoveryOutput& output, uint64_t offset, uint64_t length);

// Copies a whole file on disk; returns the bytes copied.
Result<uint64_t> copy_file_into_output(const std::string& path, RecoveryOutput& output);

// Writes count zero bytes without holding more than one chunk of them.
Result<uint64_t> write_zero_fill(RecoveryOutput& output, uint64_t count);

}  // namespace vtr
