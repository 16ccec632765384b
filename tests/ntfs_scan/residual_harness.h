#pragma once
// Helpers for the residual-MFT carving tests: FILE records to plant, sparse image
// files to plant them in, sources that fail or throw on chosen ranges, and sinks that
// record what the step hands on (and from which thread).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ntfs_scan/residual_scan.h"
#include "support/ntfs_record_builder.h"

namespace vtr::test {

// A deleted file record (or a directory) with a resident value; 1 KiB unless told, 512-byte sectors.
inline Bytes planted_record(uint32_t number, uint64_t parent, std::string_view name, bool directory = false,
                            bool in_use = false, size_t record_bytes = 1024) {
    gen::RecordBuilder builder(record_bytes);
    builder.header_number(number).flags(static_cast<uint16_t>((in_use ? 1 : 0) | (directory ? 2 : 0)));
    builder.std_info(0, 0, 0);
    if (!name.empty()) builder.file_name(parent, name, directory ? 0 : 5);   // empty: a record without a name
    if (!directory) builder.resident(0x80, "", Bytes{'h', 'e', 'l', 'l', 'o'});
    return builder.build();
}

// Geometry of a volume of `bytes` with 4 KiB clusters, 1 KiB records, $MFT at cluster 4.
inline NtfsBootSector planted_geometry(uint64_t bytes, uint64_t mft_lcn = 4) {
    return gen::geometry_4k(mft_lcn, bytes / 512);
}

// A sparse file removed when the test ends.
class SparseImage {
public:
    explicit SparseImage(uint64_t bytes) {
        char name[] = "/tmp/vtr-residual-XXXXXX";
        fd_ = ::mkstemp(name);
        path_ = name;
        if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) throw std::runtime_error("sparse image");
    }
    ~SparseImage() {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
    }
    SparseImage(const SparseImage&) = delete;
    SparseImage& operator=(const SparseImage&) = delete;

    void plant(uint64_t offset, const Bytes& bytes) {
        if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("plant");
    }
    VolumeInfo volume() const {
        VolumeInfo v;
        v.id = path_;
        v.fs_type = "NTFS";
        v.is_read_only_scan_supported = true;
        return v;
    }

private:
    std::string path_;
    int fd_ = -1;
};

struct ByteSpan {
    uint64_t start = 0;
    uint64_t end = 0;
    bool overlaps(uint64_t at, uint64_t length) const { return at < end && start < at + length; }
};

// Reads through another source, failing any read that touches a bad span and
// throwing on any read that touches a poisoned one; counts the reads asked for.
class FlakySource final : public ByteSource {
public:
    FlakySource(std::unique_ptr<ByteSource> inner, std::vector<ByteSpan> bad, std::vector<ByteSpan> poisoned = {},
                std::optional<CancelFlag> watched = {}, std::shared_ptr<std::atomic<uint64_t>> after_stop = {})
        : inner_(std::move(inner)),
          bad_(std::move(bad)),
          poisoned_(std::move(poisoned)),
          watched_(std::move(watched)),
          after_stop_(std::move(after_stop)) {}
    bool read_exact(uint64_t offset, std::span<uint8_t> out) override {
        ++reads;
        if (watched_ && after_stop_ && watched_->is_set()) ++*after_stop_;
        for (const ByteSpan& span : poisoned_)
            if (span.overlaps(offset, out.size())) throw std::runtime_error("poisoned read");
        for (const ByteSpan& span : bad_)
            if (span.overlaps(offset, out.size())) return false;
        return inner_->read_exact(offset, out);
    }
    std::atomic<uint64_t> reads{0};

private:
    std::unique_ptr<ByteSource> inner_;
    std::vector<ByteSpan> bad_;
    std::vector<ByteSpan> poisoned_;
    std::optional<CancelFlag> watched_;
    std::shared_ptr<std::atomic<uint64_t>> after_stop_;
};

// Opens the volume normally, then wraps it: bad and poisoned spans per worker index
// (all workers when `worker` is empty); `refuse` makes that worker's open fail.
struct FlakyOpener {
    std::vector<ByteSpan> bad;
    std::vector<ByteSpan> poisoned;
    std::set<uint64_t> refuse;
    std::set<uint64_t> poison_workers;   // empty: every worker meets the poisoned spans
    // Reads asked for by any worker once `watched` is raised.
    std::optional<CancelFlag> watched;
    std::shared_ptr<std::atomic<uint64_t>> reads_after_stop = std::make_shared<std::atomic<uint64_t>>(0);

    SourceOpener opener() const {
        return [*this](const VolumeInfo& volume, uint64_t worker) -> Result<ReadAheadSource> {
            if (refuse.count(worker)) return fail(RecoveryError::admin_required());
            ReadAheadSource source = TRY(open_read_ahead_source(volume));
            const bool poison = poison_workers.empty() || poison_workers.count(worker) != 0;
            source.bytes = std::make_unique<FlakySource>(std::move(source.bytes), bad,
                                                         poison ? poisoned : std::vector<ByteSpan>{}, watched,
                                                         reads_after_stop);
            return source;
        };
    }
};

// Records every progress point and batch, and whether any came from another thread
// than the one that built the sinks.
struct RecordingSinks {
    std::thread::id owner = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::pair<uint64_t, uint64_t>> points;
    std::vector<std::vector<RecoverableFile>> batches;
    std::vector<std::string> warnings;
    bool foreign_thread = false;
    std::function<void()> on_progress;   // runs after each progress point

    WorkerProgressSink progress() {
        return [this](uint64_t done, uint64_t total) {
            {
                std::lock_guard lock(mutex);
                foreign_thread = foreign_thread || std::this_thread::get_id() != owner;
                points.emplace_back(done, total);
            }
            if (on_progress) on_progress();
        };
    }
    WorkerMergeSink merge() {
        return [this](std::vector<RecoverableFile> batch) {
            std::lock_guard lock(mutex);
            foreign_thread = foreign_thread || std::this_thread::get_id() != owner;
            batches.push_back(std::move(batch));
        };
    }
    ResidualHooks hooks(SourceOpener open = {}) {
        ResidualHooks h;
        h.warning = [this](std::string text) { warnings.push_back(std::move(text)); };
        h.open = std::move(open);
        return h;
    }
    size_t provisional_count() const {
        size_t n = 0;
        for (const auto& batch : batches) n += batch.size();
        return n;
    }
};

// The disk offset a residual candidate's id carries ("mft-carved-<offset>").
inline uint64_t carved_offset(const RecoverableFile& file) {
    return std::strtoull(file.id.c_str() + std::string_view("mft-carved-").size(), nullptr, 10);
}

inline std::set<uint64_t> carved_offsets(const std::vector<RecoverableFile>& files) {
    std::set<uint64_t> offsets;
    for (const RecoverableFile& f : files) offsets.insert(carved_offset(f));
    return offsets;
}

}  // namespace vtr::test
