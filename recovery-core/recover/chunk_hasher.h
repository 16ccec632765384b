#pragma once
// Hashes written chunks on a worker thread, so the SHA-256 of one chunk runs while
// the next one is read, written and counted: the digest alone is about as slow as
// all the rest together. One chunk is in flight at a time; a chunk handed over must
// stay unchanged until the next hand-over or drain().
#include <condition_variable>
#include <mutex>
#include <optional>

#include "parallel/tasks.h"
#include "recover/sha256.h"

namespace vtr {

class ChunkHasher {
public:
    ChunkHasher();
    ~ChunkHasher();
    ChunkHasher(const ChunkHasher&) = delete;
    ChunkHasher& operator=(const ChunkHasher&) = delete;

    // Feeds chunk to digest once the previous chunk is done. Without a worker
    // thread it does so at once.
    void submit(ByteView chunk, Sha256& digest);
    // Returns when the last chunk handed over has been fed.
    void drain();

private:
    struct Job {
        ByteView chunk;
        Sha256* digest = nullptr;
    };
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Job> job_;
    bool stopping_ = false;
    TaskThread worker_;   // last: it starts once everything it reads exists
};

}  // namespace vtr
