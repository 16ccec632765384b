#pragma once
// Holds a scan at a read of its source until the test releases it: the test sees the
// scan waiting, does what it must while the scan is known to run (a stop), then lets
// it go on. Decided by the order of events only, never by how fast the machine is.
//
//   ReadGate gate(image);                  // holds every read of that source
//   start the scan ...
//   ASSERT_TRUE(gate.wait_until_holding());
//   stop it ...
//   gate.release();
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "disk/read_hook.h"

namespace vtr::test {

class ReadGate {
public:
    // Holds reads of volumes whose id starts with `source` once `hold_when` (none:
    // always) is true; a read that does not meet it passes.
    explicit ReadGate(std::string source, std::function<bool()> hold_when = {})
        : state_(std::make_shared<State>()) {
        state_->source = std::move(source);
        state_->hold_when = std::move(hold_when);
        auto state = state_;
        set_source_read_hook(std::make_shared<const SourceReadHook>(
            [state](const VolumeInfo& volume, uint64_t, size_t) { state->pass(volume); }));
    }
    ~ReadGate() {
        release();
        set_source_read_hook(nullptr);
    }
    ReadGate(const ReadGate&) = delete;
    ReadGate& operator=(const ReadGate&) = delete;

    // True once a read is held. The limit only ends a test whose scan never reaches
    // a read; it decides nothing otherwise.
    bool wait_until_holding(std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] { return state_->holding > 0; });
    }

    // Lets every held read and every later one pass.
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::string source;
        std::function<bool()> hold_when;
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        int holding = 0;

        void pass(const VolumeInfo& volume) {
            if (volume.id.rfind(source, 0) != 0) return;
            {
                std::lock_guard lock(mutex);
                if (released) return;
            }
            if (hold_when && !hold_when()) return;
            std::unique_lock lock(mutex);
            ++holding;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            --holding;
        }
    };
    std::shared_ptr<State> state_;
};

}  // namespace vtr::test
