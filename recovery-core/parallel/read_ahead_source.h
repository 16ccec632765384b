#pragma once
// Where one carving thread reads: a VolumeReader of its own over the volume, with a
// hint that asks the system to start reading the next piece while the current one
// is searched. Tests give sources that fail or throw on chosen ranges instead.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "disk/byte_source.h"
#include "records/volume.h"
#include "util/result.h"

namespace vtr {

struct ReadAheadSource {
    std::unique_ptr<ByteSource> bytes;
    // Readable bytes from volume offset 0, when the system could tell; bytes past it
    // count as unreadable without being asked for.
    std::optional<uint64_t> length;
    // Asks the system to start reading (offset, length) ahead of time, so a device
    // streams the next piece while the current one is searched; empty: no such hint.
    std::function<void(uint64_t offset, uint64_t length)> read_ahead;
};

// Opens the source for the worker with the given index (an inline run is worker 0).
using SourceOpener = std::function<Result<ReadAheadSource>(const VolumeInfo& volume, uint64_t worker)>;

// A VolumeReader of its own over the volume (open_volume_reader's errors unchanged).
Result<ReadAheadSource> open_read_ahead_source(const VolumeInfo& volume);

}  // namespace vtr
