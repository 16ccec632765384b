// File-system recognition over arbitrary first sectors and superblocks, with the
// backup boot copies behind them and the words for what is not recognised.
#include <cstddef>
#include <cstdint>

#include "disk/byte_source.h"
#include "disk/fs_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vtr::ByteView bytes(data, size);
    (void)vtr::classify_boot_sector(bytes);
    (void)vtr::classify_ext_superblock(bytes);
    vtr::MemorySource source(bytes);
    for (uint64_t offset : {uint64_t{0}, uint64_t{512}, uint64_t{size / 2}}) {
        vtr::ProbeMiss miss;
        (void)vtr::probe_filesystem_at(source, offset, size, &miss);
        (void)vtr::probe_filesystem_at(source, offset, UINT64_MAX, &miss);
        (void)vtr::explain_unrecognised_filesystem(source, offset, size);
    }
    return 0;
}
