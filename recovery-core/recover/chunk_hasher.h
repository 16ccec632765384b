#pragma once
// Hashes and counts written chunks on a worker thread, so the SHA-256 of one chunk
// runs while the next one is read and written: the digest alone is about as slow
// as all the copying together. One chunk is in flight at a time; a chunk handed
// over must stay unchanged until the next hand-over or drain().
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "recover/output_stats.h"
#include "recover/sha256.h"

namespace vtr {

class ChunkHasher {
public:
    ChunkHasher();
    ~ChunkHasher();
    ChunkHasher(const ChunkHasher&) = delete;
    ChunkHasher& operator=(const ChunkHasher&) = delete;

    // Feeds chunk to digest and stats (as zero bytes when known_zeros) once the
    // previous chunk is done. Without a worker thread it does so at once.
    void submit(ByteView chunk, Sha256& digest, OutputByteStats& stats, bool known_zeros = false);
    // Returns when the last chunk handed over has been fed.
    void drain();

private:
    struct Job {
        ByteView chunk;
        Sha256* digest = nullptr;
        OutputByteStats* stats = nullptr;
        bool known_zeros = false;
    };
    static void feed(const Job& job);
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Job> job_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace vtr
