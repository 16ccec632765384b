/*
 * Keeps the process-wide slot that the write and pending-output code asks for an installed test
 * hook.
 */
#include "recover/output_faults.h"

#include "util/hook_slot.h"

namespace vtr {
namespace {

HookSlot<OutputFaultHook> slot;

}  // namespace

void set_output_fault_hook(std::shared_ptr<const OutputFaultHook> hook) { slot.set(std::move(hook)); }

std::shared_ptr<const OutputFaultHook> output_fault_hook() { return slot.get(); }

}  // namespace vtr
