// Signature carving: the one-pass magic search, the carving loop over random bytes
// with a planted BMP in every MiB at wandering offsets (recall checked: every planted
// file must come back at its offset with its length), the loop on 1, 2 and 4 threads
// over shares of the same volume, a bitmap with every other cluster free, hostile
// volumes full of one magic, and content typing of 32 KiB samples. The volume lives
// in memory, as a volume in the page cache does for the search. The whole step
// (shares, worker channel, merging, interim reports) runs over the same bytes as an
// image file, warm and cold (only this file's pages are evicted), beside plain 4 MiB
// reads of it; the sample step and the snapshot copies run over that image too.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "carve/carve_stage.h"
#include "carve/carve_table.h"
#include "carve/content_kind.h"
#include "carve/content_typing.h"
#include "carve/magic_search.h"
#include "carve/signature_table.h"
#include "carve/range_carving.h"
#include "carve/snapshot_cache.h"
#include "carve/snapshot_folder.h"
#include "disk/byte_source.h"
#include "disk/volume_reader.h"
#include "ntfs/boot_sector.h"
#include "ntfs/mft_access.h"
#include "records/scan_report.h"
#include "sink/scan_sink.h"
#include "sink/stage_context.h"
#include "support/chain_floods.h"

namespace {

constexpr uint64_t MiB = 1 << 20;
constexpr uint64_t VOLUME_BYTES = 512 * MiB;
constexpr uint64_t BMP_BYTES = 20054;

struct BenchVolume {
    vtr::Bytes bytes;
    std::vector<uint64_t> planted;
    BenchVolume() : bytes(VOLUME_BYTES) {
        std::mt19937_64 random(7);
        for (size_t i = 0; i < bytes.size(); i += 8) {
            const uint64_t v = random();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        for (uint64_t mib = 0; mib + 1 < VOLUME_BYTES / MiB; ++mib) {
            // Cluster-aligned, wandering through the MiB so some straddle reads.
            const uint64_t at = mib * MiB + (mib * 7919 % 240) * 4096;
            uint8_t* p = bytes.data() + at;
            std::memset(p, 0, 54);
            p[0] = 'B';
            p[1] = 'M';
            const uint32_t size = BMP_BYTES;
            std::memcpy(p + 2, &size, 4);
            const uint32_t dib = 40;
            std::memcpy(p + 14, &dib, 4);
            planted.push_back(at);
        }
    }
};

const BenchVolume& volume() {
    static const BenchVolume v;
    return v;
}

class NullOutlet final : public vtr::WorkerOutlet {
public:
    void progress(uint64_t, uint64_t) override {}
    void batch(std::vector<vtr::RecoverableFile>) override {}
};

// With VTR_CARVE_LIST=PREFIX set, a run's candidates are written to PREFIX.NAME, one
// a line (id, size, then each run's offset and length), sorted, so the lists of two
// builds can be compared with diff.
void write_candidate_list(const std::string& name, const std::vector<const vtr::RecoverableFile*>& files) {
    const char* prefix = std::getenv("VTR_CARVE_LIST");
    if (prefix == nullptr) return;
    std::vector<std::string> lines;
    for (const vtr::RecoverableFile* f : files) {
        std::ostringstream line;
        line << f->id << ' ' << f->size;
        for (const auto& run : f->data_runs) line << ' ' << run.byte_offset.value_or(0) << '+' << run.byte_len;
        lines.push_back(line.str());
    }
    std::sort(lines.begin(), lines.end());
    std::FILE* out = std::fopen((std::string(prefix) + "." + name).c_str(), "w");
    if (out == nullptr) return;
    for (const auto& line : lines) std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
}

double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

vtr::AllocationBitmap free_bitmap(uint64_t bytes) { return vtr::new_allocation_bitmap(bytes / 4096, 4096, 0, false); }

vtr::RangeCarveOutcome carve(const vtr::Bytes& bytes, const vtr::AllocationBitmap& bitmap,
                             const std::vector<vtr::ByteRange>& ranges) {
    vtr::MemorySource source{vtr::ByteView(bytes)};
    vtr::CarveSourceView view{source, bytes.size(), {}};
    vtr::CarveSettings settings;
    settings.signature_range = bytes.size();
    settings.candidates_left = std::make_shared<std::atomic<uint64_t>>(vtr::CARVE_CANDIDATE_BUDGET);
    NullOutlet outlet;
    auto outcome = vtr::carve_ranges(view, ranges, bitmap, settings, vtr::CancelFlag{}, outlet, 0);
    if (!outcome) std::abort();
    return std::move(*outcome);
}

void BM_MagicSearch(benchmark::State& state) {
    const auto& v = volume();
    for (auto _ : state) {
        size_t hits = 0;
        for (size_t x = vtr::find_magic_prefix(v.bytes.data(), v.bytes.size(), 0); x < v.bytes.size();
             x = vtr::find_magic_prefix(v.bytes.data(), v.bytes.size(), x + 1))
            ++hits;
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * v.bytes.size()));
}
BENCHMARK(BM_MagicSearch)->Unit(benchmark::kMillisecond);

// Threads carve contiguous shares of the volume; recall and exactness are counted.
void BM_CarveRandom(benchmark::State& state) {
    const auto& v = volume();
    const auto threads = static_cast<size_t>(state.range(0));
    const auto bitmap = free_bitmap(v.bytes.size());
    size_t exact = 0;
    size_t other = 0;
    double cpu = 0;
    for (auto _ : state) {
        std::vector<vtr::RangeCarveOutcome> outcomes(threads);
        std::vector<double> seconds(threads);
        std::vector<std::thread> workers;
        const uint64_t share = v.bytes.size() / threads;
        for (size_t t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                const double begin = thread_cpu_seconds();
                outcomes[t] = carve(v.bytes, bitmap, {vtr::ByteRange{t * share, share}});
                seconds[t] = thread_cpu_seconds() - begin;
            });
        for (auto& w : workers) w.join();
        for (double x : seconds) cpu += x;
        exact = other = 0;
        std::vector<vtr::RecoverableFile> files;
        for (const auto& o : outcomes)
            for (auto& f : vtr::carved_files(o)) files.push_back(std::move(f));
        std::vector<const vtr::RecoverableFile*> all;
        for (const auto& f : files) {
            (f.extension == "bmp" && f.size == BMP_BYTES ? exact : other) += 1;
            all.push_back(&f);
        }
        write_candidate_list("random-" + std::to_string(threads), all);
    }
    if (exact != v.planted.size()) state.SkipWithError("a planted file was missed or mis-sized");
    state.counters["planted"] = static_cast<double>(v.planted.size());
    state.counters["exact"] = static_cast<double>(exact);
    state.counters["false_per_GiB"] = static_cast<double>(other) * 1024.0 / (VOLUME_BYTES / MiB);
    // The workers' own CPU time per iteration: flat across thread counts when the
    // work divides without extra cost, whatever the machine's load does to the wall.
    state.counters["worker_cpu_s"] = cpu / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * v.bytes.size()));
}
BENCHMARK(BM_CarveRandom)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every other cluster free: the loop reads the span as blocks, not cluster by cluster.
void BM_CarveCheckerboard(benchmark::State& state) {
    const auto& v = volume();
    auto bitmap = free_bitmap(v.bytes.size());
    for (uint64_t u = 0; u < bitmap.unit_count(); u += 2) vtr::set_unit_allocated(bitmap, u, true);
    const auto ranges = vtr::list_unallocated_extents(bitmap, v.bytes.size());
    for (auto _ : state) benchmark::DoNotOptimize(carve(v.bytes, bitmap, ranges));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * v.bytes.size()));
}
BENCHMARK(BM_CarveCheckerboard)->Unit(benchmark::kMillisecond);

