#include "recover/output_faults.h"

#include <atomic>
#include <mutex>

namespace vtr {
namespace {

std::mutex hook_mutex;
std::atomic<bool> hook_installed{false};
std::shared_ptr<const OutputFaultHook> installed_hook;

}  // namespace

void set_output_fault_hook(std::shared_ptr<const OutputFaultHook> hook) {
    std::lock_guard lock(hook_mutex);
    hook_installed.store(hook != nullptr, std::memory_order_release);
    installed_hook = std::move(hook);
}

std::shared_ptr<const OutputFaultHook> output_fault_hook() {
    if (!hook_installed.load(std::memory_order_relaxed)) return nullptr;
    std::lock_guard lock(hook_mutex);
    return installed_hook;
}

}  // namespace vtr
