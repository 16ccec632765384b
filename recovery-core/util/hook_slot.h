#pragma once
// One process-wide slot for a test seam's hook. Reading it costs one relaxed load
// while nothing is installed, so the seams stay on hot paths (every read, every
// write of an output) at no cost; a hook taken out while a caller holds it stays
// alive until that caller lets it go.
#include <atomic>
#include <memory>
#include <mutex>

namespace vtr {

template <class Hook>
class HookSlot {
public:
    void set(std::shared_ptr<const Hook> hook) {
        std::lock_guard lock(mutex_);
        installed_.store(hook != nullptr, std::memory_order_release);
        hook_ = std::move(hook);
    }

    std::shared_ptr<const Hook> get() const {
        if (!installed_.load(std::memory_order_relaxed)) return nullptr;
        std::lock_guard lock(mutex_);
        return hook_;
    }

private:
    mutable std::mutex mutex_;
    std::atomic<bool> installed_{false};
    std::shared_ptr<const Hook> hook_;
};

}  // namespace vtr
