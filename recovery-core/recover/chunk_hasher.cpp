#include "recover/chunk_hasher.h"

#include <system_error>

namespace vtr {

ChunkHasher::ChunkHasher() {
    try {
        worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: every chunk is fed on the caller's thread.
    }
}

ChunkHasher::~ChunkHasher() {
    if (!worker_.joinable()) return;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !job_; });
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void ChunkHasher::feed(const Job& job) {
    job.digest->update(job.chunk);
    if (job.known_zeros)
        job.stats->update_zeros(job.chunk.size());
    else
        job.stats->update(job.chunk);
}

void ChunkHasher::submit(ByteView chunk, Sha256& digest, OutputByteStats& stats, bool known_zeros) {
    const Job job{chunk, &digest, &stats, known_zeros};
    if (!worker_.joinable()) {
        feed(job);
        return;
    }
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !job_; });
        job_ = job;
    }
    changed_.notify_all();
}

void ChunkHasher::drain() {
    if (!worker_.joinable()) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !job_; });
}

void ChunkHasher::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return job_ || stopping_; });
        if (!job_) return;
        const Job job = *job_;
        lock.unlock();
        feed(job);
        lock.lock();
        job_.reset();
        changed_.notify_all();
    }
}

}  // namespace vtr
