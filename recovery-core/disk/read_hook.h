#pragma once
// A hook that every read of a scanned source passes before it touches the source.
// Tests install one to hold a scan at a chosen read until they release it, so a stop
// lands while the scan is known to run, whatever the machine's speed. Nothing else
// installs one; with none installed a read pays one relaxed atomic load.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "records/volume.h"

namespace vtr {

// Called on the reading thread with the volume, the offset within it and the length.
// It may block; it must not read the source itself.
using SourceReadHook = std::function<void(const VolumeInfo& volume, uint64_t offset, size_t length)>;

// Installs `hook` for the whole process (null removes it). A read already inside the
// previous hook finishes with it.
void set_source_read_hook(std::shared_ptr<const SourceReadHook> hook);

// Runs the installed hook, if any.
void pass_source_read_hook(const VolumeInfo& volume, uint64_t offset, size_t length);

// A second hook, asked for every request that reaches the source itself (after
// alignment, at its offset in the whole device or image file): a non-zero answer
// fails the request with that system error, as a disk with unreadable sectors
// would. Tests install one to stand for such a disk and to count what is asked of
// it; nothing else does.
using SourceFaultHook = std::function<int(const VolumeInfo& volume, uint64_t source_offset, size_t length)>;
void set_source_fault_hook(std::shared_ptr<const SourceFaultHook> hook);
// The installed hook's answer; 0 with none installed.
int ask_source_fault_hook(const VolumeInfo& volume, uint64_t source_offset, size_t length);

}  // namespace vtr
