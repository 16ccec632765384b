#pragma once
// A fresh buffer of tens of megabytes costs one page fault per 4 KiB page on its
// first write, and on a virtual machine each fault costs microseconds: filled by one
// thread, a list of a hundred thousand candidates spends more time faulting than
// being built. Touching its pages first on several threads spreads those faults.
#include <cstddef>
#include <vector>

namespace vtr {

// Writes a zero byte into every 4 KiB page of [data, data + bytes), in parts on the
// engine's threads (a short range on the calling thread). For memory whose contents
// are written next anyway, such as a list's storage just reserved.
void touch_pages_in_parts(void* data, size_t bytes);

// Grows `list` to `count` default-made items (a longer list is left as it is), the
// pages of the new items first touched in parts as above.
template <class T>
void grow_touched(std::vector<T>& list, size_t count) {
    if (count <= list.size()) return;
    list.reserve(count);
    touch_pages_in_parts(list.data() + list.size(), (count - list.size()) * sizeof(T));
    list.resize(count);
}

}  // namespace vtr
