#pragma once
// Stands for a disk with unreadable sectors: while one lives, every request of the
// source that touches one of its stretches fails with EIO.
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "disk/read_hook.h"

namespace vtr::test {

class UnreadableStretches {
public:
    using Stretch = std::pair<uint64_t, uint64_t>;   // [start, end) of the source

    explicit UnreadableStretches(std::vector<Stretch> stretches) {
        set_source_fault_hook(std::make_shared<const SourceFaultHook>(
            [stretches = std::move(stretches)](const VolumeInfo&, uint64_t at, size_t length) {
                for (const auto& [start, end] : stretches)
                    if (at < end && at + length > start) return EIO;
                return 0;
            }));
    }
    ~UnreadableStretches() { set_source_fault_hook(nullptr); }
    UnreadableStretches(const UnreadableStretches&) = delete;
    UnreadableStretches& operator=(const UnreadableStretches&) = delete;
};

}  // namespace vtr::test
