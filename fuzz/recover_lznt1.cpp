// Compressed-stream recovery with hostile geometry: the input chooses the
// compression unit, the size and a list of runs (allocated, sparse, overlapping,
// out of order), and the rest of it is the volume those runs point into. The
// candidate goes through the same bound check, unit mapping and LZNT1 decoding as a
// real recovery, into a discarded output and into a preview buffer.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "recover/candidate_source.h"
#include "recover/compressed.h"
#include "recover/output_file.h"
#include "util/byte_view.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint64_t take(size_t width) {
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(at < size ? data[at++] : 0) << (8 * i);
        return v;
    }
};

int volume_fd() {
    static int fd = memfd_create("fuzz-volume", 0);
    return fd;
}

int null_fd() {
    static int fd = ::open("/dev/null", O_WRONLY);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    vtr::RecoverableFile file;
    file.path = "\\fuzz.bin";
    const uint64_t unit_choice = in.take(1);
    file.compression_unit = unit_choice < 200 ? (uint64_t{512} << (unit_choice % 10)) : in.take(8);
    file.size = in.take(3);
    const uint64_t cluster = uint64_t{512} << (in.take(1) % 4);
    const size_t runs = static_cast<size_t>(in.take(1) % 12);
    for (size_t i = 0; i < runs; ++i) {
        vtr::DataRun run;
        run.vcn = in.take(1);
        run.clusters = in.take(1);
        const uint64_t where = in.take(2);
        if (where != 0xFFFF) run.byte_offset = where * 64;
        run.byte_len = (in.take(1) & 1) ? in.take(4) : run.clusters * cluster;
        file.data_runs.push_back(run);
    }

    const int fd = volume_fd();
    if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
    const size_t volume_bytes = size - std::min(in.at, size);
    if (volume_bytes > 0 && ::pwrite(fd, data + in.at, volume_bytes, 0) != static_cast<ssize_t>(volume_bytes)) return 0;
    vtr::VolumeInfo volume;
    volume.id = "/proc/self/fd/" + std::to_string(fd);
    volume.is_read_only_scan_supported = true;
    auto reader = vtr::open_volume_reader(volume);
    if (!reader) return 0;

    if (!vtr::check_within_source(file, vtr::CandidateSource::Compressed, vtr::readable_length(*reader))) return 0;

    std::vector<std::string> warnings;
    static vtr::CopyScratch scratch;  // one hashing worker for the whole run
    vtr::RecoveryOutput output(null_fd(), scratch);
    auto written = vtr::recover_compressed_file(*reader, file, file.size, warnings, output);
    output.settle();
    if (written && (*written > file.size || output.stats.total != *written)) std::abort();

    vtr::Bytes preview;
    auto read = vtr::read_compressed_stream(*reader, file, 1 << 16, warnings, preview);
    if (read && (*read != preview.size() || *read > std::min<uint64_t>(file.size, 1 << 16))) std::abort();
    return 0;
}
