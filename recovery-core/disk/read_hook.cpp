/*
 * Keeps the two process-wide hooks in separate slots; each call holds its own shared pointer to
 * the hook while running it, so replacing a hook cannot destroy one still in use.
 */
#include "disk/read_hook.h"

#include "util/hook_slot.h"

namespace vtr {

namespace {

HookSlot<SourceReadHook> read_slot;
HookSlot<SourceFaultHook> fault_slot;

}  // namespace

void set_source_read_hook(std::shared_ptr<const SourceReadHook> hook) { read_slot.set(std::move(hook)); }

void pass_source_read_hook(const VolumeInfo& volume, uint64_t offset, size_t length) {
    const std::shared_ptr<const SourceReadHook> hook = read_slot.get();
    // The pointer may be set yet hold an empty std::function, and calling that would throw.
    if (hook && *hook) (*hook)(volume, offset, length);
}

void set_source_fault_hook(std::shared_ptr<const SourceFaultHook> hook) { fault_slot.set(std::move(hook)); }

int ask_source_fault_hook(const VolumeInfo& volume, uint64_t source_offset, size_t length) {
    const std::shared_ptr<const SourceFaultHook> hook = fault_slot.get();
    return hook && *hook ? (*hook)(volume, source_offset, length) : 0;
}

}  // namespace vtr
