#include "disk/read_hook.h"

#include <atomic>
#include <mutex>

namespace vtr {

namespace {

std::atomic<bool> hook_installed{false};
std::mutex hook_mutex;
std::shared_ptr<const SourceReadHook> installed_hook;
std::atomic<bool> fault_hook_installed{false};
std::shared_ptr<const SourceFaultHook> installed_fault_hook;

}  // namespace

void set_source_read_hook(std::shared_ptr<const SourceReadHook> hook) {
    std::lock_guard lock(hook_mutex);
    hook_installed.store(hook != nullptr, std::memory_order_release);
    installed_hook = std::move(hook);
}

void pass_source_read_hook(const VolumeInfo& volume, uint64_t offset, size_t length) {
    if (!hook_installed.load(std::memory_order_relaxed)) return;
    std::shared_ptr<const SourceReadHook> hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = installed_hook;
    }
    if (hook && *hook) (*hook)(volume, offset, length);
}

void set_source_fault_hook(std::shared_ptr<const SourceFaultHook> hook) {
    std::lock_guard lock(hook_mutex);
    fault_hook_installed.store(hook != nullptr, std::memory_order_release);
    installed_fault_hook = std::move(hook);
}

int ask_source_fault_hook(const VolumeInfo& volume, uint64_t source_offset, size_t length) {
    if (!fault_hook_installed.load(std::memory_order_relaxed)) return 0;
    std::shared_ptr<const SourceFaultHook> hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = installed_fault_hook;
    }
    return hook && *hook ? (*hook)(volume, source_offset, length) : 0;
}

}  // namespace vtr