// 64 MiB of one magic repeated: bounded time and reads, the budget holds. Arguments
// 0 to 2: FF D8 FF, PK 03 04, valid MPEG frames; 3: the reference, the first 64 MiB
// of the random volume; 4: valid ZIP local headers of a one-byte name and no data
// (real-looking, countless: the candidate budget and the cost of a candidate); 5 on:
// each row's magic of the table repeated. vs_random is the best CPU time of an
// iteration over the best of the reference, carved after each iteration in this
// same process: on a loaded machine both meet the same load, and the best of each
// is the least disturbed.
constexpr int64_t HOSTILE_REFERENCE = 3;
constexpr int64_t HOSTILE_ZIP_HEADERS = 4;
constexpr int64_t HOSTILE_FIRST_ROW = 5;

std::string hostile_pattern(int64_t arg) {
    static const std::vector<std::string> fixed = {"\xFF\xD8\xFF", "PK\x03\x04",
                                                   std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\x55')};
    if (arg < HOSTILE_REFERENCE) return fixed[static_cast<size_t>(arg)];
    if (arg == HOSTILE_ZIP_HEADERS) {
        std::string header(31, '\0');
        std::memcpy(header.data(), "PK\x03\x04\x14", 5);
        header[26] = 1;  // name length
        header[30] = 'a';
        return header;
    }
    const auto& rule = vtr::signature_table()[static_cast<size_t>(arg - HOSTILE_FIRST_ROW)];
    return std::string(rule.header_offset, '\0') + std::string(rule.magic);
}

vtr::Bytes hostile_volume(int64_t arg) {
    vtr::Bytes bytes(64 * MiB);
    if (arg == HOSTILE_REFERENCE) {
        std::memcpy(bytes.data(), volume().bytes.data(), bytes.size());
    } else {
        const std::string pattern = hostile_pattern(arg);
        for (size_t i = 0; i < bytes.size(); i += pattern.size())
            std::memcpy(bytes.data() + i, pattern.data(), std::min(pattern.size(), bytes.size() - i));
    }
    return bytes;
}

double carve_cpu_seconds(const vtr::Bytes& bytes, uint64_t* rule_bytes, size_t* files) {
    const auto bitmap = free_bitmap(bytes.size());
    const double begin = thread_cpu_seconds();
    auto outcome = carve(bytes, bitmap, {vtr::ByteRange{0, bytes.size()}});
    const double spent = thread_cpu_seconds() - begin;
    if (rule_bytes) *rule_bytes = outcome.length_rule_bytes;
    if (files) *files = outcome.hits.size();
    return spent;
}

void BM_CarveHostile(benchmark::State& state) {
    const int64_t arg = state.range(0);
    if (arg >= HOSTILE_FIRST_ROW)
        state.SetLabel("row " + std::to_string(arg - HOSTILE_FIRST_ROW) + " " +
                       std::string(vtr::signature_table()[static_cast<size_t>(arg - HOSTILE_FIRST_ROW)].extension));
    static const vtr::Bytes reference = hostile_volume(HOSTILE_REFERENCE);
    const vtr::Bytes bytes = hostile_volume(arg);
    uint64_t rule_bytes = 0;
    size_t files = 0;
    double cpu = 0;
    double best = 1e9;
    double best_reference = 1e9;
    // The reported time is the carving's own CPU time: building the flood and
    // carving the reference are not timed.
    for (auto _ : state) {
        const double spent = carve_cpu_seconds(bytes, &rule_bytes, &files);
        state.SetIterationTime(spent);
        cpu += spent;
        best = std::min(best, spent);
        best_reference = std::min(best_reference, carve_cpu_seconds(reference, nullptr, nullptr));
    }
    const double per_iteration = cpu / static_cast<double>(state.iterations());
    state.counters["rule_reads_per_byte"] = static_cast<double>(rule_bytes) / static_cast<double>(64 * MiB);
    state.counters["candidates"] = static_cast<double>(files);
    state.counters["vs_random"] = best / best_reference;
    if (files > 0) state.counters["us_per_candidate"] = per_iteration * 1e6 / static_cast<double>(files);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 64 * MiB));
}
BENCHMARK(BM_CarveHostile)
    ->DenseRange(0, HOSTILE_FIRST_ROW + static_cast<int64_t>(vtr::signature_table().size()) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// 64 MiB of one well-formed start every 512 bytes, each a candidate: 0, a PDF
// header and a stream object holding noise (each file ends at the next header, so
// its end search meets the next file after 512 bytes); 1, a JPEG start, JFIF
// segment, frame header and start of scan followed by entropy-coded noise. The time is the
// wall time of the carving loop and of the records of its list (built on several
// threads), per candidate and against the random reference carved the same way.
vtr::Bytes structure_flood(int64_t arg) {
    std::string head;
    if (arg == 0) {
        head = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Length 440 >>\nstream\n";
    } else {
        head = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) +
               std::string("\xFF\xC0\x00\x0B\x08\x00\x10\x00\x10\x01\x01\x11\x00", 13) +
               std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    }
    vtr::Bytes unit(512);
    std::mt19937_64 random(5);
    for (auto& b : unit) b = static_cast<uint8_t>(random() % 0xFF);  // no 0xFF: no marker in the scan data
    std::memcpy(unit.data(), head.data(), head.size());
    vtr::Bytes bytes(64 * MiB);
    for (size_t i = 0; i < bytes.size(); i += unit.size()) std::memcpy(bytes.data() + i, unit.data(), unit.size());
    return bytes;
}

