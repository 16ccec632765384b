#pragma once
// Large buffers written once, front to back (the $MFT batches, session files, big
// candidate lists): on 2 MiB pages their first touch costs a handful of page faults
// instead of one per 4 KiB, which is most of the cost of filling them on a virtual
// machine. Advice only: small buffers and refusals change nothing.
#include <cstddef>
#include <cstdint>
#include <span>

namespace vtr {

// Asks for huge pages over the whole 2 MiB pages inside [data, data + bytes).
void prefer_huge_pages(void* data, size_t bytes);

// A zero-filled buffer of its own mapping, on huge pages wherever the system gives
// them, for a buffer of a megabyte or more that is filled again and again (the $MFT
// batches, the $LogFile pass's reads): memory from the allocator's heaps of a thread
// is not given huge pages on its first touch, even 2 MiB-aligned and advised, a
// mapping of its own is. Empty until made with a size.
class HugePageMapping {
public:
    HugePageMapping() = default;
    explicit HugePageMapping(size_t bytes);
    HugePageMapping(HugePageMapping&& other) noexcept;
    HugePageMapping& operator=(HugePageMapping&& other) noexcept;
    HugePageMapping(const HugePageMapping&) = delete;
    HugePageMapping& operator=(const HugePageMapping&) = delete;
    ~HugePageMapping();

    bool empty() const { return data_ == nullptr; }
    std::span<uint8_t> span() { return {data_, size_}; }

private:
    void* mapping_ = nullptr;
    size_t mapped_ = 0;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace vtr
