#pragma once
// Seams through which tests stand for an output folder that fails: a write that
// fails or throws part-way, a file whose identity cannot be taken, a name changed
// under a failed output before it is taken out. Nothing but tests installs one;
// with none installed each seam costs one relaxed atomic load.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace vtr {

struct OutputFaultHook {
    // Before each write to a recovered output, with the bytes about to be written: a
    // non-zero answer fails the write with that system error. It may throw.
    std::function<int(size_t length)> write;
    // When a new output's identity is taken: a non-zero answer stands for an fstat
    // that failed with that system error.
    std::function<int()> identity;
    // Right before a failed output's name is compared with the file, with the name.
    std::function<void(const std::string& name)> before_removal;
};

// Installs `hook` for the whole process (null removes it).
void set_output_fault_hook(std::shared_ptr<const OutputFaultHook> hook);

// The installed hook; null with none installed.
std::shared_ptr<const OutputFaultHook> output_fault_hook();

}  // namespace vtr
