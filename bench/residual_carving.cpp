// Residual FILE record carving: the carving loop alone over a 1 GiB image in the page
// cache, the whole step on 1, 2 and 4 workers, a run through 256 MiB of densely packed
// old records (where parsing, not reading, bounds the speed), and a cold read of the image against plain 1 MiB reads (what
// `dd bs=1M` does). Cold runs evict only this image's pages (posix_fadvise), never
// the whole cache. The scratch image lives in /tmp and is removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ntfs_scan/residual_scan.h"
#include "support/ntfs_record_builder.h"

namespace {

constexpr uint64_t MiB = 1048576;
// The worker benchmarks split these sizes by 1, 2 and 4, and each share is still a whole number of
// MiB: 1024 MiB over 4 threads is 256 MiB each.
constexpr uint64_t IMAGE_BYTES = 1024 * MiB;
constexpr uint64_t DENSE_BYTES = 256 * MiB;

// Flags of 0 mean neither in use nor a directory, which is how NTFS marks a deleted file's record.
// The run bytes 21 03 00 10 read as 3 clusters starting at cluster 0x1000. At 4 KiB a cluster that
// is the 12288 bytes allocated, of which the file uses 9000. The sizes and the run must be changed
// together to stay consistent.
vtr::Bytes deleted_record(uint32_t number) {
    vtr::gen::RecordBuilder builder;
    builder.header_number(number).flags(0).std_info(0, 0, 0).file_name(5, "file-" + std::to_string(number) + ".txt", 9000);
    builder.non_resident(0x80, "", vtr::gen::hex_bytes("21 03 00 10"), 9000, 12288);
    return builder.build();
}

// A short write aborts like a failed one, since an image with a hole in it would make the figures
// meaningless. Writing at an explicit offset lets a record be laid over noise already written.
void write_all(int fd, const vtr::Bytes& bytes, uint64_t at) {
    if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(bytes.size())) std::abort();
}

