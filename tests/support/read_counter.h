#pragma once
// Counts the reads of one source through the read hook; past `limit` it stops the
// scan through its cancel flag, so a scan that would read for ever (one failed read
// per record of a count in the trillions) ends within a batch and fails its test
// instead of hanging it.
//
//   ReadCounter counter(image, 4000, cancel);
//   run the scan with `cancel` ...
//   EXPECT_LE(counter.reads(), 4000u);
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "disk/cancel_flag.h"
#include "disk/read_hook.h"

namespace vtr::test {

class ReadCounter {
public:
    ReadCounter(std::string source, uint64_t limit, CancelFlag flag) : state_(std::make_shared<State>()) {
        auto state = state_;
        set_source_read_hook(std::make_shared<const SourceReadHook>(
            [state, source = std::move(source), limit, flag](const VolumeInfo& volume, uint64_t, size_t) {
                if (volume.id != source) return;
                if (state->reads.fetch_add(1) + 1 > limit) request_cancel(flag);
            }));
    }
    ~ReadCounter() { set_source_read_hook(nullptr); }
    ReadCounter(const ReadCounter&) = delete;
    ReadCounter& operator=(const ReadCounter&) = delete;
    uint64_t reads() const { return state_->reads.load(); }

private:
    struct State {
        std::atomic<uint64_t> reads{0};
    };
    std::shared_ptr<State> state_;
};

}  // namespace vtr::test