double carve_and_list_seconds(const vtr::Bytes& bytes, size_t* files) {
    const auto bitmap = free_bitmap(bytes.size());
    const auto begin = std::chrono::steady_clock::now();
    const auto outcome = carve(bytes, bitmap, {vtr::ByteRange{0, bytes.size()}});
    const auto list = vtr::carved_files(outcome);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
    if (files) *files = list.size();
    return spent.count();
}

void BM_CarveStructureFlood(benchmark::State& state) {
    state.SetLabel(state.range(0) == 0 ? "pdf" : "jpeg");
    static const vtr::Bytes reference = hostile_volume(HOSTILE_REFERENCE);
    const vtr::Bytes bytes = structure_flood(state.range(0));
    size_t files = 0;
    double best = 1e9;
    double best_reference = 1e9;
    for (auto _ : state) {
        const double spent = carve_and_list_seconds(bytes, &files);
        state.SetIterationTime(spent);
        best = std::min(best, spent);
        best_reference = std::min(best_reference, carve_and_list_seconds(reference, nullptr));
    }
    state.counters["candidates"] = static_cast<double>(files);
    state.counters["vs_random"] = best / best_reference;
    if (files > 0) state.counters["us_per_candidate"] = best * 1e6 / static_cast<double>(files);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 64 * MiB));
}
BENCHMARK(BM_CarveStructureFlood)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Random interleavings of up to 64 chains of every walk kind (tests/support/chain_floods.h),
// 16 MiB each: the length rules' work per byte of the run against the bound they
// are held to, and the carving's time per MiB. A breach fails the benchmark.
void BM_CarveChainFloodBound(benchmark::State& state) {
    constexpr uint64_t BYTES = 16 * MiB;
    const auto shapes = static_cast<uint64_t>(state.range(0));
    double worst_ratio = 0;
    double seconds = 0;
    uint64_t cut = 0;
    for (auto _ : state) {
        for (uint64_t seed = 1; seed <= shapes; ++seed) {
            const vtr::test::ChainFloodShape shape = vtr::test::random_chain_flood(seed, BYTES);
            const vtr::Bytes bytes = vtr::test::build_chain_flood(shape);
            const auto bitmap = free_bitmap(bytes.size());
            const double begin = thread_cpu_seconds();
            const auto outcome = carve(bytes, bitmap, {vtr::ByteRange{0, bytes.size()}});
            seconds += thread_cpu_seconds() - begin;
            const uint64_t bound = vtr::test::chain_flood_work_bound(BYTES, outcome.length_rule_hits);
            if (outcome.length_rule_work > bound) {
                state.SkipWithError(("work past the bound, seed " + std::to_string(seed)).c_str());
                return;
            }
            worst_ratio = std::max(worst_ratio, static_cast<double>(outcome.length_rule_work) / static_cast<double>(BYTES));
            cut += outcome.cut_short_hits;
        }
    }
    state.SetIterationTime(seconds / static_cast<double>(state.iterations()));
    state.counters["worst_work_per_byte"] = worst_ratio;
    state.counters["ms_per_MiB"] = seconds * 1e3 / static_cast<double>(state.iterations() * shapes * 16);
    state.counters["cut_short_hits"] = static_cast<double>(cut) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CarveChainFloodBound)->Arg(32)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_DetectContentKind(benchmark::State& state) {
    const auto& v = volume();
    size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vtr::detect_content_kind(vtr::ByteView(v.bytes.data() + at, 32768)));
        at = (at + 32768) % (v.bytes.size() - 32768);
    }
}
BENCHMARK(BM_DetectContentKind);