// Random bytes (as a used disk looks to the search) with one deleted record planted
// in every MiB, at an offset that wanders across the read boundaries.
struct BenchImage {
    // The process id keeps two runs at the same time apart. This member must stay declared before
    // dense_path, which is built from it.
    std::string path = "/tmp/vtr-bench-residual-" + std::to_string(::getpid()) + ".img";
    std::string dense_path = path + ".dense";
    BenchImage() {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        // A fixed seed gives the same noise in every run, so figures can be compared between runs.
        std::mt19937_64 random(42);
        vtr::Bytes chunk(MiB);
        for (uint64_t at = 0; at < IMAGE_BYTES; at += MiB) {
            for (size_t i = 0; i < chunk.size(); i += 8) {
                const uint64_t v = random();
                std::memcpy(chunk.data() + i, &v, 8);
            }
            write_all(fd, chunk, at);
            // Planted after the noise, which would otherwise overwrite it. The offset moves 4099
            // bytes further in each MiB and wraps at 1047552: MiB 1 has it at 4099, MiB 255 at
            // 1045245, MiB 256 at 1049344 - 1047552 = 1792. The modulus leaves 1024 bytes before
            // the end of the MiB, so a 1 KiB record stays inside it.
            write_all(fd, deleted_record(static_cast<uint32_t>(at / MiB + 100)), at + (at / MiB * 4099) % (MiB - 1024));
        }
        ::close(fd);
        fd = ::open(dense_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        // One record for each 1 KiB slot, 262144 in all, numbered from 0 in disk order.
        for (uint64_t at = 0; at < DENSE_BYTES; at += 1024) write_all(fd, deleted_record(static_cast<uint32_t>(at / 1024)), at);
        ::close(fd);
        warm(path);
        warm(dense_path);
    }
    // Runs when the static instance is destroyed at normal exit. After std::abort it does not run,
    // and the scratch files stay in /tmp.
    ~BenchImage() {
        ::unlink(path.c_str());
        ::unlink(dense_path.c_str());
    }
    // The bytes read are dropped; the gain is that the kernel keeps the pages, as far as memory
    // allows.
    static void warm(const std::string& file) {
        int fd = ::open(file.c_str(), O_RDONLY);
        vtr::Bytes buffer(MiB);
        while (::read(fd, buffer.data(), buffer.size()) > 0) {}
        ::close(fd);
    }
    // The sync comes first because POSIX_FADV_DONTNEED leaves dirty pages in the cache. A length
    // of 0 means up to the end of the file.
    static void evict(const std::string& file) {
        int fd = ::open(file.c_str(), O_RDONLY);
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    // Presents an ordinary file as an NTFS volume, with its path as the id. The size is not set
    // here; callers pass it separately.
    vtr::VolumeInfo volume(const std::string& file) const {
        vtr::VolumeInfo v;
        v.id = file;
        v.fs_type = "NTFS";
        v.is_read_only_scan_supported = true;
        return v;
    }
};

// Built on first use and shared by the benchmarks after that. The first call writes 1.25 GiB and
// reads it back, so each benchmark calls this before its timed loop.
BenchImage& image() {
    static BenchImage instance;
    return instance;
}

// Drops progress, and frees each batch when the call returns, so the loop is measured without a
// channel or a receiver.
struct NullOutlet final : vtr::WorkerOutlet {
    size_t files = 0;
    void progress(uint64_t, uint64_t) override {}
    void batch(std::vector<vtr::RecoverableFile> batch) override { files += batch.size(); }
};

// Carves the whole file as one span. The source is opened anew on each call, so opening it is part
// of the measured time.
void carve_once(benchmark::State& state, const std::string& file, uint64_t bytes) {
    auto source = vtr::open_read_ahead_source(image().volume(file));
    if (!source) std::abort();
    // The sizes are given in 512-byte sectors: 2097152 for the 1 GiB image, 524288 for the dense
    // one.
    vtr::ResidualCarveSettings settings{vtr::gen::geometry_4k(4, bytes / 512)};
    NullOutlet outlet;
    auto carved = vtr::carve_mft_records_in_span(*source, settings, 0, bytes, bytes, vtr::CancelFlag(), outlet, 0);
    if (!carved) state.SkipWithError("carving failed");
    else benchmark::DoNotOptimize(carved->records.size());
    // Set anew on each call, so the figure reported is the last iteration's count and not a sum.
    state.counters["records"] = static_cast<double>(carved ? carved->records.size() : 0);
}

void BM_CarvingLoopPageCache(benchmark::State& state) {
    image();
    for (auto _ : state) carve_once(state, image().path, IMAGE_BYTES);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * IMAGE_BYTES));
}
BENCHMARK(BM_CarvingLoopPageCache)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CarvingLoopDenseRecords(benchmark::State& state) {
    image();
    for (auto _ : state) carve_once(state, image().dense_path, DENSE_BYTES);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DENSE_BYTES));
    // Items are the slots written, 262144 an iteration, not the records found, so the rate does
    // not shift with the carving's result.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (DENSE_BYTES / 1024)));
}
BENCHMARK(BM_CarvingLoopDenseRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs the step with as many workers as the benchmark's argument says. The callbacks do nothing,
// so no time goes to a consumer of progress or batches.
void step_on_workers(benchmark::State& state, const std::string& file, uint64_t bytes) {
    image();
    const auto workers = static_cast<uint64_t>(state.range(0));
    const vtr::NtfsBootSector boot = vtr::gen::geometry_4k(4, bytes / 512);
    size_t found = 0;
    for (auto _ : state) {
        auto result = vtr::scan_residual_mft_full_volume(
            image().volume(file), boot, false, 0, false, 0, workers, vtr::CancelFlag(), [](uint64_t, uint64_t) {},
            [](std::vector<vtr::RecoverableFile>) {});
        if (!result) state.SkipWithError("step failed");
        else found = result->size();
    }
    state.counters["candidates"] = static_cast<double>(found);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_StepOnWorkers(benchmark::State& state) { step_on_workers(state, image().path, IMAGE_BYTES); }
BENCHMARK(BM_StepOnWorkers)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepOnWorkersDenseRecords(benchmark::State& state) {
    step_on_workers(state, image().dense_path, DENSE_BYTES);
    // Must follow the call: the iteration count is complete only once the timed loop has ended.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (DENSE_BYTES / 1024)));
}
BENCHMARK(BM_StepOnWorkersDenseRecords)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The carving phase alone (worker threads, channel, no final collection), where the
// work is parsing records and so scales with the threads.
void BM_CarvingWorkersDenseRecords(benchmark::State& state) {
    image();
    const auto workers = static_cast<uint64_t>(state.range(0));
    // Shared by the workers by reference, so it is declared outside the loop and outlives the
    // bodies that capture it.
    vtr::ResidualWorkerSetup setup{image().volume(image().dense_path),
                                   vtr::ResidualCarveSettings{vtr::gen::geometry_4k(4, DENSE_BYTES / 512)},
                                   vtr::CancelFlag(), {}};
    size_t records = 0;
    for (auto _ : state) {
        std::vector<vtr::ResidualWorkerBody> bodies;
        // With 4 workers a share is 64 MiB, and worker 1 carves from 64 to 128 MiB. The worker
        // count must divide the size evenly, or the tail is left out.
        const uint64_t share = DENSE_BYTES / workers;
        for (uint64_t i = 0; i < workers; ++i)
            bodies.emplace_back([&setup, i, share](vtr::WorkerSender sender) {
                return vtr::mft_range_worker(setup, std::move(sender), i * share, (i + 1) * share, DENSE_BYTES, i);
            });
        // The bodies are moved away here, which is why the vector is rebuilt in each iteration.
        auto outcomes = vtr::run_residual_workers(std::move(bodies), DENSE_BYTES, [](uint64_t, uint64_t) {},
                                                  [](std::vector<vtr::RecoverableFile>) {});
        records = 0;
        // A worker that failed adds nothing to the count.
        for (const auto& outcome : outcomes) records += outcome ? outcome->records.size() : 0;
    }
    state.counters["records"] = static_cast<double>(records);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (DENSE_BYTES / 1024)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DENSE_BYTES));
}
BENCHMARK(BM_CarvingWorkersDenseRecords)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The platform's ceiling for the step: the same bytes copied out of the page cache by
// 1, 2 and 4 threads with plain 1 MiB reads, each thread over its own share.
void BM_PageCacheReadsOnThreads(benchmark::State& state) {
    image();
    const auto threads = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (uint64_t t = 0; t < threads; ++t) {
            // Each thread has its own descriptor and buffer, so the threads share no file position
            // and no memory they write to.
            pool.emplace_back([t, threads] {
                const uint64_t share = IMAGE_BYTES / threads;
                int fd = ::open(image().path.c_str(), O_RDONLY);
                vtr::Bytes buffer(MiB);
                for (uint64_t at = t * share; at < (t + 1) * share; at += MiB)
                    if (::pread(fd, buffer.data(), MiB, static_cast<off_t>(at)) <= 0) break;
                ::close(fd);
            });
        }
        for (auto& thread : pool) thread.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * IMAGE_BYTES));
}
// Wall time is needed here: the reads happen in the pool's threads, whose CPU time the benchmark
// thread's own clock does not count.
BENCHMARK(BM_PageCacheReadsOnThreads)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColdCarvingLoop(benchmark::State& state) {
    image();
    for (auto _ : state) {
        state.PauseTiming();
        BenchImage::evict(image().path);
        state.ResumeTiming();
        carve_once(state, image().path, IMAGE_BYTES);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * IMAGE_BYTES));
    // Puts the pages back for benchmarks that run later and expect a warm image.
    BenchImage::warm(image().path);
}
BENCHMARK(BM_ColdCarvingLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The reference: sequential 1 MiB reads into one buffer and nothing else.
void BM_ColdPlainReads(benchmark::State& state) {
    image();
    vtr::Bytes buffer(MiB);
    for (auto _ : state) {
        state.PauseTiming();
        BenchImage::evict(image().path);
        state.ResumeTiming();
        // Opening and closing are timed here too, as carve_once also opens its source inside the
        // timed part.
        int fd = ::open(image().path.c_str(), O_RDONLY);
        while (::read(fd, buffer.data(), buffer.size()) > 0) {}
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * IMAGE_BYTES));
    BenchImage::warm(image().path);
}
BENCHMARK(BM_ColdPlainReads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Truly cold: a file written moments ago and evicted, so neither this machine's
// cache nor (on first read) the host's holds it. Each iteration writes a new one.
void write_fresh_file(const std::string& file, uint64_t seed) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    vtr::Bytes chunk(MiB);
    // The generator below turns zero into zero for ever, so its state must not start there; the
    // added 1 covers a seed of 0.
    uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (uint64_t at = 0; at < IMAGE_BYTES; at += MiB) {
        for (size_t i = 0; i < chunk.size(); i += 8) {
            // An xorshift step: the comma operator runs the three updates in order, each working
            // on the result of the one before.
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(chunk.data() + i, &x, 8);
        }
        write_all(fd, chunk, at);
    }
    ::close(fd);
    // The pages just written may still be dirty, so the sync inside evict is what lets them be
    // dropped.
    BenchImage::evict(file);
}

