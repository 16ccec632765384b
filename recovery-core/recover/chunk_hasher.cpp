#include "recover/chunk_hasher.h"

namespace vtr {

// Without a thread to be had, every chunk is fed on the caller's thread. The body
// cannot throw (a digest update does not), so a started worker always clears its job.
ChunkHasher::ChunkHasher() : worker_([this] { run(); }) {}

ChunkHasher::~ChunkHasher() {
    if (!worker_.started()) return;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !job_; });
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void ChunkHasher::submit(ByteView chunk, Sha256& digest) {
    const Job job{chunk, &digest};
    if (!worker_.started()) {
        digest.update(chunk);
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
    if (!worker_.started()) return;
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
        job.digest->update(job.chunk);
        lock.lock();
        job_.reset();
        changed_.notify_all();
    }
}

}  // namespace vtr