// The random volume as an image file, removed when the benchmark ends.
struct BenchImage {
    std::string path = "/tmp/vtr-bench-signature-" + std::to_string(::getpid()) + ".img";
    BenchImage() {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const auto& v = volume();
        for (uint64_t at = 0; at < v.bytes.size();) {
            const ssize_t n = ::pwrite(fd, v.bytes.data() + at, std::min<uint64_t>(v.bytes.size() - at, 64 * MiB),
                                       static_cast<off_t>(at));
            if (n <= 0) std::abort();
            at += static_cast<uint64_t>(n);
        }
        ::fdatasync(fd);
        ::close(fd);
    }
    ~BenchImage() { ::unlink(path.c_str()); }
    vtr::VolumeInfo info() const {
        vtr::VolumeInfo v;
        v.id = path;
        v.fs_type = "NTFS";
        v.total_bytes = VOLUME_BYTES;
        v.is_read_only_scan_supported = true;
        return v;
    }
    // Drops this file's pages only, never the machine's whole cache.
    void evict() const {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    void warm() const {
        const int fd = ::open(path.c_str(), O_RDONLY);
        vtr::Bytes buffer(4 * MiB);
        while (::read(fd, buffer.data(), buffer.size()) > 0) {}
        ::close(fd);
    }
};

const BenchImage& image() {
    static const BenchImage instance;
    return instance;
}

// The step's own context, as the driver hands it over.
struct Stage {
    vtr::ScanSink sink{"scan-bench", {}, std::make_shared<vtr::ScanProgressMap>(), std::make_shared<vtr::ScanReportMap>()};
    uint64_t overall = 0;
    uint64_t total_units = 100;
    uint64_t discovered = 0;
    std::vector<vtr::RecoverableFile> results;
    std::vector<vtr::RecoverableFile> preview;
    vtr::VolumeInfo volume;
    vtr::ScanOptions options{false, false, true, std::nullopt, std::nullopt, std::nullopt, false};
    std::optional<vtr::NtfsBootSummary> boot;
    std::vector<std::string> warnings;
    vtr::StageProgressContext progress{sink, overall, 50, total_units, discovered, 4};
    vtr::StageMergeContext merge{results, preview, nullptr, volume, options, 1, boot, warnings, sink, discovered};
    Stage() {
        sink.steps.push_back(vtr::ScanStep{vtr::ScanStepKey::Signature, "Signature", vtr::StepStatus::Pending, 0, {}, 0, {}});
    }
};

// The whole step over the image: shares dealt to the workers, the channel, the
// merges and their interim reports. publish_share is the part of the step's wall
// time its interim reports took.
void run_stage(benchmark::State& state, bool cold) {
    const auto& img = image();
    const auto workers = static_cast<uint64_t>(state.range(0));
    const auto bitmap = free_bitmap(VOLUME_BYTES);
    double publish_share = 0;
    size_t files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (cold) img.evict();
        else img.warm();
        Stage stage;
        vtr::CarveStageHooks hooks;
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        auto carved = vtr::carve_unallocated_with(img.info(), VOLUME_BYTES, bitmap, workers, vtr::CancelFlag{},
                                                  stage.progress, stage.merge, hooks);
        const auto spent = std::chrono::steady_clock::now() - begin;
        if (!carved) {
            state.SkipWithError("carving failed");
            return;
        }
        files = carved->size();
        publish_share = std::chrono::duration<double>(stage.merge.publish_spent).count() /
                        std::chrono::duration<double>(spent).count();
    }
    state.counters["candidates"] = static_cast<double>(files);
    state.counters["publish_share"] = publish_share;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * VOLUME_BYTES));
}