// This file is noise with no records planted, so its record count cannot be compared with that of
// the main image. Each iteration rewrites the same path with a new seed while the clock is
// stopped.
void BM_FreshColdCarvingLoop(benchmark::State& state) {
    const std::string file = image().path + ".fresh";
    uint64_t seed = 1;
    for (auto _ : state) {
        state.PauseTiming();
        write_fresh_file(file, seed++);
        state.ResumeTiming();
        carve_once(state, file, IMAGE_BYTES);
    }
    ::unlink(file.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * IMAGE_BYTES));
}
BENCHMARK(BM_FreshColdCarvingLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_FreshColdPlainReads(benchmark::State& state) {
    const std::string file = image().path + ".fresh";
    vtr::Bytes buffer(MiB);
    // Starts away from the seeds of the carving benchmark above (1 and 2), so the two do not write
    // the same bytes.
    uint64_t seed = 100;
    for (auto _ : state) {
        state.PauseTiming();
        write_fresh_file(file, seed++);
        state.ResumeTiming();
        int fd = ::open(file.c_str(), O_RDONLY);
        while (::read(fd, buffer.data(), buffer.size()) > 0) {}
        ::close(fd);
    }
    ::unlink(file.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * IMAGE_BYTES));
}
BENCHMARK(BM_FreshColdPlainReads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
