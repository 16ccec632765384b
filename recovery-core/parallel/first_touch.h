#pragma once
// A fresh buffer of tens of megabytes costs one page fault per 4 KiB page on its
// first write, and on a virtual machine each fault costs microseconds: filled by one
// thread, a list of a hundred thousand candidates spends more time faulting than
// being built. Touching its pages first on several threads spreads those faults.
#include <cstddef>

namespace vtr {

// Writes a zero byte into every 4 KiB page of [data, data + bytes), in parts on the
// engine's threads (a short range on the calling thread). For memory whose contents
// are written next anyway, such as a list's storage just reserved.
void touch_pages_in_parts(void* data, size_t bytes);

}  // namespace vtr