void BM_StageWarm(benchmark::State& state) { run_stage(state, false); }
BENCHMARK(BM_StageWarm)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StageCold(benchmark::State& state) { run_stage(state, true); }
BENCHMARK(BM_StageCold)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// What the cold step is held to: plain 4 MiB reads of the same extent, cold.
void BM_PlainReadsCold(benchmark::State& state) {
    const auto& img = image();
    vtr::Bytes buffer(4 * MiB);
    for (auto _ : state) {
        state.PauseTiming();
        img.evict();
        state.ResumeTiming();
        const int fd = ::open(img.path.c_str(), O_RDONLY);
        for (uint64_t at = 0; at < VOLUME_BYTES; at += buffer.size())
            benchmark::DoNotOptimize(::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at)));
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * VOLUME_BYTES));
}
BENCHMARK(BM_PlainReadsCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Carved-looking candidates spread over the image (raw extents of `bytes` each).
std::vector<vtr::RecoverableFile> raw_candidates(size_t count, uint64_t bytes, const char* extension) {
    std::vector<vtr::RecoverableFile> files(count);
    for (size_t i = 0; i < count; ++i) {
        vtr::RecoverableFile& f = files[i];
        const uint64_t at = (i * 7919 * 4096) % (VOLUME_BYTES - bytes);
        f.id = "sig-bench-" + std::to_string(i);
        f.name = "carved_" + std::to_string(i) + "." + extension;
        f.extension = extension;
        f.state = vtr::FileState::Deleted;
        f.quality = vtr::RecoveryQuality::Partial;
        f.source = vtr::DiscoverySource::Signature;
        f.size = bytes;
        f.raw_offset = at;
        f.raw_length = bytes;
        f.data_runs.push_back(vtr::DataRun{0, std::nullopt, 0, at, bytes});
    }
    return files;
}

std::optional<vtr::VolumeReader> warm_reader(benchmark::State& state) {
    image().warm();
    auto reader = vtr::open_volume_reader(image().info());
    if (!reader) {
        state.SkipWithError("image did not open");
        return std::nullopt;
    }
    return std::move(*reader);
}

// One call's 2,048 samples, warm.
void BM_Sample2048(benchmark::State& state) {
    auto reader = warm_reader(state);
    if (!reader) return;
    const auto base = raw_candidates(2048, 1 * MiB, "jpg");
    for (auto _ : state) {
        state.PauseTiming();
        auto files = base;
        state.ResumeTiming();
        vtr::sample_candidate_content(*reader, files);
        benchmark::DoNotOptimize(files.data());
    }
}
BENCHMARK(BM_Sample2048)->Unit(benchmark::kMillisecond);

// Snapshot copies, warm: 60 files of 4 MiB a call, into a folder of this run.
void BM_SnapshotCopies(benchmark::State& state) {
    const auto& img = image();
    auto reader = warm_reader(state);
    if (!reader) return;
    vtr::SnapshotSettings settings;
    settings.temp_dir = std::filesystem::path("/tmp") / ("vtr-bench-snapshots-" + std::to_string(::getpid()));
    std::filesystem::create_directories(settings.temp_dir);
    settings.reserve_bytes = 0;
    settings.reserve_percent = 0;
    const auto base = raw_candidates(60, 4 * MiB, "bin");
    int64_t scan = 1;
    uint64_t copied = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto files = base;
        std::vector<std::string> warnings;
        state.ResumeTiming();
        vtr::cache_scan_snapshots_with(img.info(), *reader, files, scan++, warnings, settings);
        for (const auto& f : files) copied += f.cached_copy_path ? f.size : 0;
        state.PauseTiming();
        if (!warnings.empty()) state.SkipWithError(warnings.front().c_str());
        vtr::remove_own_snapshot_folders();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(settings.temp_dir);
    state.SetBytesProcessed(static_cast<int64_t>(copied));
}
BENCHMARK(BM_SnapshotCopies)->Unit(benchmark::kMillisecond)->UseRealTime();

// Recall on make-carving.sh --bench (built here when missing; root needed): the
// whole step on four workers over the 2 GiB image's free space. Per format: planted
// files found at their offset with their exact length, longer (the row's default
// for formats that state no end), shorter, missed; candidates at no planted offset
// are extra, counted per GiB of free space.
void BM_PlantedRecall(benchmark::State& state) {
    const std::string path = std::string(VTR_FIXTURE_DIR) + "/carving-bench.img";
    if (::access(path.c_str(), R_OK) != 0) {
        const std::string command = std::string("bash ") + VTR_SOURCE_DIR + "/scripts/fixtures/make-carving.sh " +
                                    VTR_FIXTURE_DIR + " --bench >&2";
        if (std::system(command.c_str()) != 0 || ::access(path.c_str(), R_OK) != 0) {
            state.SkipWithError("carving-bench.img could not be built (make-carving.sh --bench needs root)");
            return;
        }
    }
    vtr::VolumeInfo volume;
    volume.id = path;
    volume.fs_type = "NTFS";
    volume.is_read_only_scan_supported = true;
    volume.total_bytes = std::filesystem::file_size(path);
    std::optional<vtr::AllocationBitmap> bitmap;
    if (auto reader = vtr::open_volume_reader(volume))
        if (auto boot = vtr::read_boot_sector(*reader))
            if (auto loaded = vtr::load_volume_bitmap(*reader, *boot); loaded && *loaded) bitmap = std::move(**loaded);
    if (!bitmap) {
        state.SkipWithError("the bench image's bitmap did not load");
        return;
    }
    const auto planted = vtr::test::read_carve_table(path + ".carve.tsv", true);
    uint64_t free_bytes = 0;
    for (const auto& r : vtr::list_unallocated_extents(*bitmap, *volume.total_bytes)) free_bytes += r.len;
    std::vector<vtr::RecoverableFile> files;
    for (auto _ : state) {
        Stage stage;
        auto carved = vtr::carve_unallocated_with(volume, *volume.total_bytes, *bitmap, 4, vtr::CancelFlag{},
                                                  stage.progress, stage.merge, vtr::CarveStageHooks{});
        if (!carved) {
            state.SkipWithError("carving failed");
            return;
        }
        files = std::move(*carved);
    }
    struct Tally {
        size_t exact = 0, longer = 0, shorter = 0, missed = 0, extra = 0;
    };
    std::map<std::string, Tally> by_format;
    std::map<std::string, const vtr::RecoverableFile*> by_id;
    std::vector<const vtr::RecoverableFile*> all;
    for (const auto& f : files) {
        by_id[f.id] = &f;
        all.push_back(&f);
    }
    write_candidate_list("recall", all);
    for (const auto& e : planted) {
        const std::string ext = e.name.substr(e.name.rfind('.') + 1);
        const auto it = by_id.find("sig-" + ext + "-" + std::to_string(e.offset));
        Tally& t = by_format[ext];
        if (it == by_id.end()) ++t.missed;
        else if (it->second->size == e.length) ++t.exact;
        else if (it->second->size > e.length) ++t.longer;
        else ++t.shorter;
        if (it != by_id.end()) by_id.erase(it);
    }
    size_t extra = 0;
    for (const auto& [id, f] : by_id) {
        if (id.ends_with("-frag")) continue;
        ++by_format[f->extension.value_or("?")].extra;
        ++extra;
    }
    size_t exact = 0;
    for (const auto& [ext, t] : by_format) {
        exact += t.exact;
        std::fprintf(stderr, "recall %-6s exact %3zu longer %3zu shorter %3zu missed %3zu extra %3zu\n", ext.c_str(),
                     t.exact, t.longer, t.shorter, t.missed, t.extra);
    }
    state.counters["planted"] = static_cast<double>(planted.size());
    state.counters["exact"] = static_cast<double>(exact);
    state.counters["extra_per_GiB"] = static_cast<double>(extra) * static_cast<double>(1ULL << 30) /
                                      static_cast<double>(std::max<uint64_t>(free_bytes, 1));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * free_bytes));
}
BENCHMARK(BM_PlantedRecall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
