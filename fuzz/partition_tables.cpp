// MBR, EBR and GPT parsing over arbitrary bytes. The input is the start of a disk
// whose declared size may be far larger: bytes past the input read as zeros, so
// entries and chains that point far out are followed too.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "disk/byte_source.h"
#include "disk/partition_listing.h"
#include "disk/partition_table.h"
#include "util/saturating.h"

namespace {

class ZeroPaddedSource final : public vtr::ByteSource {
public:
    ZeroPaddedSource(const uint8_t* data, size_t size, uint64_t declared) : data_(data), size_(size), declared_(declared) {}
    bool read_exact(uint64_t offset, std::span<uint8_t> out) override {
        uint64_t end = 0;
        if (!vtr::checked_add(offset, out.size(), end) || end > declared_) return false;
        std::memset(out.data(), 0, out.size());
        if (offset < size_) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - offset));
            std::memcpy(out.data(), data_ + offset, n);
        }
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    uint64_t declared_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The last byte picks how large the disk claims to be.
    uint64_t declared = size;
    if (size > 0) {
        const uint8_t pick = data[size - 1];
        if (pick < 64) declared = size + (uint64_t{pick} << 20);
        else if (pick == 0xFF) declared = vtr::U64_MAX;
        else if (pick > 0xF0) declared = uint64_t{1} << (pick - 0xC0);
    }
    ZeroPaddedSource source(data, size, declared);
    auto entries = vtr::read_partition_tables(source, declared);
    for (const auto& e : entries)
        if (e.size > declared || e.offset >= declared) __builtin_trap();
    vtr::read_mbr_partitions(source, declared);
    (void)vtr::parse_gpt(source, declared, 512);
    if (declared <= (uint64_t{64} << 20)) {
        auto finds = vtr::sweep_for_filesystems(source, declared, true, entries, vtr::new_cancel_flag());
        for (const auto& f : finds)
            if (f.size < 512 || f.offset + f.size > declared) __builtin_trap();
    }
    return 0;
}
